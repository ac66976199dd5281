#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/file_util.h"

namespace platform::files {
namespace {

// A new private file at path, replacing what a killed run left there.
int createFresh(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The lock file's access follows the file's: its group, and read and write
// for each class of users that may write the file. Only the lock file's owner
// may set them; another writer's lock file keeps what that writer set.
void followAccess(int lockFd, gid_t group, mode_t fileMode) {
    const mode_t writers = fileMode & 0222;
    if (::fchown(lockFd, static_cast<uid_t>(-1), group) == 0) ::fchmod(lockFd, writers | (writers << 1));
}

}  // namespace

FileReplacement::FileReplacement(std::string target, std::vector<std::string> companions)
    : target_(std::move(target)),
      companions_(std::move(companions)),
      path_(target_ + ".new"),
      lockPath_(target_ + ".lock") {
    lockFd_ = openRegular(lockPath_, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) fail("lock", errno);
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (error == EWOULDBLOCK)
            throw std::runtime_error("cannot replace " + target_ + ": another program is replacing it");
        fail("lock", error);
    }
    const int fileFd = openRegular(target_, O_RDONLY);
    try {
        struct stat file {};
        if (fileFd < 0 || ::fstat(fileFd, &file) != 0) fail("read", errno);
        owner_ = file.st_uid;
        group_ = file.st_gid;
        mode_ = file.st_mode & 07777;
        followAccess(lockFd_, group_, mode_);
        copyFd_ = createFresh(path_);
        if (copyFd_ < 0 || !copyContent(fileFd, copyFd_)) fail("copy", errno);
        for (const auto& suffix : companions_) {
            const int from = openRegular(target_ + suffix, O_RDONLY);
            if (from < 0 && errno == ENOENT) {
                ::unlink((path_ + suffix).c_str());
                continue;
            }
            const int to = from < 0 ? -1 : createFresh(path_ + suffix);
            const bool copied = to >= 0 && copyContent(from, to);
            const int error = errno;
            if (from >= 0) ::close(from);
            if (to >= 0 && ::close(to) != 0 && copied) fail("copy", errno);
            if (!copied) fail("copy", error);
        }
    } catch (...) {
        if (fileFd >= 0) ::close(fileFd);
        removeCopy();
        ::close(lockFd_);
        throw;
    }
    ::close(fileFd);
}

FileReplacement::~FileReplacement() {
    if (!published_) removeCopy();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void FileReplacement::fail(const std::string& what, int error) const {
    throw std::runtime_error("cannot " + what + " " + target_ + ": " + openErrorText(error ? error : EIO));
}

void FileReplacement::removeCopy() const {
    if (copyFd_ >= 0) ::close(copyFd_);
    ::unlink(path_.c_str());
    for (const auto& suffix : companions_) ::unlink((path_ + suffix).c_str());
}

void FileReplacement::publish() {
    if (::fsync(copyFd_) != 0) fail("flush", errno);
    // Owner first: a change of owner clears set-ID bits that the mode then
    // restores. Who may not give the owner gives the group alone.
    if (::fchown(copyFd_, owner_, group_) != 0) {
        if (errno != EPERM) fail("write", errno);
        if (::fchown(copyFd_, static_cast<uid_t>(-1), group_) != 0) fail("keep the group of", errno);
    }
    if (::fchmod(copyFd_, mode_) != 0) fail("write", errno);
    for (const auto& suffix : companions_) {
        // Journal files of the file that is replaced would be taken for the new file's.
        if (::unlink((target_ + suffix).c_str()) != 0 && errno != ENOENT) fail("replace", errno);
        ::unlink((path_ + suffix).c_str());
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail("replace", errno);
    published_ = true;
    ::close(copyFd_);
    copyFd_ = -1;
    syncFolderOf(target_);
}

}  // namespace platform::files
