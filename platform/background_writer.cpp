#include "platform/background_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/file_util.h"

namespace platform {

// Shared with the thread, which may outlive the writer.
struct BackgroundWriter::Queue {
    explicit Queue(int descriptor) : fd(descriptor) {}

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !texts.empty() || closed; });
            if (texts.empty()) return;
            const std::string text = std::move(texts.front());
            texts.pop_front();
            lock.unlock();
            const bool written = !failed && files::writeFully(fd, text.data(), text.size());
            lock.lock();
            failed = failed || !written;
            ++done;
            changed.notify_all();
        }
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> texts;
    std::size_t queued = 0;  // texts ever queued
    std::size_t done = 0;    // of them, written or dropped
    bool running = false;
    bool failed = false;
    bool closed = false;
};

BackgroundWriter::BackgroundWriter(int fd, std::chrono::milliseconds stall)
    : queue_(std::make_shared<Queue>(fd)), stall_(stall) {}

BackgroundWriter::~BackgroundWriter() {
    std::unique_lock lock(queue_->mutex);
    queue_->closed = true;
    queue_->changed.notify_all();
    for (std::size_t done = queue_->done; done != queue_->queued; done = queue_->done)
        if (!queue_->changed.wait_for(lock, stall_, [&] { return queue_->done != done; })) break;
    queue_->texts.clear();
}

void BackgroundWriter::write(std::string text) {
    const std::lock_guard lock(queue_->mutex);
    queue_->texts.push_back(std::move(text));
    ++queue_->queued;
    queue_->changed.notify_all();
    if (queue_->running) return;
    queue_->running = true;
    std::thread([queue = queue_] { queue->run(); }).detach();
}

}  // namespace platform
