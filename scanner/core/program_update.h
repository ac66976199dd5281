#pragma once
// The program update's files in the application folder: update.info with the
// MD5 hex of the server's current installer, the installer and its backup.
#include <cstdint>
#include <string>

namespace scanner {

inline constexpr const char* kUpdateInfoName = "update.info";
inline constexpr const char* kInstallerName = "norvask6_update.exe";
inline constexpr const char* kInstallerBackupName = "norvask6_update.bak";
inline constexpr const char* kNoUpdateFound = "no update found";
// Logged and shown by an update while no real update server is configured.
inline constexpr const char* kNoUpdateServer = "No update server is configured.";
// update.info is one line; the installer's bound lies beyond the largest
// file that can be hashed, so no installer that could verify is refused.
inline constexpr std::int64_t kUpdateInfoLimit = 64 << 10;
inline constexpr std::int64_t kInstallerLimit = 64 << 20;

// "https://" + host + "/nvk6update/" + name.
std::string ProgramUpdateUrl(const std::string& host, const std::string& name);

// Line 0 of update.info as it stands, read from the file's first
// kUpdateInfoLimit bytes; "no update found" when the file is missing or has
// no line.
std::string ReadRemoteHash(const std::string& updateInfoPath);

// The downloaded installer's MD5 hex matches the published one exactly. An
// empty hash (no file, or one too large to hash) never verifies, whatever
// update.info says.
bool InstallerVerified(const std::string& newHash, const std::string& remoteHash);

// Copies the file over the target; nothing happens when the file is missing.
// Throws std::filesystem::filesystem_error when the copy fails.
void CopyIfPresent(const std::string& from, const std::string& to);

// Makes the installer executable and starts it with "/verysilent" in the
// folder, detached and without a shell. False when it could not be started.
bool StartInstaller(const std::string& installerPath, const std::string& folder);

}  // namespace scanner
