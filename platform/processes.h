#pragma once
// Process enumeration and termination through /proc.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
    std::uint32_t id = 0;
    std::string imagePath;  // /proc/PID/exe, empty when unreadable
};

// User-space processes (no kernel threads), in ascending ID order.
std::vector<ProcessInfo> enumerateProcesses();
bool terminateProcess(std::uint32_t id);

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
