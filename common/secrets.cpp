#include "common/secrets.h"

#include "platform/ini_file.h"

namespace common {

std::string DatabasePassword(const std::string& appFolder) {
    return platform::IniFile(appFolder + "secrets.ini").readString("secrets", "databasepassword", "Glib Marten 8");
}

}  // namespace common
