#pragma once
// The shell's special folders, mapped onto XDG places.
#include <string>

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
// does not exist as a file-system folder.
std::string specialFolderPath(SpecialFolder folder);

}  // namespace platform
