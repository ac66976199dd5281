#pragma once
// A new version of a file built in a copy beside it and renamed over it:
// whoever opens the file meanwhile reads the old content whole, nobody reads
// a file being changed in place, and a process killed before publish()
// leaves the file as it was.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::files {

class FileReplacement {
public:
    // Locks the file against other replacements (one at a time) and copies it
    // to path(), together with each companion (the file's name + a suffix)
    // that exists, to path() + suffix. What a killed replacement left at
    // path() is removed first. The lock is a flock on lockPath(), a file that
    // only those who may write the file can open (read and write for each
    // class of users that may write it, the file's group), so a reader who
    // holds a lock of its own on the file holds no replacement up. Throws
    // std::runtime_error naming the file when it cannot be locked (another
    // replacement runs) or copied.
    explicit FileReplacement(std::string target, std::vector<std::string> companions = {});
    // Not published: the copy and its companions are removed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    const std::string& target() const { return target_; }
    // The copy: the file's name + ".new". Private to this user until published.
    const std::string& path() const { return path_; }
    // The lock: the file's name + ".lock"; it stays in place.
    const std::string& lockPath() const { return lockPath_; }

    // Flushes the copy to disk, gives it the file's group and mode, and its
    // owner where this user may (a member of the group that updates a file
    // of another member's keeps the group, so that every user who could read
    // or write the file still can; a group this user cannot give fails the
    // replacement), removes the file's companions and the copy's, renames the
    // copy over the file and flushes the folder. Throws std::runtime_error
    // naming the file.
    void publish();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    void removeCopy() const;

    std::string target_;
    std::vector<std::string> companions_;
    std::string path_;
    std::string lockPath_;
    int lockFd_ = -1;
    int copyFd_ = -1;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
    bool published_ = false;
};

}  // namespace platform::files
