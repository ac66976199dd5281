/*
 * Opens regular files for reading and counts, per thread, the opens, reads and bytes done through
 * them. The constructor opens through files::openRegular, checks the descriptor with fstat, and
 * keeps either the descriptor with the file's identity or the errno of the failure. readAt reads
 * at explicit offsets without moving the file position, while read and adviseSequential work from
 * the current position. Every method touches only the calling thread's counters.
 */
#include "platform/read_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_util.h"

namespace platform {

// The counters are thread_local, so each thread sees only its own calls and no locking is needed.
IoCounters& threadIoCounters() {
    thread_local IoCounters counters;
    return counters;
}

namespace {

// Times become nanoseconds since the epoch: tv_sec 2 and tv_nsec 5 give 2000000005.
FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
    // Counted before the attempt, so failed opens count too.
    ++threadIoCounters().opens;
    const int fd = files::openRegular(path, O_RDONLY);
    struct stat info {};
    if (fd < 0) {
        // errno is saved before stat can overwrite it; only a transient failure then fills in the
        // identity from the path.
        error_ = errno;
        // Which file it is needs no descriptor.
        if (transientFailure() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) identity_ = IdentityOf(info);
        return;
    }
    // What was opened is checked again.
    const bool examined = ::fstat(fd, &info) == 0;
    // A non-regular file gets ENXIO; a failing fstat keeps its own errno. Either way the
    // descriptor is closed and fd_ stays -1.
    if (!examined || !S_ISREG(info.st_mode)) {
        error_ = examined ? ENXIO : errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
    identity_ = IdentityOf(info);
}

bool ReadOnlyFile::transientFailure() const {
    switch (error_) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
        return true;
    default:
        return false;
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReadOnlyFile::readAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // offset + count must fit in off_t; the test is written as a subtraction so that it cannot
    // overflow.
    if (fd_ < 0 || offset > maxOffset || count > maxOffset - offset) return false;
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        ++threadIoCounters().reads;
        // pread leaves the shared file position alone, which is why this method can be const and
        // called from several threads.
        const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // got 0 is the end of the file before count bytes arrived, so the range left the file.
        if (got <= 0) return false;
        threadIoCounters().bytesRead += static_cast<std::uint64_t>(got);
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

std::ptrdiff_t ReadOnlyFile::read(void* buffer, std::size_t count) {
    if (fd_ < 0) return -1;
    for (;;) {
        ++threadIoCounters().reads;
        // Unlike readAt, this moves the descriptor's file position.
        const ssize_t got = ::read(fd_, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) threadIoCounters().bytesRead += static_cast<std::uint64_t>(got);
        return got;
    }
}

void ReadOnlyFile::adviseSequential() const {
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace platform
