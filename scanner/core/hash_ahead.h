#pragma once
// Hashers on other cores that read the next files of a folder search while
// the worker checks the one before: the worker then finds their digests
// instead of reading. A scout lists the folder in the worker's order, a
// bounded window ahead of it. Only the worker counts, looks up and reports.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/read_only_file.h"
#include "scanner/core/folder_search.h"
#include "scanner/core/digest_cache.h"

namespace scanner {

class RunControl;

class HashAhead {
public:
    // min(3, cores - 1): none on a single core.
    static unsigned DefaultThreads();

    // Hashers honour the run's stop flag between blocks and its pause
    // between files.
    HashAhead(RunControl& control, unsigned threads = DefaultThreads());
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // On the worker: starts the hashers of a run / ends them and the scout,
    // dropping every digest not taken yet. Does nothing without hashers.
    void start();
    void finish();

    // The worker is about to search folder: the scout lists it ahead, in the
    // same order, replacing the previous folder's list.
    void follow(const std::string& folder);
    // The digest of path hashed ahead, when the file the hasher read is the
    // one the caller opened; waits for a hash in progress. nullopt: the caller
    // hashes itself (not hashed yet, not listed, changed, failed, too large).
    // Listed files before path are dropped (the worker skipped them).
    std::optional<CachedDigest> take(const std::string& path, const platform::FileIdentity& opened);

private:
    enum class State { Queued, Hashing, Done };
    struct Entry {
        std::string path;
        State state = State::Queued;
        platform::FileIdentity identity;
        CachedDigest digest;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    void hasherLoop();
    void scout(const std::string& folder);
    void endScout();

    // Far enough to start on the next large file while one is read.
    static constexpr std::size_t kWindow = 256;

    RunControl& control_;
    const unsigned threadCount_;
    std::vector<std::thread> threads_;
    std::thread scout_;
    std::atomic<bool> scoutEnding_{false};
    FolderSearch search_;  // ends at scoutEnding_
    std::mutex mutex_;
    std::condition_variable workReady_;  // a queued entry, or the end
    std::condition_variable hashDone_;
    std::condition_variable room_;       // the window has room, or the scout ends
    std::deque<EntryPtr> window_;        // at most kWindow, in search order
    bool ending_ = false;
};

}  // namespace scanner
