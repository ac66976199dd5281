#include "common/app_paths.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_util.h"
#include "platform/special_folders.h"

namespace common {

namespace fs = std::filesystem;

namespace {

// The running program file; without /proc (a container or chroot that does
// not mount it), the name it was started by, from the working folder.
fs::path RunningProgram() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return program;
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!started) return {};
    program = fs::canonical(started, ec);
    return ec ? fs::path() : program;
}

}  // namespace

std::string GetAppFolder() {
    const fs::path program = RunningProgram();
    if (program.empty()) return {};
    return program.parent_path().string() + kSeparator;
}

std::string GetUserDataFolder() {
    const platform::FolderCheck appData = platform::appDataFolder();
    const std::string folder = appData.path + kSeparator + "thenorvask" + kSeparator;
    std::string problem = appData.problem;
    std::error_code ec;
    if (problem.empty() && !fs::create_directory(folder, ec) && !fs::is_directory(folder))
        problem = ec ? ec.message() : "not a folder";
    if (!problem.empty()) throw DataFolderError("cannot use the data folder " + folder + ": " + problem);
    return folder;
}

bool FolderWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

std::string WritableAppFolder(const std::string& appFolder) {
    return FolderWritable(appFolder) ? appFolder : GetUserDataFolder();
}

std::string UserAppFile(const std::string& appFolder, const std::string& name) {
    const std::string folder = WritableAppFolder(appFolder);
    const std::string path = folder + name;
    if (folder != appFolder) platform::files::copyNoReplace(appFolder + name, path);  // an existing copy stays
    return path;
}

void SeedUserWhitelist(const std::string& liveWhitelistPath, const std::string& templatePath) {
    const fs::path live(liveWhitelistPath);
    std::error_code ec;
    fs::create_directory(live.parent_path(), ec);  // one level; an existing folder stays
    platform::files::copyNoReplace(templatePath, liveWhitelistPath);  // an existing file stays
}

}  // namespace common
