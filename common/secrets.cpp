/*
 * Reads passwords and host names from secrets.ini in the application folder, each with a built-in
 * default. It also decides whether the update host names a real server and resolves the extra CA
 * file's path.
 */
#include "common/secrets.h"

#include "platform/ini_file.h"
#include "platform/text_util.h"

namespace common {
namespace {

// appFolder is joined directly to the file name, so it must already end with a separator.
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

bool UpdateServerConfigured(const std::string& appFolder) {
    std::string host = platform::text::toLower(UpdateServerHost(appFolder));
    // The last colon is cut as a port only when no "]" appears, so a bracketed IPv6 literal keeps
    // its colons. For example, "Update.Example:8080" becomes "update.example" and counts as not
    // configured.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host.erase(colon);
    while (host.ends_with('.')) host.pop_back();
    return !host.empty() && host != "example" && !host.ends_with(".example");
}

std::string WebsiteHost(const std::string& appFolder) {
    return readSecret(appFolder, "hosts", "website", "www.thenorvask.example");
}

std::string ExtraCaFile(const std::string& appFolder) {
    const std::string file = readSecret(appFolder, "hosts", "cafile", "");
    // An absolute path is kept and a relative name is joined to appFolder. An empty setting stays
    // empty.
    return file.empty() || file.front() == '/' ? file : appFolder + file;
}

}  // namespace common
