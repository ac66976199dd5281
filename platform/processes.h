#pragma once
// Process enumeration and termination through /proc.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
    std::uint32_t id = 0;
    std::string imagePath;  // /proc/PID/exe, empty when unreadable
};

// Where the process list comes from; the system's is /proc. Tests inject
// their own, so that nothing but their own children is ever examined or ended.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    // Every process ID, kernel threads included, in ascending order: cheap
    // enough to call every second.
    virtual std::vector<std::uint32_t> ids() = 0;
    // The target of /proc/PID/exe, empty when it cannot be read; nullopt for a
    // kernel thread or a process that has ended (nothing runs an image there).
    virtual std::optional<std::string> exe(std::uint32_t id) = 0;
    // Read only for processes that Wine runs.
    virtual std::vector<std::string> commandLine(std::uint32_t id) = 0;
    virtual std::string workingFolder(std::uint32_t id) = 0;
    virtual std::string environmentVariable(std::uint32_t id, const std::string& name) = 0;
    virtual bool terminate(std::uint32_t id) = 0;
};

ProcessSource& systemProcessSource();

// The process's image: its exe, or for a process that Wine runs, the Windows
// program it runs, mapped to a file through the drive links of its prefix
// ($WINEPREFIX/dosdevices, default ~/.wine); the exe when that fails.
std::string processImage(ProcessSource& source, std::uint32_t id, const std::string& exe);

// Every user-space process of the source with its image.
std::vector<ProcessInfo> listProcesses(ProcessSource& source);

// SearchPath: an absolute or relative path that names an existing file is
// returned absolute; a bare name is searched in the current folder, then PATH.
// Empty when nothing is found.
std::string searchPath(const std::string& name);

// Runs a program found on PATH with an argument list (never through a shell)
// in the given folder (empty: the current one), its standard output
// discarded, and waits for it. Its exit status; -1 when it could not be
// started or did not exit normally.
int runProgram(const std::vector<std::string>& args, const std::string& folder = {});

}  // namespace platform
