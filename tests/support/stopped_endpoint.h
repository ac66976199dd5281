#pragma once
// The window-message socket of a class whose process is stopped: it listens
// but accepts nothing. With fullQueue a connect would block; without, a
// connection is queued and its message taken, but never answered.
#include <string>
#include <vector>

namespace testing_support {

class StoppedEndpoint {
public:
    explicit StoppedEndpoint(const std::string& lowerClassName, bool fullQueue = true);
    ~StoppedEndpoint();
    StoppedEndpoint(const StoppedEndpoint&) = delete;
    StoppedEndpoint& operator=(const StoppedEndpoint&) = delete;

private:
    std::string path_;
    int fd_ = -1;
    std::vector<int> queued_;
};

}  // namespace testing_support
