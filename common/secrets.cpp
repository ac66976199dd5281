#include "common/secrets.h"

#include "platform/ini_file.h"

namespace common {
namespace {

std::string readSecret(const std::string& appFolder, const char* section, const char* key, const char* fallback) {
    return platform::IniFile(appFolder + "secrets.ini").readString(section, key, fallback);
}

}  // namespace

std::string DatabasePassword(const std::string& appFolder) {
    return readSecret(appFolder, "secrets", "databasepassword", "Glib Marten 8");
}

std::string QuarantinePassword(const std::string& appFolder) {
    return readSecret(appFolder, "secrets", "quarantinepassword", "harbortide");
}

std::string UpdatePassword(const std::string& appFolder) {
    return readSecret(appFolder, "secrets", "updatepassword", "Tq#4xLp7@Ka2Vd9F");
}

std::string UpdateServerHost(const std::string& appFolder) {
    return readSecret(appFolder, "hosts", "updateserver", "update.thenorvask.example");
}

std::string WebsiteHost(const std::string& appFolder) {
    return readSecret(appFolder, "hosts", "website", "www.thenorvask.example");
}

std::string ExtraCaFile(const std::string& appFolder) {
    return readSecret(appFolder, "hosts", "cafile", "");
}

}  // namespace common
