#pragma once
// The shell's special folders, mapped onto XDG places.
#include <string>
#include <vector>

namespace platform {

enum class SpecialFolder {
    RecycleBin,       // CSIDL_BITBUCKET: the XDG trash's files folder
    StartMenu,        // CSIDL_STARTMENU: $XDG_DATA_HOME/applications
    CommonStartMenu,  // CSIDL_COMMON_STARTMENU: /usr/share/applications
    Fonts,            // CSIDL_FONTS: /usr/share/fonts
    AppData,          // CSIDL_APPDATA: $XDG_DATA_HOME
    System,           // CSIDL_SYSTEM: /usr/bin
    ProgramFiles,     // CSIDL_PROGRAM_FILES: /opt
    Startup,          // CSIDL_STARTUP: $XDG_CONFIG_HOME/autostart
    CommonStartup,    // CSIDL_COMMON_STARTUP: /etc/xdg/autostart
};

// The folder's path without a trailing separator, or empty when the folder
// does not exist as a file-system folder. AppData is created when missing, as
// every user has one (appDataFolder).
std::string specialFolderPath(SpecialFolder folder);

struct FolderCheck {
    std::string path;     // the folder, as far as it is known
    std::string problem;  // why it cannot be used; empty when it can
};
// The AppData folder ($XDG_DATA_HOME when it is an absolute path, else the
// home folder's .local/share), created when missing. A home folder is never
// created: one that is not set, not an absolute path, the root folder, or no
// folder that exists, leaves the user without an AppData folder.
FolderCheck appDataFolder();

// Roots of the platform layers, all redirected under the sandbox when one is set.
std::string homeFolder();
std::string dataHomeFolder();    // $XDG_DATA_HOME
std::string configHomeFolder();  // $XDG_CONFIG_HOME
// A folder shared by all users, such as "/usr/bin", as the layers see it.
std::string systemFolder(const std::string& absolutePath);
// Folder of the registry hive files: per user, or shared by all users.
std::string registryFolder(bool perUser);
// The names the user's runtime folder (lock files, sockets) may have, found
// from the user ID alone, whatever the environment says and whether or not a
// session is open: /tmp/norvask-UID, then /tmp/norvask-UID.1 to .15 for when
// other users took the names before.
std::vector<std::string> runtimeFolderNames();
// The user's runtime folder: the first of those names that is a folder of this
// user's that no one else may enter (no link); when none is, the first that
// can be made so. A folder made once stays the one while it exists, whatever
// becomes of the names before it. Empty when none can be used safely.
std::string runtimeFolder();

}  // namespace platform
