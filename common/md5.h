#pragma once
// MD5 hex: 32 upper-case hexadecimal digits of a file's or a buffer's digest.
#include <cstdint>
#include <span>
#include <string>

namespace common {

inline constexpr std::int64_t kMaxHashedFileSize = 52'428'800;

// Size of the directory entry the path names (any kind), 0 when none.
std::int64_t GetFileSize64(const std::string& path);
// Empty for a file above limit bytes (not opened) and on any failure.
// A negative limit hashes any size.
std::string GetFileMD5Hex(const std::string& path, std::int64_t limit = kMaxHashedFileSize);
std::string MD5Hex(std::span<const std::uint8_t> data);

}  // namespace common
