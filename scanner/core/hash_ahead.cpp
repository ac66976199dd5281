#include "scanner/core/hash_ahead.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <stdexcept>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/md5.h"
#include "platform/read_only_file.h"
#include "scanner/core/run_control.h"

namespace scanner {
namespace {

// Far enough that hashers and worker rarely wait for each other, near
// enough that the worker comes to a file well within the digest cache's age.
constexpr std::size_t kWindow = 8192;
// How long the end of a run waits for its threads before leaving them.
constexpr auto kEndWait = std::chrono::milliseconds(400);

enum class State {
    Queued,   // for the next free hasher
    Hashing,  // a hasher reads it
    Done,     // its digest is in the cache, unless the read failed
    Passed,   // not read ahead: whitelisted, or reached by the worker first
};

struct Entry {
    std::string path;
    State state;
};
using EntryPtr = std::shared_ptr<Entry>;

void lowerToBackgroundPriority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); }

}  // namespace

// What a run's threads share. A thread left running at the end of its run
// keeps this alive until it ends.
struct HashAhead::Run {
    Run(std::shared_ptr<RunControl> runControl, common::WhitelistMatcher runWhitelist,
        std::shared_ptr<DigestCache> runDigests, HashAheadSeams runSeams)
        : control(std::move(runControl)),
          whitelist(std::move(runWhitelist)),
          digests(std::move(runDigests)),
          seams(std::move(runSeams)),
          search(control->stopFlag()) {}

    void hasherLoop();
    void scout(const std::string& folder);
    // false: to be read again (paused in the middle)
    bool hash(common::FileHasher& hasher, const std::string& path);
    // The next file for the worker; null at the listing's end or at Stop.
    EntryPtr next();
    // Runs a thread's body; a failure ends the run with its message.
    void guard(const std::function<void()>& body, bool scouting);
    bool stopping() const { return control->stopping(); }

    const std::shared_ptr<RunControl> control;
    const common::WhitelistMatcher whitelist;
    const std::shared_ptr<DigestCache> digests;
    const HashAheadSeams seams;
    FolderSearch search;  // the scout's, or the worker's own without one

    std::mutex mutex;
    std::condition_variable toHash;   // hashers: a queued file, or the end
    std::condition_variable toList;   // the scout: room in the window, the end, or Stop
    std::condition_variable toCheck;  // the worker: a listed file, its hash, a thread's end, or Stop
    std::condition_variable readDone;  // a hasher: another has read the same file
    std::deque<EntryPtr> window;      // listed, not yet handed to the worker
    std::deque<EntryPtr> queue;       // listed for the hashers, in listing order
    std::vector<platform::FileIdentity> reading;  // by the hashers now
    EntryPtr current;                 // the worker's file
    bool workerWaits = false;         // for the listing
    bool scoutWaits = false;          // for room in the window
    unsigned hashers = 0;             // started
    unsigned live = 0;                // threads not at their end yet
    bool listing = false;             // a scout lists
    bool ending = false;
    std::string failure;

    void wakeAll() {
        toHash.notify_all();
        toList.notify_all();
        toCheck.notify_all();
        readDone.notify_all();
    }
};

void HashAhead::Run::guard(const std::function<void()>& body, bool scouting) {
    std::string error;
    try {
        body();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    const std::lock_guard lock(mutex);
    if (!error.empty() && failure.empty()) failure = "Reading ahead failed: " + error;
    if (scouting) listing = false;
    --live;
    toCheck.notify_all();
}

void HashAhead::Run::scout(const std::string& folder) {
    lowerToBackgroundPriority();
    search.search(folder, [this](const std::string& path) {
        control->holdWhilePaused();
        auto entry = std::make_shared<Entry>(Entry{path, whitelist.matches(path) ? State::Passed : State::Queued});
        std::unique_lock lock(mutex);
        if (window.size() >= kWindow) {
            // Woken once the worker has taken a quarter of the window, not for every file.
            scoutWaits = true;
            toList.wait(lock, [this] { return window.size() <= kWindow * 3 / 4 || ending || stopping(); });
            scoutWaits = false;
        }
        if (ending || stopping()) {
            search.abort();
            return;
        }
        if (entry->state == State::Queued) {
            queue.push_back(entry);
            toHash.notify_one();
        }
        window.push_back(std::move(entry));
        if (workerWaits) toCheck.notify_one();
    });
}

void HashAhead::Run::hasherLoop() {
    lowerToBackgroundPriority();
    common::FileHasher hasher(control->holdFlag());
    std::unique_lock lock(mutex);
    while (true) {
        toHash.wait(lock, [this] { return ending || !queue.empty(); });
        if (ending) return;
        const EntryPtr entry = std::move(queue.front());
        queue.pop_front();
        if (entry->state != State::Queued) continue;  // the worker came first
        entry->state = State::Hashing;
        lock.unlock();
        const bool done = hash(hasher, entry->path);
        lock.lock();
        entry->state = done ? State::Done : State::Queued;
        if (!done) queue.push_front(entry);  // paused: read again after Resume
        if (entry == current) toCheck.notify_one();
    }
}

bool HashAhead::Run::hash(common::FileHasher& hasher, const std::string& path) {
    control->holdWhilePaused();
    if (seams.reading) seams.reading(path);
    platform::ReadOnlyFile file(path);
    if (!file.isOpen() || stopping()) return true;
    const platform::FileIdentity& identity = file.identity();
    {
        // A file listed twice (a link next to its target, hard links) is read once.
        std::unique_lock lock(mutex);
        readDone.wait(lock, [&] { return std::ranges::find(reading, identity) == reading.end() || ending; });
        if (ending || digests->find(identity)) return true;
        reading.push_back(identity);
    }
    const std::string md5Hex = hasher.hash(file);
    if (!md5Hex.empty()) digests->add(identity, {md5Hex, StartsWithMz(hasher.head())});
    {
        const std::lock_guard lock(mutex);
        std::erase(reading, identity);
    }
    readDone.notify_all();
    return !md5Hex.empty() || !control->paused() || stopping();
}

EntryPtr HashAhead::Run::next() {
    std::unique_lock lock(mutex);
    current.reset();
    workerWaits = true;
    toCheck.wait(lock, [this] { return !window.empty() || !listing || !failure.empty() || stopping(); });
    workerWaits = false;
    if (!failure.empty()) throw std::runtime_error(failure);
    if (stopping() || window.empty()) return nullptr;
    current = std::move(window.front());
    window.pop_front();
    if (current->state == State::Queued) current->state = State::Passed;  // the worker reads it itself
    if (scoutWaits && window.size() <= kWindow * 3 / 4) toList.notify_one();
    return current;
}

unsigned HashAhead::DefaultThreads() {
    // The cores this process may run on (taskset, cgroup cpusets), not all the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    const auto usable = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                    : std::thread::hardware_concurrency();
    // The worker mostly takes digests, so the hashers may have every core.
    return usable > 1 ? std::min(3U, usable) : 0U;
}

HashAhead::HashAhead(std::shared_ptr<RunControl> control, unsigned threads, HashAheadSeams seams)
    : control_(std::move(control)), threadCount_(threads), seams_(std::move(seams)) {}

HashAhead::~HashAhead() { finish(); }

bool HashAhead::startThread(std::thread& thread, std::function<void()> body) {
    {
        const std::lock_guard lock(run_->mutex);
        ++run_->live;
    }
    try {
        if (seams_.startingThread) seams_.startingThread();
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::exception&) {
        // No thread for now (the system's limit of threads or memory).
        const std::lock_guard lock(run_->mutex);
        --run_->live;
        return false;
    }
}

void HashAhead::start(common::WhitelistMatcher whitelist, std::shared_ptr<DigestCache> digests) {
    finish();
    auto run = std::make_shared<Run>(control_, std::move(whitelist), std::move(digests), seams_);
    {
        const std::lock_guard lock(runMutex_);
        run_ = run;
    }
    for (unsigned i = 0; i < threadCount_; ++i) {
        std::thread hasher;
        if (!startThread(hasher, [run] { run->guard([&run] { run->hasherLoop(); }, false); })) break;
        threads_.push_back(std::move(hasher));
        ++run->hashers;
    }
}

void HashAhead::finish() {
    std::shared_ptr<Run> run;
    {
        const std::lock_guard lock(runMutex_);
        run = std::move(run_);
    }
    if (!run) return;
    run->search.abort();
    bool ended = false;
    {
        std::unique_lock lock(run->mutex);
        run->ending = true;
        run->window.clear();
        run->queue.clear();
        run->wakeAll();
        ended = run->toCheck.wait_for(lock, kEndWait, [&run] { return run->live == 0; });
    }
    if (scout_.joinable()) threads_.push_back(std::move(scout_));
    for (auto& thread : threads_) ended ? thread.join() : thread.detach();
    threads_.clear();
}

void HashAhead::search(const std::string& folder, const FolderSearch::FileFn& onFile) {
    Run& run = *run_;
    if (run.hashers == 0 || scout_.joinable()) return run.search.search(folder, onFile);
    {
        const std::lock_guard lock(run.mutex);
        run.listing = true;
    }
    const auto shared = run_;
    if (!startThread(scout_, [shared, folder] { shared->guard([&] { shared->scout(folder); }, true); })) {
        {
            const std::lock_guard lock(run.mutex);
            run.listing = false;
        }
        return run.search.search(folder, onFile);
    }
    while (const EntryPtr entry = run.next()) onFile(entry->path);
    bool listed = false;
    {
        const std::lock_guard lock(run.mutex);
        listed = !run.listing;
    }
    if (listed) scout_.join();  // it is at its end; after Stop finish() takes care of it
}

void HashAhead::awaitHash(const std::string& path) {
    if (!run_) return;
    Run& run = *run_;
    std::unique_lock lock(run.mutex);
    const EntryPtr entry = run.current;
    if (!entry || entry->path != path) return;
    run.toCheck.wait(lock, [&] {
        return entry->state != State::Hashing || run.stopping() || run.ending || !run.failure.empty();
    });
}

void HashAhead::wake() {
    std::shared_ptr<Run> run;
    {
        const std::lock_guard lock(runMutex_);
        run = run_;
    }
    if (!run) return;
    { const std::lock_guard lock(run->mutex); }  // a waiter is either waiting or sees the flag
    run->wakeAll();
}

}  // namespace scanner
