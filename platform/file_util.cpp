#include "platform/file_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace platform::files {
namespace {

[[noreturn]] void fail(const std::string& path, int error) { throw WriteError(path, error); }

std::string resolveLink(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

// Closes the descriptor with the object.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens what the name names with O_PATH: nothing is opened, not even a FIFO
// or a device, whatever the caller's rights.
int openPath(int folder, const std::string& name, int flags) {
    return ::openat(folder, name.c_str(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
}

// Opens the regular file that was looked at, where /proc/self/fd cannot reopen
// it: with O_NONBLOCK, so that a FIFO swapped in meanwhile cannot block the
// open, and without O_TRUNC until fstat has shown that the open file is that
// same regular file; then the flags are as asked.
int openWithoutProc(int folder, const std::string& name, int flags, const struct stat& seen) {
    const int fd = ::openat(folder, name.c_str(), (flags & ~(O_CREAT | O_TRUNC)) | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened {};
    int error = 0;
    if (::fstat(fd, &opened) != 0)
        error = errno;
    else if (!S_ISREG(opened.st_mode))
        error = S_ISDIR(opened.st_mode) ? EISDIR : ENXIO;
    else if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        error = EAGAIN;  // replaced since it was looked at
    else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0)
        error = errno;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

std::atomic<const char*> descriptorFolder{"/proc/self/fd/"};

}  // namespace

void setDescriptorFolder(const char* folder) { descriptorFolder = folder; }

std::string temporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

int openRegular(const std::string& name, int flags, mode_t mode, int folder) {
    flags |= O_CLOEXEC | O_NOCTTY;
    // A name that is missing when looked at and present when created
    // belongs to someone else's race; two looks are enough for ours.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Descriptor path{openPath(folder, name, flags)};
        if (path.fd < 0) {
            if (errno != ENOENT || !(flags & O_CREAT)) return -1;
            const int fd = ::openat(folder, name.c_str(), flags | O_EXCL | O_NOFOLLOW, mode);
            if (fd >= 0 || errno != EEXIST || (flags & O_EXCL)) return fd;
            continue;
        }
        struct stat info {};
        if (::fstat(path.fd, &info) != 0) return -1;
        if (!S_ISREG(info.st_mode)) {
            errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISLNK(info.st_mode) ? ELOOP : ENXIO;
            return -1;
        }
        if (flags & O_EXCL) {
            errno = EEXIST;
            return -1;
        }
        const std::string reopen = descriptorFolder.load() + std::to_string(path.fd);
        const int fd = ::open(reopen.c_str(), flags & ~(O_CREAT | O_NOFOLLOW));
        // ENOENT for a descriptor that is open: no /proc (a container, a chroot).
        if (fd >= 0 || errno != ENOENT) return fd;
        return openWithoutProc(folder, name, flags, info);
    }
    errno = EEXIST;
    return -1;
}

void syncFolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string openErrorText(int error) { return error == ENXIO ? "not a regular file" : std::strerror(error); }

std::optional<RenameRefusal> renameNoReplace(int fromFolder, const std::string& from, int toFolder,
                                             const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    const int renameError = errno;
    if (renameError != EINVAL && renameError != ENOSYS && renameError != EOPNOTSUPP)
        return RenameRefusal{renameError, std::strerror(renameError)};
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) {
        const int linkError = errno;
        if (linkError == EEXIST) return RenameRefusal{linkError, std::strerror(linkError)};
        return RenameRefusal{linkError, std::string("the file system refuses both a rename that replaces nothing (") +
                                            std::strerror(renameError) + ") and a hard link (" +
                                            std::strerror(linkError) + ")"};
    }
    if (::unlinkat(fromFolder, from.c_str(), 0) != 0) {
        // Both names stand for the file: the new one goes again, so that the
        // move either happened or did not.
        const int unlinkError = errno;
        ::unlinkat(toFolder, to.c_str(), 0);
        return RenameRefusal{unlinkError, std::strerror(unlinkError)};
    }
    return std::nullopt;
}

bool writeFully(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Left non-blocking by another process: waited for as a blocking write is.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyContent(int from, int to) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // a file system that cannot copy by itself: copied through a buffer
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeFully(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

bool copyNoReplace(const std::string& from, const std::string& to) {
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;  // the usual case, and no copy is made for it
        return false;
    }
    const Descriptor source{openRegular(from, O_RDONLY)};
    struct stat info {};
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0) return false;
    const std::string temporary = temporaryName(to);
    const int copy =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777);
    if (copy < 0) return false;
    bool ok = copyContent(source.fd, copy) && ::fsync(copy) == 0;
    int error = errno;
    if (::close(copy) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok)
        if (const auto refusal = renameNoReplace(AT_FDCWD, temporary, AT_FDCWD, to)) {
            ok = false;
            error = refusal->error;
        }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    syncFolderOf(to);
    return true;
}

std::optional<std::string> readAll(const std::string& path) {
    const Descriptor file{openRegular(path, O_RDONLY)};
    if (file.fd < 0) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

WriteError::WriteError(const std::string& path, int error)
    : std::runtime_error("cannot write " + path + ": " + openErrorText(error)), error_(error) {}

void replaceContent(const std::string& path, const std::string& content) {
    const std::string target = resolveLink(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) fail(path, ENXIO);
    if (exists && ::access(target.c_str(), W_OK) != 0) fail(path, errno);
    // A file without any write permission is read-only even to the superuser.
    if (exists && (existing.st_mode & 0222) == 0) fail(path, EACCES);

    const std::string temp = temporaryName(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail(path, errno);
    bool ok = writeFully(fd, content.data(), content.size());
    int error = ok ? 0 : (errno ? errno : EIO);
    // Others who share the file (its group) keep it: the owner and the group
    // where this user may give them, else the group alone. Owner first: a
    // change of owner clears set-ID bits that the mode then restores.
    if (ok && exists && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        (void)!::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);  // not a member: this user's group
    if (ok && exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        fail(path, error);
    }
}

}  // namespace platform::files
