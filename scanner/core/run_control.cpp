#include "scanner/core/run_control.h"

namespace scanner {

void RunControl::reset() {
    stopping_ = false;
    resume();
}

void RunControl::stop() {
    stopping_ = true;
    resume();
}

void RunControl::pause() {
    const std::lock_guard lock(mutex_);
    paused_ = true;
}

void RunControl::resume() {
    {
        const std::lock_guard lock(mutex_);
        paused_ = false;
    }
    resumed_.notify_all();
}

void RunControl::holdWhilePaused() {
    if (!paused_) return;
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [this] { return !paused_; });
}

}  // namespace scanner
