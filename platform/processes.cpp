#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "platform/file_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

std::optional<std::uint32_t> processId(const std::string& name) {
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size() || id == 0) return std::nullopt;
    return id;
}

// The flags field (the 9th) of /proc/PID/stat; the command name before it may
// hold blanks and parentheses, so fields are counted after its last ")".
bool isKernelThread(std::uint32_t id) {
    const std::string stat = files::readAll("/proc/" + std::to_string(id) + "/stat").value_or(std::string());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long flags = 0;
    for (int i = 3; i <= 9 && fields >> field; ++i)
        if (i == 9) flags = std::strtoul(field.c_str(), nullptr, 10);
    return (flags & kKernelThreadFlag) != 0;
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

std::vector<ProcessInfo> enumerateProcesses() {
    std::vector<ProcessInfo> processes;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto id = processId(it->path().filename().string());
        if (!id || isKernelThread(*id)) continue;
        std::error_code linkError;
        const fs::path image = fs::read_symlink(it->path() / "exe", linkError);
        processes.push_back({*id, linkError ? std::string() : image.string()});
    }
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return processes;
}

bool terminateProcess(std::uint32_t id) {
    // 0 and values beyond pid_t would signal a whole group or every process.
    if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

std::string searchPath(const std::string& name) {
    if (name.empty()) return {};
    std::error_code ec;
    auto absolute = [&ec](const fs::path& p) { return fs::absolute(p, ec).lexically_normal().string(); };
    if (name.find('/') != std::string::npos) return isFile(name) ? absolute(name) : std::string();
    if (isFile(name)) return absolute(name);
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (true) {
        const auto colon = folders.find(':');
        const std::string folder(folders.substr(0, colon));
        if (!folder.empty() && isFile(fs::path(folder) / name)) return absolute(fs::path(folder) / name);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return {};
}

int runProgram(const std::vector<std::string>& args, const std::string& folder) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
