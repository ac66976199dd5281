#pragma once
// Whole-file reads and replacing writes for the small text stores (INI files,
// registry hives).
#include <cstddef>
#include <optional>
#include <string>

namespace platform::files {

// Writes every byte to the descriptor, resuming after interrupted or short
// writes. False on failure, with errno telling why.
bool writeFully(int fd, const void* data, std::size_t size);

// The file's bytes, or nullopt when it cannot be opened.
std::optional<std::string> readAll(const std::string& path);

// Replaces the file's content through a temporary file in the same folder and
// a rename, so that readers see the old or the new content, never a mix. A
// symbolic link is followed; an existing file keeps its permissions, and a
// read-only one (no write bit at all, or none for this user) is refused.
// Throws std::runtime_error naming the file.
void replaceContent(const std::string& path, const std::string& content);

}  // namespace platform::files
