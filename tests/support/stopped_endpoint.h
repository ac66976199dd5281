#pragma once
// The window-message socket of a class whose process is stopped: it listens
// but accepts nothing, and its queue is full, so that a connect would block.
#include <string>
#include <vector>

namespace testing_support {

class StoppedEndpoint {
public:
    explicit StoppedEndpoint(const std::string& lowerClassName);
    ~StoppedEndpoint();
    StoppedEndpoint(const StoppedEndpoint&) = delete;
    StoppedEndpoint& operator=(const StoppedEndpoint&) = delete;

private:
    int fd_ = -1;
    std::vector<int> queued_;
};

}  // namespace testing_support
