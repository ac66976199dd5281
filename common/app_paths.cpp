#include "common/app_paths.h"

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
    const fs::path live(liveWhitelistPath);
    std::error_code ec;
    fs::create_directory(live.parent_path(), ec);  // one level; an existing folder stays
    // Without overwrite, copy_file creates the target exclusively: an existing file stays.
    fs::copy_file(templatePath, live, ec);
}

}  // namespace common
