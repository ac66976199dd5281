#pragma once
// The application folder, the per-user data folder and whitelist seeding.
#include <string>

namespace common {

inline constexpr char kSeparator = '/';

// Folder of the running program file, ending with the separator.
std::string GetAppFolder();
// The user's application-data folder + "/thenorvask/"; the first part is
// empty when there is no such folder.
std::string GetUserDataFolder();
// Creates the live whitelist's folder (one level) when missing and copies the
// template to it when the file is missing, never over an existing file.
// Reports nothing.
void SeedUserWhitelist(const std::string& liveWhitelistPath, const std::string& templatePath);

}  // namespace common
