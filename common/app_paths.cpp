#include "common/app_paths.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/special_folders.h"

namespace common {

namespace fs = std::filesystem;

std::string GetAppFolder() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return program.parent_path().string() + kSeparator;
}

std::string GetUserDataFolder() {
    return platform::specialFolderPath(platform::SpecialFolder::AppData) + kSeparator + "thenorvask" + kSeparator;
}

void SeedUserWhitelist(const std::string& liveWhitelistPath, const std::string& templatePath) {
    const auto folder = liveWhitelistPath.substr(0, liveWhitelistPath.rfind(kSeparator) + 1);
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec)) ::mkdir(folder.c_str(), 0777);
    // copy_file without overwrite creates the target exclusively.
    if (!fs::exists(liveWhitelistPath, ec)) fs::copy_file(templatePath, liveWhitelistPath, ec);
}

}  // namespace common
