#pragma once
// The window's hold on a running scan: the stop flag and Pause. The worker
// tests them between two objects, the archive step between two members.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace scanner {

class RunControl {
public:
    // A new run: neither stopped nor paused.
    void reset();
    // From any thread: the run ends at its next stop test; a pause is released.
    void stop();
    void pause();
    void resume();

    bool stopping() const { return stopping_; }
    const std::atomic<bool>* stopFlag() const { return &stopping_; }

    // On the worker: waits while paused, until Resume or Stop.
    void holdWhilePaused();

private:
    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::condition_variable resumed_;
};

}  // namespace scanner
