#include "platform/background_writer.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/file_util.h"

namespace platform {
namespace {

// Whether the writer's thread wrote or dropped a text within the stall time
// and interrupt did not become readable first.
bool Progressed(int progress, int interrupt, std::chrono::milliseconds stall) {
    pollfd waits[] = {{progress, POLLIN, 0}, {interrupt, POLLIN, 0}};
    int ready = 0;
    do ready = ::poll(waits, 2, static_cast<int>(stall.count()));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0 || waits[1].revents != 0) return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(progress, &count, sizeof count);
    return true;
}

}  // namespace

// Shared with the thread, which may outlive the writer.
struct BackgroundWriter::Queue {
    explicit Queue(int descriptor) : fd(descriptor), progress(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Queue() {
        if (progress >= 0) ::close(progress);
    }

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
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t told = ::write(progress, &one, sizeof one);
        }
    }

    const int fd;
    const int progress;  // readable after a text was written or dropped
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> texts;
    std::size_t queued = 0;  // texts ever queued
    std::size_t done = 0;    // of them, written or dropped
    bool running = false;
    bool failed = false;
    bool closed = false;
};

BackgroundWriter::BackgroundWriter(int fd, std::chrono::milliseconds stall, int interrupt)
    : queue_(std::make_shared<Queue>(fd)), stall_(stall), interrupt_(interrupt) {}

BackgroundWriter::~BackgroundWriter() {
    std::unique_lock lock(queue_->mutex);
    queue_->closed = true;
    queue_->changed.notify_all();
    // The stall counts from here, not from texts written before.
    std::uint64_t earlier = 0;
    [[maybe_unused]] const ssize_t drained = ::read(queue_->progress, &earlier, sizeof earlier);
    while (queue_->done != queue_->queued) {
        lock.unlock();
        const bool progressed = Progressed(queue_->progress, interrupt_, stall_);
        lock.lock();
        if (!progressed) break;
    }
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
