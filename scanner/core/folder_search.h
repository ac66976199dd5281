#pragma once
// Recursive file search: every file below a root folder, by full path. A
// folder's files come in listing order, then its subfolders in listing
// order, each searched completely before the next. Hidden files are
// included, links to folders are entered, folders that cannot be listed are
// skipped silently. No list of found paths is kept.
#include <atomic>
#include <functional>
#include <string>
#include <unordered_set>

#include <sys/types.h>

namespace scanner {

class FolderSearch {
public:
    using FileFn = std::function<void(const std::string& path)>;

    // The search also ends at its next entry once *stopFlag is set; unlike an
    // abort, a flag set just before the search starts still counts.
    explicit FolderSearch(const std::atomic<bool>* stopFlag = nullptr);

    // Calls onFile on this thread for each regular file, link to one and
    // link that cannot be followed (dangling, looping). Special files
    // (devices, pipes, sockets) and links to files on kernel pseudo file
    // systems (/proc, /sys) are not reported, nor are folders on those file
    // systems entered. Each folder is entered at most once until
    // forgetVisited(): a link loop, or links that reach one folder many
    // times, cannot multiply the work.
    void search(const std::string& root, const FileFn& onFile);

    // The next search may enter every folder again (a new scan run).
    void forgetVisited();

    // From any thread: a running search ends at its next entry. No effect on
    // a later search.
    void abort();

private:
    struct FolderId {
        dev_t device;
        ino_t inode;
        bool operator==(const FolderId&) const = default;
    };
    struct FolderIdHash {
        std::size_t operator()(const FolderId& id) const noexcept;
    };

    void searchFolder(const std::string& folder, const FolderId* parent, const FileFn& onFile);
    bool ended() const;

    const std::atomic<bool>* stopFlag_;
    std::atomic<bool> aborted_{false};
    std::unordered_set<FolderId, FolderIdHash> visited_;
};

}  // namespace scanner
