#pragma once
// The window's hold on a running scan: the stop flag and Pause. The worker
// tests them between two objects, the archive step between two members, the
// hashers reading ahead between two blocks.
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
    // Set while the run is stopped or paused: a read ahead ends at its next block.
    const std::atomic<bool>* holdFlag() const { return &holding_; }
    bool paused() const { return paused_; }

    // Waits while paused, until Resume or Stop.
    void holdWhilePaused();

private:
    void set(bool stopping, bool paused);  // and wakes a held thread

    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> holding_{false};
    std::mutex mutex_;
    std::condition_variable resumed_;
};

}  // namespace scanner
