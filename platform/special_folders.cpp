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
//   runtime folder     $XDG_RUNTIME_DIR, else /tmp/norvask-UID  S/run
//
// Under the sandbox the XDG variables of the environment are ignored, so that
// nothing outside S is ever read or written.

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

std::string existingFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) ? path : std::string();
}

bool usablePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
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
    const std::string own = sandboxRoot().empty() ? xdgVariable("XDG_DATA_HOME") : std::string();
    return own.empty() ? homeFolder() + "/.local/share" : own;
}

std::string configHomeFolder() {
    const std::string own = sandboxRoot().empty() ? xdgVariable("XDG_CONFIG_HOME") : std::string();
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

std::string runtimeFolder() {
    const std::string sandbox = sandboxRoot();
    std::string folder;
    if (!sandbox.empty())
        folder = sandbox + "/run";
    else if (folder = xdgVariable("XDG_RUNTIME_DIR"); folder.empty())
        folder = "/tmp/norvask-" + std::to_string(::getuid());
    return usablePrivateFolder(folder) ? folder : std::string();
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
            const std::string path = dataHomeFolder();
            std::error_code ec;
            fs::create_directories(path, ec);
            return existingFolder(path);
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
