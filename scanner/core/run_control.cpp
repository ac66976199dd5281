/*
 * Keeps stop and pause as atomics so they can be tested without the lock, and changes them under
 * the mutex so a thread waiting in holdWhilePaused sees a consistent pair; holding_ is set
 * whenever either flag is.
 */
#include "scanner/core/run_control.h"

namespace scanner {

void RunControl::set(bool stopping, bool paused) {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = stopping;
        paused_ = paused;
        holding_ = stopping || paused;
    }
    resumed_.notify_all();
}

void RunControl::reset() { set(false, false); }

void RunControl::stop() { set(true, false); }

// No notify is needed here, because setting the pause releases no waiting thread.
void RunControl::pause() {
    const std::lock_guard lock(mutex_);
    paused_ = true;
    holding_ = true;
}

void RunControl::resume() {
    {
        const std::lock_guard lock(mutex_);
        paused_ = false;
        // A pending stop keeps holding_ set.
        holding_ = stopping_.load();
    }
    resumed_.notify_all();
}

void RunControl::holdWhilePaused() {
    // The unlocked test skips the mutex in the common case. The wait rechecks paused_ under the
    // lock, and stop clears paused_ as well, so a stop also ends the wait.
    if (!paused_) return;
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [this] { return !paused_; });
}

}  // namespace scanner
