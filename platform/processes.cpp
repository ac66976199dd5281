/*
 * Lists processes from /proc and answers questions about each of them: image path, identity,
 * mapped files, command line, working folder, environment, and termination. ProcSource implements
 * ProcessSource over /proc. It keeps a per-ID cache of stat fields, tied to each /proc folder's
 * inode and guarded by a mutex. Each ids() call rebuilds that cache, and identity() fills it in.
 * listProcesses calls ids() and then exe() for each ID. processImage replaces a Wine loader with
 * the Windows program it runs, found case-insensitively through the prefix's dosdevices links.
 * searchPath looks a name up along PATH, and runProgram spawns a program and waits for its exit
 * status.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/file_util.h"
#include "platform/special_folders.h"
#include "platform/text_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Tested in field 9 of /proc/PID/stat by statFields; a set bit makes exe() report no image rather
// than an unreadable one.
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

// Accepts only a whole unsigned decimal that fits 32 bits and is not 0, so ".", "..", "self", "+5"
// and "12a" all give nullopt.
std::optional<std::uint32_t> processId(const std::string& name) {
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size() || id == 0) return std::nullopt;
    return id;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception;
// symlinks are followed.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// For example, procFile(42, "stat") gives "/proc/42/stat".
std::string procFile(std::uint32_t id, const char* name) {
    return "/proc/" + std::to_string(id) + "/" + name;
}

// Fields 9 (flags) and 22 (start time) of /proc/PID/stat, counted after the
// command name's last ")".
struct StatFields {
    std::uint64_t startTime = 0;
    bool kernelThread = false;
};
// Truncated or malformed text stops the walk early and leaves the remaining fields at their
// defaults.
StatFields statFields(std::string_view stat) {
    StatFields fields;
    // rfind, not find, because the command name inside the parentheses may itself contain ")" or
    // blanks.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    std::string_view rest = stat.substr(close + 1);
    // Each pass drops one blank-ended field, so after the pass for field k the view starts at
    // field k+1. After k=8 it starts at the flags, and after the last pass (k=21) it starts at the
    // start time.
    for (int field = 2; field < 22; ++field) {
        const auto blank = rest.find(' ');
        if (blank == std::string_view::npos) return fields;
        rest.remove_prefix(blank + 1);
        if (field == 8) {
            unsigned long flags = 0;
            // A parse failure leaves flags 0, so the process is taken as not a kernel thread.
            std::from_chars(rest.data(), rest.data() + rest.size(), flags);
            fields.kernelThread = (flags & kKernelThreadFlag) != 0;
        }
    }
    std::from_chars(rest.data(), rest.data() + rest.size(), fields.startTime);
    return fields;
}

bool isKernelThread(std::uint32_t id) {
    // An unreadable stat file reads as empty text and so counts as not a kernel thread.
    return statFields(files::readAll(procFile(id, "stat")).value_or(std::string())).kernelThread;
}

// The image link of a thread that still runs, for a process whose main
// thread has ended while others run: its own /proc/PID/exe then reads as
// missing. nullopt when no other thread has one.
std::optional<std::string> taskImageLink(std::uint32_t id) {
    const std::string tasks = procFile(id, "task");
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        const auto task = processId(entry->d_name);
        // Skips ".", "..", and the main thread's own entry, whose link is already known to be
        // missing.
        if (!task || *task == id) continue;
        std::string link = tasks + "/" + entry->d_name + "/exe";
        struct stat image {};
        if (::stat(link.c_str(), &image) == 0) {
            found = std::move(link);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// /proc/PID/exe, or a running thread's link when the main thread has ended.
std::string imageLink(std::uint32_t id) {
    std::string link = procFile(id, "exe");
    struct stat image {};
    // Only ENOENT triggers the thread search. A permission error keeps the main link, so the
    // caller still sees that error, and the main link is also the fallback when no thread has one.
    if (::stat(link.c_str(), &image) == 0 || errno != ENOENT) return link;
    return taskImageLink(id).value_or(std::move(link));
}

constexpr std::string_view kDeletedMark = " (deleted)";

class ProcSource : public ProcessSource {
public:
    // An O_PATH handle that identity() uses for relative openat, fstatat and faccessat. If the
    // open fails, proc_ is -1, those calls fail, and identity() gives nullopt.
    ProcSource() : proc_(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~ProcSource() override {
        if (proc_ >= 0) ::close(proc_);
    }
    ProcSource(const ProcSource&) = delete;
    ProcSource& operator=(const ProcSource&) = delete;

    // Returns every numeric /proc entry in ascending ID order. The cache is rebuilt from this
    // listing: IDs that are gone are dropped, and cached fields survive only while the folder
    // inode is unchanged, so a reused ID is read afresh.
    std::vector<std::uint32_t> ids() override {
        std::vector<std::pair<std::uint32_t, ino_t>> found;
        if (DIR* proc = ::opendir("/proc")) {
            while (const dirent* entry = ::readdir(proc))
                if (const auto id = processId(entry->d_name)) found.emplace_back(*id, entry->d_ino);
            ::closedir(proc);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::uint32_t> ids;
        ids.reserve(found.size());
        std::unordered_map<std::uint32_t, StartTime> kept;
        const std::lock_guard lock(mutex_);
        for (const auto& [id, inode] : found) {
            ids.push_back(id);
            const auto known = startTimes_.find(id);
            kept.emplace(id, known != startTimes_.end() && known->second.folder == inode ? known->second
                                                                                       : StartTime{inode, std::nullopt});
        }
        startTimes_ = std::move(kept);
        return ids;
    }
    // nullopt means no such process or a kernel thread, which listProcesses skips. An empty string
    // means a process whose image could not be read, for example for lack of permission, and it is
    // still listed.
    std::optional<std::string> exe(std::uint32_t id) override {
        char target[PATH_MAX];
        const std::string link = imageLink(id);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length >= 0) {
            std::string path(target, static_cast<std::size_t>(length));
            // The kernel marks an image whose file is gone; a file may also
            // be named so, so the mark counts only when the image has no link.
            struct stat image {};
            // For example, "/usr/bin/tool (deleted)" whose link has st_nlink 0 becomes
            // "/usr/bin/tool".
            if (path.ends_with(kDeletedMark) && ::stat(link.c_str(), &image) == 0 && image.st_nlink == 0)
                path.resize(path.size() - kDeletedMark.size());
            return path;
        }
        // No image: a kernel thread, a process that has ended (or a zombie),
        // or one that this user may not look into.
        if (errno == ENOENT || isKernelThread(id)) return std::nullopt;
        return std::string();
    }
    // Stat fields come from the cache when this ID was in the last listing and has been read
    // before. Otherwise /proc/ID/stat is read once, up to 1023 bytes. Device and inode come from
    // the image file that the exe link leads to; kernel threads skip that step.
    std::optional<ProcessIdentity> identity(std::uint32_t id) override {
        const std::string folder = std::to_string(id);
        ProcessIdentity identity;
        auto fields = knownStatFields(id);
        if (!fields) {
            const int stat = ::openat(proc_, (folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (stat < 0) return std::nullopt;
            char buffer[1024];
            const ssize_t length = ::read(stat, buffer, sizeof buffer - 1);
            ::close(stat);
            if (length <= 0) return std::nullopt;
            fields = statFields({buffer, static_cast<std::size_t>(length)});
            // Only stored when the ID was in the last listing, so the cache never grows beyond
            // what ids() returned.
            rememberStatFields(id, *fields);
        }
        identity.startTime = fields->startTime;
        struct stat image {};
        const auto readImage = [&] {
            if (fields->kernelThread) return false;
            if (::fstatat(proc_, (folder + "/exe").c_str(), &image, 0) == 0) return true;
            // As in imageLink, the thread links are tried only when the main link is missing.
            const auto task = errno == ENOENT ? taskImageLink(id) : std::nullopt;
            return task && ::stat(task->c_str(), &image) == 0;
        };
        if (readImage()) {
            identity.device = image.st_dev;
            identity.inode = image.st_ino;
        } else if (::faccessat(proc_, folder.c_str(), F_OK, 0) != 0) {
            return std::nullopt;  // gone; a kernel thread or zombie has no image and is known by its folder
        }
        return identity;
    }
    // Returns the link itself rather than its target, so opening it reaches the running image even
    // if its file has been renamed or deleted.
    std::string imageFile(std::uint32_t id) override { return imageLink(id); }
    // Returns /proc/ID/map_files/START-END for the first mapping whose path equals path exactly.
    // It returns empty when no mapping matches, or when that link cannot be stat'ed, which needs
    // permission.
    std::string mappedFile(std::uint32_t id, const std::string& path) override {
        // Lines "START-END PERMS OFFSET DEVICE INODE    PATH".
        const std::string maps = files::readAll(procFile(id, "maps")).value_or(std::string());
        for (std::string_view rest = maps; !rest.empty();) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            std::size_t pos = 0;  // the start of the sixth field, the path
            // Each step jumps to the next blank and then past the run of blanks; an npos from
            // either find carries through, so anonymous mappings without a path are skipped.
            for (int field = 0; field < 5 && pos != std::string_view::npos; ++field)
                pos = line.find_first_not_of(' ', line.find(' ', pos));
            if (pos == std::string_view::npos || line.substr(pos) != path) continue;
            // The link name is the address range, the first field of the line, for example
            // "7f00-7f10".
            const std::string link = procFile(id, "map_files/") + std::string(line.substr(0, line.find(' ')));
            struct stat mapped {};
            return ::stat(link.c_str(), &mapped) == 0 ? link : std::string();
        }
        return {};
    }
    // The text is split at each NUL, so "wine\0a.exe\0" gives {"wine", "a.exe"}. The final NUL
    // adds no empty argument, and an unreadable file gives an empty list.
    std::vector<std::string> commandLine(std::uint32_t id) override {
        std::vector<std::string> args;
        std::string_view rest;
        const std::string content = files::readAll(procFile(id, "cmdline")).value_or(std::string());
        for (rest = content; !rest.empty();) {
            const auto zero = rest.find('\0');
            args.emplace_back(rest.substr(0, zero));
            rest.remove_prefix(zero == std::string_view::npos ? rest.size() : zero + 1);
        }
        return args;
    }
    // Empty when the process is gone or the link cannot be read.
    std::string workingFolder(std::uint32_t id) override {
        std::error_code ec;
        const fs::path cwd = fs::read_symlink(procFile(id, "cwd"), ec);
        return ec ? std::string() : cwd.string();
    }
    // Returns the value of the first "NAME=" entry. An absent variable and an empty value both
    // give an empty string.
    std::string environmentVariable(std::uint32_t id, const std::string& name) override {
        const std::string content = files::readAll(procFile(id, "environ")).value_or(std::string());
        const std::string wanted = name + "=";
        for (std::size_t start = 0; start < content.size();) {
            auto zero = content.find('\0', start);
            if (zero == std::string::npos) zero = content.size();
            if (content.compare(start, wanted.size(), wanted) == 0)
                return content.substr(start + wanted.size(), zero - start - wanted.size());
            start = zero + 1;
        }
        return {};
    }
    bool terminate(std::uint32_t id) override {
        // 0 and values beyond pid_t would signal a whole group or every process.
        if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX)) return false;
        // SIGKILL cannot be caught or ignored; the result is only whether the signal was sent.
        return ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
    }

private:
    // A process's start time, read once while its /proc folder keeps its
    // inode: the kernel makes a new folder inode for a new process under the
    // same ID, so a changed inode means reading the start time afresh.
    struct StartTime {
        ino_t folder;
        // nullopt until identity() first reads the stat file for this folder.
        std::optional<StatFields> fields;
    };
    // nullopt both for an ID missing from the last listing and for one whose stat fields have not
    // been read yet.
    std::optional<StatFields> knownStatFields(std::uint32_t id) {
        const std::lock_guard lock(mutex_);
        const auto known = startTimes_.find(id);
        return known == startTimes_.end() ? std::nullopt : known->second.fields;
    }
    void rememberStatFields(std::uint32_t id, const StatFields& fields) {
        const std::lock_guard lock(mutex_);
        if (const auto known = startTimes_.find(id); known != startTimes_.end()) known->second.fields = fields;
    }

    int proc_;
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, StartTime> startTimes_;  // of the IDs of the last listing
};

// The file that a relative path names below base, each part matched without
// regard to case when no part of that exact name exists, as Windows would.
// "." and ".." are taken lexically (".." stops at base); the search ends at
// the first part that is missing, so it lists at most one folder per part.
std::string resolveNoCase(fs::path base, std::string_view relative) {
    // Inputs longer than PATH_MAX give an empty string before any splitting.
    if (relative.size() > PATH_MAX) return {};
    std::vector<std::string_view> parts;
    // Both separators split the path, and empty parts and "." are dropped, so "a\\..\\B/c.exe"
    // gives the parts {"B", "c.exe"}.
    while (!relative.empty()) {
        const auto slash = relative.find_first_of("\\/");
        const std::string_view part = relative.substr(0, slash);
        relative.remove_prefix(slash == std::string_view::npos ? relative.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part != "..") parts.push_back(part);
        else if (!parts.empty()) parts.pop_back();
    }
    for (const std::string_view part : parts) {
        std::error_code ec;
        fs::path next = base / part;
        if (!fs::exists(next, ec)) {
            next.clear();
            // The listing order is unspecified, so when several names differ only in case, the
            // first one met wins.
            for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
                if (text::equalsNoCase(it->path().filename().string(), part)) {
                    next = it->path();
                    break;
                }
            if (next.empty()) return {};
        }
        base = std::move(next);
    }
    std::error_code ec;
    // Only a regular file counts. canonical resolves symlinks such as the dosdevices drive links,
    // and its failure gives an empty string.
    return isFile(base) ? fs::canonical(base, ec).string() : std::string();
}

bool hasDrive(const std::string& path) {
    // "C:\\x.exe" and "d:/y" qualify; a bare "C:" does not.
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

// The program is the first argument that is not a Wine loader. For {"/usr/bin/wine64-preloader",
// "C:\\Apps\\a.exe"} it is resolved as "Apps\\a.exe" below the prefix's dosdevices/c: link. The
// prefix comes from that process's own WINEPREFIX, or defaults to ~/.wine.
std::string wineProgram(ProcessSource& source, std::uint32_t id) {
    auto args = source.commandLine(id);
    const auto program = std::find_if(args.begin(), args.end(), [](const auto& a) { return !isWineLoader(a); });
    if (program == args.end() || program->empty()) return {};
    std::string prefix = source.environmentVariable(id, "WINEPREFIX");
    if (prefix.empty()) prefix = homeFolder() + "/.wine";
    const fs::path drives = fs::path(prefix) / "dosdevices";
    const std::string& name = *program;
    if (hasDrive(name)) {
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return resolveNoCase(drives / (std::string(1, drive) + ":"), name.substr(3));
    }
    // A Unix absolute path is resolved from the root, still without regard to case.
    if (name.starts_with('/')) return resolveNoCase("/", name);
    const std::string inFolder = resolveNoCase(source.workingFolder(id), name);
    // A relative name that contains a separator is tried only against the process's working
    // folder.
    if (!inFolder.empty() || name.find_first_of("\\/") != std::string::npos) return inFolder;
    // A bare name: Wine looks in the system folder, adding ".exe" when needed.
    const fs::path system32 = drives / "c:" / "windows" / "system32";
    const std::string found = resolveNoCase(system32, name);
    // "notepad" tries system32/notepad and then system32/notepad.exe; "notepad.exe", when missing,
    // is not tried again.
    return found.empty() && fs::path(name).extension().empty() ? resolveNoCase(system32, name + ".exe") : found;
}

}  // namespace

// The default version always returns a value: it sets the device and inode from the file that
// exe() names, when that file can be stat'ed, and sets nothing else.
std::optional<ProcessIdentity> ProcessSource::identity(std::uint32_t id) {
    ProcessIdentity identity;
    struct stat image {};
    if (const auto path = exe(id); path && ::stat(path->c_str(), &image) == 0) {
        identity.device = image.st_dev;
        identity.inode = image.st_ino;
    }
    return identity;
}

std::string ProcessSource::imageFile(std::uint32_t id) { return exe(id).value_or(std::string()); }

// The default reports no mapping link.
std::string ProcessSource::mappedFile(std::uint32_t, const std::string&) { return {}; }

bool isWineLoader(const std::string& path) {
    // Only the file name is compared, so "/opt/wine/bin/wine64" matches.
    const std::string name = fs::path(path).filename().string();
    return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

ProcessSource& systemProcessSource() {
    // Built on the first call, when the /proc handle is opened, and lives until the program exits.
    static ProcSource source;
    return source;
}

std::string processImage(ProcessSource& source, std::uint32_t id, const std::string& exe) {
    // A non-loader image is returned as is, and a loader whose program cannot be resolved keeps
    // the loader's own path.
    if (!isWineLoader(exe)) return exe;
    const std::string program = wineProgram(source, id);
    return program.empty() ? exe : program;
}

std::vector<ProcessInfo> listProcesses(ProcessSource& source) {
    std::vector<ProcessInfo> processes;
    for (const auto id : source.ids())
        if (const auto exe = source.exe(id)) processes.push_back({id, processImage(source, id, *exe)});
    return processes;
}

std::string searchPath(const std::string& name) {
    if (name.empty()) return {};
    std::error_code ec;
    auto absolute = [&ec](const fs::path& p) { return fs::absolute(p, ec).lexically_normal().string(); };
    // A name containing "/" is checked only as given, relative to the current folder, and never
    // along PATH.
    if (name.find('/') != std::string::npos) return isFile(name) ? absolute(name) : std::string();
    // Without a slash, the current folder is checked before PATH. Empty PATH entries are skipped,
    // and results are normalised lexically without resolving symlinks.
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
    // The pointers refer into args, which outlives the spawn; exec needs a null-terminated array.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child's stdout goes to /dev/null, while stdin and stderr are inherited. The chdir, when
    // given, is applied in the child before exec.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0] when it has no slash.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // waitpid is retried after EINTR so a signal to this process does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // Gives the exit code 0–255, or -1 for empty args, a failed spawn or wait, or a child ended by
    // a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
