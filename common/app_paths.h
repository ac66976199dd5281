#pragma once
// The application folder, the per-user data folder and whitelist seeding.
#include <stdexcept>
#include <string>

namespace common {

inline constexpr char kSeparator = '/';

// Folder of the running program file, ending with the separator.
std::string GetAppFolder();
// A per-user data folder that cannot be found or made.
class DataFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's application-data folder + "/thenorvask/", created when missing.
// Throws DataFolderError naming the folder and the reason when the user has
// no application-data folder (platform::appDataFolder) or the folder cannot
// be made: nothing is ever written at the root folder or a relative path.
std::string GetUserDataFolder();
// Whether this user may create and replace files in the folder.
bool FolderWritable(const std::string& folder);

// Where the programs write the files of the application folder: that folder
// when this user may write it, else the user's data folder (created).
std::string WritableAppFolder(const std::string& appFolder);

// The path of a file that the programs write into the application folder
// (settings, session log, quarantine archive, update downloads): the
// application folder's own file when this user may write that folder, else a
// per-user copy in the user's data folder, as Windows virtualizes writes to a
// protected program folder. The copy starts as a copy of the application
// folder's file, taken at first use (nothing is copied over an existing copy)
// and made whole or not at all, so that a copy cut short is taken again.
std::string UserAppFile(const std::string& appFolder, const std::string& name);

// Creates the live whitelist's folder (one level) when missing and copies the
// template to it when the file is missing, never over an existing file; the
// copy is whole or not there at all (a full disk), so that the next start
// seeds it again. Reports nothing.
void SeedUserWhitelist(const std::string& liveWhitelistPath, const std::string& templatePath);

}  // namespace common
