#pragma once
// Files reached from "/" one folder at a time without following a link, so
// that a link swapped in after a check cannot send a move or a write
// elsewhere: a finding's file opened for the move into quarantine (its
// content checked against the scan's digest) and a restored file written.
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace scanner {

// An open file descriptor, closed with the object.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct FindingFile {
    std::string path;      // the real file: every link of the report's path resolved
    std::string linkPath;  // the report's path when its last part is a link to the file, else empty
    FileDescriptor folder;  // the file's folder, open
    std::string name;       // the file's name in it
    struct stat status {};
    std::vector<std::uint8_t> content;
};

struct FindingRefusal {
    bool gone = false;  // nothing is there any more
    std::string reason;
};

// Opens the file that path names for its move into quarantine. A link that
// path holds is resolved to the real file; that file is then opened from "/"
// without following a link, must be a regular file below sizeLimit bytes,
// and its content must have the MD5 digest md5Hex (either case).
std::expected<FindingFile, FindingRefusal> OpenFinding(const std::string& path, const std::string& md5Hex,
                                                       std::uint64_t sizeLimit);
// Deletes the opened file, only while its name still stands for the file
// that was opened, then the link that led to it. The error text, or empty.
std::string RemoveFinding(const FindingFile& file);

// Writes content to the absolute path: each folder created as needed and
// opened without following a link, the content written to a new file of
// mode 0600 beside the target, given mode (setuid, setgid and sticky bits
// dropped) and last-write time (when known), flushed and renamed to the
// target, over what stands there only when replace is set. Nothing on success.
struct WriteRefusal {
    bool exists = false;  // something stands at the path and replace was not set
    std::string reason;
};
std::optional<WriteRefusal> WriteFileNoFollow(const std::string& path, const std::vector<std::uint8_t>& content,
                                              mode_t mode, std::optional<std::time_t> lastWrite, bool replace);

}  // namespace scanner
