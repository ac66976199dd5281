#pragma once
// The folder search of a scan run, with hashers on other cores reading the
// next files while the worker checks the one before: the worker then finds
// their digests in the run's digest cache instead of reading. A scout thread
// lists the folder once, in the search order, a bounded window ahead of the
// worker, which takes every file from that listing. Files whitelisted when
// the run began are never read ahead. Only the worker counts, looks up and
// reports.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/whitelist.h"
#include "scanner/core/digest_cache.h"
#include "scanner/core/folder_search.h"

namespace scanner {

class RunControl;

// What tests put in place of the system's failures and delays.
struct HashAheadSeams {
    // Before a thread is started; may throw as a failing thread creation does.
    std::function<void()> startingThread;
    // On a hasher before it opens path; may block or throw as a read may.
    std::function<void(const std::string& path)> reading;
};

class HashAhead {
public:
    // min(3, usable cores): none on a single core.
    static unsigned DefaultThreads();

    // Hashers honour the run's stop and pause between blocks.
    HashAhead(std::shared_ptr<RunControl> control, unsigned threads = DefaultThreads(), HashAheadSeams seams = {});
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // On the worker: a run begins with the whitelist as it stands and the
    // digests the worker keeps. Starts the hashers that the system lets it
    // start; the run goes on without those that it cannot.
    void start(common::WhitelistMatcher whitelist, std::shared_ptr<DigestCache> digests);
    // On the worker: the run has ended. Threads that end within a moment are
    // joined; one blocked in the kernel is left to end on its own, owning
    // everything it still touches.
    void finish();

    // On the worker: searches folder as FolderSearch does, calling onFile on
    // this thread for each file in the search's order. Without hashers (or
    // without a scout thread) the worker lists the folder itself. Returns
    // early once the run is stopped; throws when a thread reading ahead failed.
    void search(const std::string& folder, const FolderSearch::FileFn& onFile);

    // On the worker, before it looks up the digest of path, the file it has
    // just been handed: waits while a hasher still reads it, or until Stop.
    void awaitHash(const std::string& path);

    // From any thread: the worker waiting here sees Stop at once.
    void wake();

private:
    struct Run;

    bool startThread(std::thread& thread, std::function<void()> body);

    const std::shared_ptr<RunControl> control_;
    const unsigned threadCount_;
    const HashAheadSeams seams_;
    std::mutex runMutex_;       // guards run_ for wake()
    std::shared_ptr<Run> run_;  // the run between start() and finish()
    std::vector<std::thread> threads_;  // the hashers, and a scout left at Stop
    std::thread scout_;
};

}  // namespace scanner
