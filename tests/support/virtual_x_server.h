#pragma once
// A virtual X server (Xvfb) of the test, on a display number of its own
// choice; display() is empty when Xvfb is not available.
#include <string>
#include <sys/types.h>

namespace testing_support {

class VirtualXServer {
public:
    VirtualXServer();
    ~VirtualXServer();
    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testing_support
