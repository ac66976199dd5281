/*
 * Walks a folder tree depth-first with opendir and readdir. Each folder's entries are classified:
 * files are reported at once, while subfolder names are collected. The folder's handle is closed
 * before each collected subfolder is searched. A set of device and inode pairs, kept across
 * searches until forgetVisited, refuses any folder already entered. Folders on pseudo file systems
 * are skipped according to their statfs type.
 */
#include "scanner/core/folder_search.h"

#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <linux/magic.h>

namespace scanner {
namespace {

// Kernel interfaces whose "files" can block a reader or never end.
bool isPseudoFileSystem(const struct statfs& fs) {
    // Matched by the statfs type number; any type not listed counts as an ordinary file system.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// A failed fstatfs counts as not pseudo, so the folder is still searched.
bool isPseudoFileSystem(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && isPseudoFileSystem(fs);
}

// statfs follows the path, so this tests the file system of a link's target.
bool isOnPseudoFileSystem(const std::string& path) {
    struct statfs fs {};
    return statfs(path.c_str(), &fs) == 0 && isPseudoFileSystem(fs);
}

enum class EntryKind { File, Folder, Other };

EntryKind kindOf(const dirent& entry, const std::string& path) {
    // d_type is trusted when the file system fills it in. Links and DT_UNKNOWN fall back to stat,
    // which follows links.
    switch (entry.d_type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st {};
        // A link that cannot be followed is still an object: a file that cannot be read.
        if (stat(path.c_str(), &st) != 0)
            return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? EntryKind::File : EntryKind::Other;
        if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
        if (!S_ISREG(st.st_mode)) return EntryKind::Other;
        // A link out to a kernel file that may never end is not followed.
        return entry.d_type == DT_LNK && isOnPseudoFileSystem(path) ? EntryKind::Other : EntryKind::File;
    }
    default:
        // Any other d_type (pipe, socket, device) is neither reported nor entered.
        return EntryKind::Other;
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

FolderSearch::FolderSearch(const std::atomic<bool>* stopFlag) : stopFlag_(stopFlag) {}

std::size_t FolderSearch::FolderIdHash::operator()(const FolderId& id) const noexcept {
    // Mixes inode and device, since the same inode number can occur on different devices.
    return std::hash<ino_t>()(id.inode) * 31 + std::hash<dev_t>()(id.device);
}

void FolderSearch::abort() { aborted_ = true; }

void FolderSearch::forgetVisited() { std::unordered_set<FolderId, FolderIdHash>().swap(visited_); }

bool FolderSearch::ended() const { return aborted_ || (stopFlag_ && *stopFlag_); }

void FolderSearch::search(const std::string& root, const FileFn& onFile) {
    aborted_ = false;  // an abort before this search is not for it
    searchFolder(root, nullptr, onFile);
}

void FolderSearch::searchFolder(const std::string& folder, const FolderId* parent, const FileFn& onFile) {
    // The unique_ptr closes the handle on every early return below.
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return;
    struct stat st {};
    // The identity comes from the open handle rather than the path, so a folder reached through a
    // link gets its target's device and inode.
    if (fstat(dirfd(dir.get()), &st) != 0) return;
    const FolderId id{st.st_dev, st.st_ino};
    // Also ends link loops: every folder on the current path has been entered.
    if (!visited_.insert(id).second) return;
    // Tested only at the root or where the device differs from the parent's, that is at a mount
    // point. Folders on one device share its file system type.
    if ((!parent || parent->device != id.device) && isPseudoFileSystem(dirfd(dir.get()))) return;

    // "/" stays as it is; "/home" becomes "/home/".
    const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    std::vector<std::string> subfolders;
    while (const dirent* entry = readdir(dir.get())) {
        // Checked before each entry, so a stop or an abort takes effect within one entry.
        if (ended()) return;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = prefix;
        path += name;
        switch (kindOf(*entry, path)) {
        case EntryKind::File:
            onFile(path);
            break;
        case EntryKind::Folder:
            subfolders.emplace_back(name);
            break;
        case EntryKind::Other:
            break;
        }
    }
    // Closed before recursing, so only one directory handle is open at a time, whatever the depth.
    dir.reset();

    for (const auto& name : subfolders) {
        if (ended()) break;
        // &id points into this frame and is used only during this call.
        searchFolder(prefix + name, &id, onFile);
    }
}

}  // namespace scanner
