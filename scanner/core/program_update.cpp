/*
 * Builds the update URL, reads the published installer hash from update.info, checks a downloaded
 * installer's hash against it, copies a present file over its target and starts the installer
 * detached.
 */
#include "scanner/core/program_update.h"

#include <QProcess>
#include <filesystem>

#include "scanner/core/database_update.h"

namespace scanner {

namespace fs = std::filesystem;

std::string ProgramUpdateUrl(const std::string& host, const std::string& name) {
    return "https://" + host + "/nvk6update/" + name;
}

std::string ReadRemoteHash(const std::string& updateInfoPath) {
    const auto lines = ReadTextLines(updateInfoPath, kUpdateInfoLimit);
    return lines.empty() ? std::string(kNoUpdateFound) : lines.front();
}

bool InstallerVerified(const std::string& newHash, const std::string& remoteHash) {
    // Requiring a non-empty hash stops an empty newHash from matching an empty first line of
    // update.info.
    return !newHash.empty() && newHash == remoteHash;
}

void CopyIfPresent(const std::string& from, const std::string& to) {
    if (fs::is_regular_file(from)) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

bool StartInstaller(const std::string& installerPath, const std::string& folder) {
    // The error_code form keeps a permission failure from throwing; startDetached then reports
    // whether the start worked.
    std::error_code ec;
    fs::permissions(installerPath, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return QProcess::startDetached(QString::fromStdString(installerPath), {QStringLiteral("/verysilent")},
                                   QString::fromStdString(folder));
}

}  // namespace scanner
