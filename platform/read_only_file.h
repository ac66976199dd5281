#pragma once
// A regular file opened for reading, with per-thread counters of the I/O
// done through it (read by benchmarks and tests).
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct IoCounters {
    std::uint64_t opens = 0;  // open attempts
    std::uint64_t reads = 0;  // read calls
    std::uint64_t bytesRead = 0;
};

// The calling thread's counters; reset by assigning {}.
IoCounters& threadIoCounters();

// What tells one file's content from another's while neither changes.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // modification time in nanoseconds
    std::int64_t changedNs = 0;   // status change time: no program can set it back
    bool operator==(const FileIdentity&) const = default;
};

class ReadOnlyFile {
public:
    // Opens a regular file through files::openRegular; anything else
    // (folder, FIFO, device) is never opened and, like a failure, leaves the
    // object closed.
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the file is not open (an errno value), 0 when it is.
    int error() const { return error_; }
    // Whether the open failed for want of descriptors or memory, so that a
    // later one may succeed.
    bool transientFailure() const;
    // The size when opened.
    std::uint64_t size() const { return identity_.size; }
    // Device, inode, size and times when opened; for a file that could not
    // be opened for want of descriptors or memory, as far as they can be
    // told without a descriptor (all 0 when they cannot).
    const FileIdentity& identity() const { return identity_; }

    // Exactly count bytes at offset; false when the range leaves the file
    // or a read fails. Safe to call from several threads.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    // Up to count bytes from the current position: the number read, 0 at the
    // end of the file, -1 on failure.
    std::ptrdiff_t read(void* buffer, std::size_t count);
    // Tells the kernel the file is read once from start to end.
    void adviseSequential() const;

private:
    int fd_ = -1;
    int error_ = 0;
    FileIdentity identity_;
};

}  // namespace platform
