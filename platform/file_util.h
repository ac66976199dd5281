#pragma once
// Opening only regular files, whole-file reads and replacing writes for the
// small text stores (INI files, registry hives).
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform::files {

// Opens the file that name names (relative to folder; links followed unless
// flags hold O_NOFOLLOW) only when it is a regular file, without opening
// anything else even for a moment: the name is opened with O_PATH, which
// opens no FIFO and no device, fstat tells what it is, and only a regular
// file is opened with flags, through /proc/self/fd. Without /proc (a
// container, a chroot) the name is opened again with O_NONBLOCK and kept only
// when fstat shows the same regular file (EAGAIN when it was replaced
// meanwhile); O_TRUNC then applies after that test. With O_CREAT a missing
// file is created with O_EXCL, so nothing that appears there meanwhile is
// opened. O_CLOEXEC and O_NOCTTY are always added. The descriptor, or -1 with
// errno: ENXIO for a FIFO, socket or device, EISDIR for a folder, ELOOP for a
// link that O_NOFOLLOW refuses.
int openRegular(const std::string& name, int flags, mode_t mode = 0666, int folder = AT_FDCWD);
// The folder through which openRegular opens a descriptor again by name
// ("/proc/self/fd/"); a test names a missing folder to stand for a system
// without /proc. Set before any open.
void setDescriptorFolder(const char* folder);
// What failed, for an errno of openRegular: "not a regular file" for ENXIO.
std::string openErrorText(int error);

// A name beside target for the file that will replace it: unique in this
// process, and the process ID keeps other processes' names apart.
std::string temporaryName(const std::string& target);

// Flushes the folder that holds path (a rename in it) to disk; a folder that
// cannot be opened is left to the system's own flush.
void syncFolderOf(const std::string& path);

// Renames from (in fromFolder) to to (in toFolder) only when nothing stands
// at to. Where the file system refuses the flag that asks for this (NFS, SMB,
// most FUSE file systems), a hard link from the old name to the new one takes
// its place, which fails as well when the name exists, and then the old name
// is removed. Nothing on success; else the errno (EEXIST when something stands
// at to) and what the file system refused.
struct RenameRefusal {
    int error = 0;
    std::string reason;
};
std::optional<RenameRefusal> renameNoReplace(int fromFolder, const std::string& from, int toFolder,
                                             const std::string& to);

// Writes every byte to the descriptor, resuming after interrupted or short
// writes; a descriptor that another process left non-blocking is waited for
// as a blocking one. False on failure, with errno telling why.
bool writeFully(int fd, const void* data, std::size_t size);

// Copies every byte from one descriptor to the other, both at their start.
// False on failure, with errno telling why.
bool copyContent(int from, int to);

// Copies the regular file from to the name to, whole or not at all: the copy
// is written and flushed under a temporary name beside to, which then takes
// the name only when nothing stands there (renameNoReplace). A failed copy
// leaves nothing behind, so it can simply be tried again. False on failure,
// with errno telling why (EEXIST when to exists).
bool copyNoReplace(const std::string& from, const std::string& to);

// The file's bytes, or nullopt when it cannot be opened or is no regular file.
std::optional<std::string> readAll(const std::string& path);

// Replaces the file's content through a temporary file in the same folder and
// a rename, so that readers see the old or the new content, never a mix. A
// symbolic link is followed; an existing file keeps its permissions, its
// group and its owner (as far as this user may give them), and a
// read-only one (no write bit at all, or none for this user) or one that is no
// regular file (a FIFO, a device) is refused. When the new content cannot be
// written (a full disk), the file stays as it was.
// Throws WriteError naming the file.
class WriteError : public std::runtime_error {
public:
    WriteError(const std::string& path, int error);
    int error() const { return error_; }

private:
    int error_;
};
void replaceContent(const std::string& path, const std::string& content);

}  // namespace platform::files
