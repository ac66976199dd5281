#include "platform/special_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/sandbox.h"

// Where the roots lie.
//
//   root               normal run                               under NORVASK_SANDBOX=S
//   home               $HOME (else the password entry)          S/home
//   XDG data home      $XDG_DATA_HOME, else home/.local/share   S/home/.local/share
//   XDG config home    $XDG_CONFIG_HOME, else home/.config      S/home/.config
//   shared folders     /usr/bin, /usr/share/..., /opt, /etc/... S/system/usr/bin, S/system/opt, ...
//   registry hives     per user: config home/registry           S/registry (all hives)
//                      shared: /var/lib/registry
//   runtime folder     /tmp/norvask-UID, else .1 to .15         S/run, else S/run.1 to .15
//
// Under the sandbox the XDG variables of the environment are ignored, so that
// nothing outside S is ever read or written. The runtime folder never follows
// the environment nor the session: it is the user's, found from the user ID.

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
std::string xdgVariable(const char* name) {
    std::string value = environment(name);
    return value.starts_with('/') ? value : std::string();
}

// The folder an XDG variable names, unless the sandbox is set.
std::string ownXdgFolder(const char* name) { return sandboxRoot().empty() ? xdgVariable(name) : std::string(); }

std::string existingFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) ? path : std::string();
}

// A folder itself (no link) of this user's, without the permission bits given.
bool ownFolder(const std::string& path, mode_t forbidden) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & forbidden) == 0;
}

// Names of the runtime folder: the user's own, then alternatives to the names others took.
constexpr int kRuntimeFolderNames = 16;

// Why the home folder cannot hold the user's folders; empty when it can.
std::string homeProblem(const std::string& home) {
    std::error_code ec;
    if (home.empty()) return "no home folder is set (HOME) and XDG_DATA_HOME is not set";
    if (!home.starts_with('/')) return "the home folder " + home + " is not an absolute path";
    if (fs::path(home).relative_path().empty()) return "the home folder is the root folder";
    if (!fs::is_directory(home, ec)) return "the home folder " + home + (ec ? ": " + ec.message() : " is not a folder");
    return {};
}

}  // namespace

std::string homeFolder() {
    const std::string sandbox = sandboxRoot();
    if (!sandbox.empty()) return sandbox + "/home";
    std::string home = environment("HOME");
    if (home.empty())
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
    return home;
}

std::string dataHomeFolder() {
    const std::string own = ownXdgFolder("XDG_DATA_HOME");
    return own.empty() ? homeFolder() + "/.local/share" : own;
}

std::string configHomeFolder() {
    const std::string own = ownXdgFolder("XDG_CONFIG_HOME");
    return own.empty() ? homeFolder() + "/.config" : own;
}

std::string systemFolder(const std::string& absolutePath) {
    const std::string sandbox = sandboxRoot();
    return sandbox.empty() ? absolutePath : sandbox + "/system" + absolutePath;
}

std::string registryFolder(bool perUser) {
    const std::string sandbox = sandboxRoot();
    if (!sandbox.empty()) return sandbox + "/registry";
    return perUser ? configHomeFolder() + "/registry" : std::string("/var/lib/registry");
}

std::vector<std::string> runtimeFolderNames() {
    const std::string sandbox = sandboxRoot();
    const std::string first = sandbox.empty() ? "/tmp/norvask-" + std::to_string(::geteuid()) : sandbox + "/run";
    std::vector<std::string> names{first};
    for (int i = 1; i < kRuntimeFolderNames; ++i) names.push_back(first + "." + std::to_string(i));
    return names;
}

std::string runtimeFolder() {
    const auto names = runtimeFolderNames();
    for (const auto& name : names)
        if (ownFolder(name, 0077)) return name;
    // A name another start of this user's made meanwhile is as good as a new one.
    for (const auto& name : names)
        if ((::mkdir(name.c_str(), 0700) == 0 || errno == EEXIST) && ownFolder(name, 0077)) return name;
    return {};
}

FolderCheck appDataFolder() {
    FolderCheck check{dataHomeFolder(), {}};
    if (ownXdgFolder("XDG_DATA_HOME").empty()) check.problem = homeProblem(homeFolder());
    if (!check.problem.empty()) return check;
    std::error_code ec;
    fs::create_directories(check.path, ec);
    if (!fs::is_directory(check.path))
        check.problem = "cannot make " + check.path + ": " + (ec ? ec.message() : "not a folder");
    return check;
}

std::string specialFolderPath(SpecialFolder folder) {
    switch (folder) {
        case SpecialFolder::RecycleBin:
            return existingFolder(dataHomeFolder() + "/Trash/files");
        case SpecialFolder::StartMenu:
            return existingFolder(dataHomeFolder() + "/applications");
        case SpecialFolder::CommonStartMenu:
            return existingFolder(systemFolder("/usr/share/applications"));
        case SpecialFolder::Fonts:
            return existingFolder(systemFolder("/usr/share/fonts"));
        case SpecialFolder::AppData: {
            const FolderCheck appData = appDataFolder();
            return appData.problem.empty() ? appData.path : std::string();
        }
        case SpecialFolder::System:
            return existingFolder(systemFolder("/usr/bin"));
        case SpecialFolder::ProgramFiles:
            return existingFolder(systemFolder("/opt"));
        case SpecialFolder::Startup:
            return existingFolder(configHomeFolder() + "/autostart");
        case SpecialFolder::CommonStartup:
            return existingFolder(systemFolder("/etc/xdg/autostart"));
    }
    return {};
}

}  // namespace platform
