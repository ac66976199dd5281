#pragma once
// Process enumeration and termination through /proc.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What keeps one process ID the same process from one look to the next: its
// start time and the file of its image. An exec of another image, or a new
// process under a reused ID, gives another identity.
struct ProcessIdentity {
    std::uint64_t startTime = 0;  // clock ticks after boot
    std::uint64_t device = 0;     // device and inode of the image file; 0 when it cannot be read
    std::uint64_t inode = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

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
    // The target of /proc/PID/exe, or of a running thread's
    // /proc/PID/task/TID/exe when the main thread has ended (without the
    // " (deleted)" that marks an image whose file was removed), empty when it
    // cannot be read; nullopt for a kernel thread or a process that has ended
    // (nothing runs an image there).
    virtual std::optional<std::string> exe(std::uint32_t id) = 0;
    // Read every cycle for every process: cheap. nullopt when the process has
    // ended. This default names the file that exe() names, start time 0.
    virtual std::optional<ProcessIdentity> identity(std::uint32_t id);
    // A path through which the running image itself can be read, also when its
    // file was deleted or replaced (/proc/PID/exe, or the running thread's link
    // as for exe()). This default: exe().
    virtual std::string imageFile(std::uint32_t id);
    // A path through which the file that the process maps from path (a
    // program that Wine runs) can be read as the kernel maps it
    // (/proc/PID/map_files/...), empty when it maps no such file or this user
    // may not follow the link. This default: empty.
    virtual std::string mappedFile(std::uint32_t id, const std::string& path);
    // Read only for processes that Wine runs.
    virtual std::vector<std::string> commandLine(std::uint32_t id) = 0;
    virtual std::string workingFolder(std::uint32_t id) = 0;
    virtual std::string environmentVariable(std::uint32_t id, const std::string& name) = 0;
    virtual bool terminate(std::uint32_t id) = 0;
};

ProcessSource& systemProcessSource();

// Whether the image is a Wine loader (by its file name).
bool isWineLoader(const std::string& path);

// The process's image: its exe, or for a process that Wine runs, the Windows
// program it runs, mapped to a file through the drive links of its prefix
// ($WINEPREFIX/dosdevices, default ~/.wine); the exe when that fails. A
// command line's path longer than PATH_MAX is not searched; ".." parts are
// taken lexically, as Windows takes them.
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
