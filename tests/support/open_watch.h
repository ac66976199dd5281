#pragma once
// Tells whether anything opened a file since the watch began (inotify), for
// the files that code under test must never open: a FIFO, a device.
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace testing_support {

class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool opened() const {
        alignas(inotify_event) char buffer[4096];
        return fd_ < 0 || ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

}  // namespace testing_support
