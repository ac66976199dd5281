/*
 * RegisterHelper runs during static initialisation and reads the process's own argument list. When
 * the process was started as "PROGRAM --helper NAME ARGS...", the matching helper runs and the
 * process exits with its code, so main() never starts. HelperProcess starts the running executable
 * again with exactly those arguments. It then follows the child with waitpid: running() polls
 * without blocking and wait() blocks. Both record the end in ended_ so the child is reaped only
 * once, and the destructor kills a child that is still running before reaping it.
 */
#include "tests/support/helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_util.h"

extern char** environ;

namespace testing_support {
namespace {

constexpr const char* kHelperFlag = "--helper";

// /proc/self/cmdline holds NUL-terminated arguments, so "a\0b\0" gives {"a", "b"}; a last field
// with no NUL still ends at the end of the text.
std::vector<std::string> ownArguments() {
    const std::string all = platform::files::readAll("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return args;
}

}  // namespace

bool RegisterHelper(const char* name, HelperFunction function) {
    const auto args = ownArguments();
    // Every registration that does not match returns true, so the normal test run goes on; the
    // value only exists to make the initialiser legal.
    if (args.size() < 3 || args[1] != kHelperFlag || args[2] != name) return true;
    const int code = function({args.begin() + 3, args.end()});
    // _exit skips stdio's exit-time flush, so buffered output is flushed first or the helper's
    // prints would be lost.
    std::fflush(nullptr);
    _exit(code);
}

HelperProcess::HelperProcess(const std::string& name, const std::vector<std::string>& args) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> all{program, kHelperFlag, name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn needs non-const char pointers; they point into all, which lives until after the
    // spawn.
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start helper " + name);
}

HelperProcess::~HelperProcess() {
    if (running()) kill(pid_, SIGKILL);
    wait();
}

bool HelperProcess::running() {
    if (ended_) return false;
    const pid_t result = waitpid(pid_, &status_, WNOHANG);
    // An error other than EINTR, such as no such child, sets status_ to -1 and counts as ended; a
    // result of 0 means the child still runs.
    if (result == -1 && errno != EINTR) status_ = -1;
    ended_ = result == pid_ || status_ == -1;
    return !ended_;
}

int HelperProcess::wait() {
    if (!ended_) {
        pid_t result;
        do result = waitpid(pid_, &status_, 0);
        while (result == -1 && errno == EINTR);
        // Only the child's own pid counts as a real status; anything else is -1.
        if (result != pid_) status_ = -1;
        ended_ = true;
    }
    // -1 for a signal, a stop or a failed wait; otherwise the child's exit code.
    return status_ != -1 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace testing_support
