/*
 * Opens and writes files by walking from "/" one folder at a time with O_NOFOLLOW, so that each
 * step is bound to an open folder descriptor rather than to a path string. OpenFinding resolves
 * the reported path, reopens the real file through that walk, reads it whole and checks its MD5.
 * The FindingFile it returns keeps the folder descriptor, the name and the stat, so RemoveFinding
 * unlinks only while device and inode still match. WriteFileNoFollow writes under a temporary name
 * in the walked folder and renames it into place. FileDescriptor owns each descriptor and closes
 * it on destruction or move-assignment.
 */
#include "scanner/core/no_follow_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <memory>

#include "common/md5.h"
#include "platform/file_util.h"

namespace scanner {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// The folder and the last part of an absolute path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    // For "/a/b" the folder is "/a" and the name "b"; for "/b" the folder is empty, and OpenFolder
    // then opens "/" itself.
    const auto slash = path.rfind('/');
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// Opens the absolute folder path from "/", one part at a time, never
// following a link; with create, missing folders are made. Empty parts are
// skipped; "." and ".." are refused.
std::expected<FileDescriptor, std::string> OpenFolder(const std::string& folder, bool create) {
    // Each step starts from the root descriptor, so a link in any part of folder is met by
    // O_NOFOLLOW below instead of being resolved by the kernel.
    FileDescriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return std::unexpected(ErrorText(errno));
    std::size_t start = 0;
    while (start < folder.size()) {
        // For "/a//b" the parts are "", "a", "" and "b", and the empty ones are skipped; the last
        // part ends at folder.size(), so start passes the size and the loop ends.
        const auto end = std::min(folder.find('/', start), folder.size());
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // "." and ".." would move the walk relative to the current descriptor instead of down one
        // named folder, so they are refused.
        if (part == "." || part == "..") return std::unexpected("a folder is named \".\" or \"..\"");
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current.get(), part.c_str(), kFlags);
        // Only a missing part is created; EEXIST from mkdirat means the folder appeared in
        // between, and the open is simply tried again.
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(ErrorText(errno));
            fd = ::openat(current.get(), part.c_str(), kFlags);
        }
        if (fd < 0) {
            // O_NOFOLLOW on a link gives ELOOP, and O_DIRECTORY on a non-folder gives ENOTDIR, so
            // both become one readable reason.
            if (errno == ELOOP || errno == ENOTDIR) return std::unexpected("the folder " + part + " is a link or no folder");
            return std::unexpected(ErrorText(errno));
        }
        // Move-assignment closes the parent folder's descriptor before holding the child's, so
        // only one stays open per step.
        current = FileDescriptor(fd);
    }
    return current;
}

std::expected<std::vector<std::uint8_t>, std::string> ReadAll(int fd, std::uint64_t size) {
    // Reads exactly size bytes with pread at explicit offsets and retries on EINTR; a zero-byte
    // read before the end means the file shrank after fstat, and the short buffer is refused.
    std::vector<std::uint8_t> content(size);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(ErrorText(errno));
        if (n == 0) return std::unexpected("the file shrank while it was read");
        done += static_cast<std::size_t>(n);
    }
    return content;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A name for a temporary file beside the target that stays short whatever
// the target's name.
std::string TemporaryName() {
    // The pid separates processes and the counter separates calls within one process; O_EXCL below
    // still refuses a name that already exists.
    static std::atomic<unsigned> counter{0};
    return ".norvask-restore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Self-assignment is skipped so that the descriptor is not closed and then taken back.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

std::expected<FindingFile, FindingRefusal> OpenFinding(const std::string& path, const std::string& md5Hex,
                                                       std::uint64_t sizeLimit) {
    const auto refuse = [](std::string reason) { return std::unexpected(FindingRefusal{false, std::move(reason)}); };
    struct stat linkStatus {};
    // Only a missing file or a missing folder on the path counts as gone; any other lstat failure
    // is an ordinary refusal.
    if (::lstat(path.c_str(), &linkStatus) != 0)
        return std::unexpected(FindingRefusal{errno == ENOENT || errno == ENOTDIR, ErrorText(errno)});
    // realpath resolves every link so the walk below can follow none; it allocates the result,
    // which std::free releases.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return refuse(ErrorText(errno));

    FindingFile file;
    file.path = resolved.get();
    // lstat saw the report's own last part as a link, so it is kept for RemoveFinding to delete
    // after the file.
    if (S_ISLNK(linkStatus.st_mode)) file.linkPath = path;
    auto [folderPath, name] = SplitPath(file.path);
    auto folder = OpenFolder(folderPath, false);
    if (!folder) return refuse(folder.error());
    file.folder = std::move(*folder);
    file.name = std::move(name);
    const FileDescriptor fd(platform::files::openRegular(file.name, O_RDONLY | O_NOFOLLOW, 0, file.folder.get()));
    // If the name became a link after realpath, O_NOFOLLOW makes the open fail with ELOOP,
    // reported as a link.
    if (!fd.valid()) return refuse(errno == ELOOP ? "the file is a link" : platform::files::openErrorText(errno));
    if (::fstat(fd.get(), &file.status) != 0) return refuse(ErrorText(errno));
    if (!S_ISREG(file.status.st_mode)) return refuse("not a regular file");
    // The bound is exclusive: a file of exactly sizeLimit bytes is refused.
    if (static_cast<std::uint64_t>(file.status.st_size) >= sizeLimit) return refuse("too large for the archive");
    auto content = ReadAll(fd.get(), static_cast<std::uint64_t>(file.status.st_size));
    if (!content) return refuse(content.error());
    // Both sides go through DigestFromHex, so the comparison ignores hex case; an md5Hex that does
    // not parse refuses the file.
    const auto expected = common::DigestFromHex(md5Hex);
    if (!expected || common::DigestFromHex(common::MD5Hex(*content)) != expected)
        return refuse("its content is not what the scan found");
    file.content = std::move(*content);
    return file;
}

std::string RemoveFinding(const FindingFile& file) {
    struct stat now {};
    // The name is looked up again through the held folder without following a link; another device
    // or inode means the name was replaced, and nothing is deleted.
    if (::fstatat(file.folder.get(), file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return ErrorText(errno);
    if (!SameFile(now, file.status)) return "the name now stands for another file";
    if (::unlinkat(file.folder.get(), file.name.c_str(), 0) != 0) return ErrorText(errno);
    // The link is removed only while its name still holds a link; failures here are ignored, and
    // the call still succeeds because the file itself is gone.
    if (!file.linkPath.empty()) {
        const auto [folderPath, name] = SplitPath(file.linkPath);
        const auto folder = OpenFolder(folderPath, false);
        struct stat linkInfo {};
        if (folder && ::fstatat(folder->get(), name.c_str(), &linkInfo, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(linkInfo.st_mode))
            ::unlinkat(folder->get(), name.c_str(), 0);
    }
    return {};
}

std::optional<WriteRefusal> WriteFileNoFollow(const std::string& path, const std::vector<std::uint8_t>& content,
                                              mode_t mode, std::optional<std::time_t> lastWrite, bool replace) {
    const auto [folderPath, name] = SplitPath(path);
    const auto folder = OpenFolder(folderPath, true);
    if (!folder) return WriteRefusal{false, folder.error()};
    const std::string temporary = TemporaryName();
    // O_EXCL with O_NOFOLLOW only ever creates a new file, never opening one that exists or a link
    // at the name; mode 0600 holds until fchmod.
    const FileDescriptor fd(::openat(folder->get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return WriteRefusal{false, ErrorText(errno)};
    std::string error =
        platform::files::writeFully(fd.get(), content.data(), content.size()) ? std::string() : ErrorText(errno);
    // Both times are given: some FUSE file systems ignore a time that is to be left as it is.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Access time becomes now and modification time lastWrite; futimens is called only when
    // lastWrite is known, so the 0 fallback is never applied.
    const timespec times[2] = {now, {lastWrite.value_or(0), 0}};
    // Each step runs only after the earlier ones succeeded; fsync makes the content durable before
    // the rename makes it visible, and mode & 0777 drops the setuid, setgid and sticky bits.
    if (error.empty() && (::fchmod(fd.get(), mode & 0777) != 0 || (lastWrite && ::futimens(fd.get(), times) != 0) ||
                          ::fsync(fd.get()) != 0))
        error = ErrorText(errno);
    bool exists = false;
    // With replace, renameat puts the new file over whatever stands at the name in one step.
    if (error.empty() && replace && ::renameat(folder->get(), temporary.c_str(), folder->get(), name.c_str()) != 0)
        error = ErrorText(errno);
    if (error.empty() && !replace)
        if (const auto refusal = platform::files::renameNoReplace(folder->get(), temporary, folder->get(), name)) {
            // EEXIST from renameNoReplace is reported as exists, so the caller can tell a clash
            // from a failure.
            exists = refusal->error == EEXIST;
            error = refusal->reason;
        }
    // On any failure the temporary file is removed, so no partial file is left beside the target.
    if (error.empty()) return std::nullopt;
    ::unlinkat(folder->get(), temporary.c_str(), 0);
    return WriteRefusal{exists, error};
}

}  // namespace scanner
