#include "scanner/core/hash_ahead.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include "common/md5.h"
#include "scanner/core/run_control.h"

namespace scanner {

unsigned HashAhead::DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min(3U, cores - 1) : 0U;
}

HashAhead::HashAhead(RunControl& control, unsigned threads)
    : control_(control), threadCount_(threads), search_(&scoutEnding_) {}

HashAhead::~HashAhead() { finish(); }

void HashAhead::start() {
    finish();
    search_.forgetVisited();
    const std::lock_guard lock(mutex_);
    ending_ = false;
    for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { hasherLoop(); });
}

void HashAhead::finish() {
    endScout();
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        window_.clear();
    }
    workReady_.notify_all();
    hashDone_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

void HashAhead::endScout() {
    scoutEnding_ = true;
    {
        const std::lock_guard lock(mutex_);
        window_.clear();  // entries being hashed live on with their hasher
    }
    room_.notify_all();
    if (scout_.joinable()) scout_.join();
    scoutEnding_ = false;
}

void HashAhead::follow(const std::string& folder) {
    if (threadCount_ == 0) return;
    endScout();
    scout_ = std::thread([this, folder] { scout(folder); });
}

void HashAhead::scout(const std::string& folder) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);  // as the worker
    search_.search(folder, [this](const std::string& path) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return window_.size() < kWindow || scoutEnding_; });
        if (scoutEnding_) return;
        auto entry = std::make_shared<Entry>();
        entry->path = path;
        window_.push_back(std::move(entry));
        lock.unlock();
        workReady_.notify_one();
    });
}

std::optional<CachedDigest> HashAhead::take(const std::string& path, const platform::FileIdentity& opened) {
    if (threadCount_ == 0) return std::nullopt;
    std::unique_lock lock(mutex_);
    const auto found = std::ranges::find(window_, path, [](const EntryPtr& entry) { return entry->path; });
    if (found == window_.end()) return std::nullopt;
    const EntryPtr entry = *found;
    window_.erase(window_.begin(), found + 1);
    room_.notify_all();
    // A queued file is the worker's own now; one being hashed is not read twice.
    hashDone_.wait(lock, [&] { return entry->state != State::Hashing || ending_; });
    if (entry->state != State::Done || entry->digest.md5Hex.empty() || !(entry->identity == opened))
        return std::nullopt;
    return entry->digest;
}

void HashAhead::hasherLoop() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);  // as the worker
    common::FileHasher hasher(control_.stopFlag());
    std::unique_lock lock(mutex_);
    while (true) {
        EntryPtr entry;
        workReady_.wait(lock, [&] {
            if (ending_) return true;
            const auto queued = std::ranges::find(window_, State::Queued, [](const EntryPtr& e) { return e->state; });
            if (queued == window_.end()) return false;
            entry = *queued;
            return true;
        });
        if (ending_) return;
        entry->state = State::Hashing;
        lock.unlock();

        control_.holdWhilePaused();
        platform::ReadOnlyFile file(entry->path);
        CachedDigest digest;
        if (file.isOpen() && !control_.stopping()) {
            digest.md5Hex = hasher.hash(file);
            digest.startsWithMz = StartsWithMz(hasher.head());
        }

        lock.lock();
        entry->identity = file.identity();
        entry->digest = std::move(digest);
        entry->state = State::Done;
        hashDone_.notify_all();
    }
}

}  // namespace scanner
