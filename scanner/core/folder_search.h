#pragma once
// Recursive file search: every file below a root folder, by full path. A
// folder's files come in listing order, then its subfolders in listing
// order, each searched completely before the next. Hidden files are
// included, links to folders are entered, folders that cannot be listed are
// skipped silently. No list of found paths is kept.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace scanner {

class FolderSearch {
public:
    using FileFn = std::function<void(const std::string& path)>;

    // The search also ends at its next entry once *stopFlag is set; unlike an
    // abort, a flag set just before the search starts still counts.
    explicit FolderSearch(const std::atomic<bool>* stopFlag = nullptr);

    // Calls onFile on this thread for each regular file (or link to one).
    // Special files (devices, pipes, sockets), dangling links and links to
    // files on kernel pseudo file systems (/proc, /sys) are not reported, nor
    // are folders on those file systems entered. A folder already on the current search path (a link loop) is
    // not entered again.
    void search(const std::string& root, const FileFn& onFile);

    // From any thread: a running search ends at its next entry. No effect on
    // a later search.
    void abort();

private:
    struct FolderId {
        dev_t device;
        ino_t inode;
    };

    void searchFolder(const std::string& folder, std::vector<FolderId>& searchPath, const FileFn& onFile);
    bool ended() const;

    const std::atomic<bool>* stopFlag_;
    std::atomic<bool> aborted_{false};
};

}  // namespace scanner
