#pragma once
// Read-only random access to one regular file, every read bounds-checked
// against the file's size.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::zip::detail {

class FileSource {
public:
    // Throws ZipError when the path is no readable regular file.
    explicit FileSource(const std::string& path);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const { return size_; }
    // True when [offset, offset + length) lies inside the file.
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // Reads exactly length bytes at offset; false when the range leaves the
    // file or the read fails. Safe to call from several threads.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t length) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace platform::zip::detail
