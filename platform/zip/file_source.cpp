/*
 * Holds one descriptor of a regular file and takes its size once, at construction. Reads go
 * through pread at explicit offsets, so callers share no file position.
 */
#include "platform/zip/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/zip_archive.h"

namespace platform::zip::detail {

FileSource::FileSource(const std::string& path) {
    // Non-blocking so that a FIFO given as path cannot hang the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw ZipError("cannot open " + path);
    struct stat info {};
    // A directory, FIFO or device is refused after opening. The descriptor is closed by hand
    // because the destructor does not run when the constructor throws.
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw ZipError("not a regular file: " + path);
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

FileSource::~FileSource() { ::close(fd_); }

bool FileSource::readAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    if (!contains(offset, length)) return false;
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        // pread may return fewer bytes than asked, so the loop resumes at the advanced offset. A
        // zero return means the end of file came before the checked size.
        const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace platform::zip::detail
