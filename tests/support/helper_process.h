#pragma once
// A test program doubles as its own helper process: started again through
// /proc/self/exe with "--helper NAME ARGS...", it runs the helper registered
// under NAME before main() and exits with the helper's result.
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

using HelperFunction = int (*)(const std::vector<std::string>& args);

// Use as a namespace-scope initialiser in the test file:
//   const bool kRegistered = testing_support::RegisterHelper("name", function);
bool RegisterHelper(const char* name, HelperFunction function);

// A helper started by the test; the destructor ends it if it still runs.
class HelperProcess {
public:
    HelperProcess(const std::string& name, const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t id() const { return pid_; }
    bool running();
    // Waits for the end; the exit code, or -1 when a signal ended it.
    int wait();

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

}  // namespace testing_support
