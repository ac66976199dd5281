#pragma once
// MD5 hex: 32 upper-case hexadecimal digits of a file's or a buffer's digest.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ReadOnlyFile;
}

namespace common {

inline constexpr std::int64_t kMaxHashedFileSize = 52'428'800;

// An MD5 digest taken piece by piece.
class Md5Digest {
public:
    Md5Digest();  // started
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // Starts afresh; false on failure.
    bool restart();
    bool update(std::span<const std::uint8_t> data);
    // The MD5 hex of everything given since the start, empty on failure.
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool good_ = false;
};

// Hashes files one after another with one buffer and one digest context.
class FileHasher {
public:
    static constexpr std::size_t kHeadSize = 4096;

    // Set, *stop ends a running hash between two blocks.
    explicit FileHasher(const std::atomic<bool>* stop = nullptr);
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    // The digest of the file's content up to the size it had when opened,
    // read from its current position (the start, for a new file) without a
    // read past that size. Empty for a file above limit bytes (nothing read;
    // a negative limit hashes any size), on a failure and when stopped.
    std::string hash(platform::ReadOnlyFile& file, std::int64_t limit = kMaxHashedFileSize);
    // The first bytes of the file last hashed (up to kHeadSize), empty when
    // nothing was read.
    std::span<const std::uint8_t> head() const { return {head_.data(), headSize_}; }

private:
    const std::atomic<bool>* stop_;
    Md5Digest digest_;
    std::vector<std::uint8_t> buffer_;
    std::array<std::uint8_t, kHeadSize> head_{};
    std::size_t headSize_ = 0;
};

// Size of the directory entry the path names (any kind), 0 when none.
std::int64_t GetFileSize64(const std::string& path);
// Empty for a file above limit bytes (not read) and on any failure; see
// FileHasher::hash. A negative limit hashes any size.
std::string GetFileMD5Hex(const std::string& path, std::int64_t limit = kMaxHashedFileSize,
                          const std::atomic<bool>* stop = nullptr);
std::string MD5Hex(std::span<const std::uint8_t> data);
// The 16 bytes behind 32 hexadecimal digits of either case; nullopt for any other text.
std::optional<std::array<std::uint8_t, 16>> DigestFromHex(std::string_view hex);

}  // namespace common
