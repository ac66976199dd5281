/*
 * Reads and writes the [main] settings through two ini files. All reads and writes go to the
 * user's file from UserAppFile, and the application folder's file is consulted only as a second
 * source for ts. Also converts the clock to local seconds and a stored heuristic level to the
 * scanner's byte.
 */
#include "common/settings.h"

#include <algorithm>
#include <ctime>

#include "common/app_paths.h"

namespace common {
namespace {

constexpr const char* kSection = "main";

}  // namespace

Settings::Settings(const std::string& appFolder)
    : ini_(UserAppFile(appFolder, "norvask.ini")), installIni_(appFolder + "norvask.ini") {}

std::string Settings::language() const { return ini_.readString(kSection, "language", "English"); }
bool Settings::sounds() const { return ini_.readBool(kSection, "sounds", true); }
bool Settings::liveNews() const { return ini_.readBool(kSection, "livenews", true); }
int Settings::heuristicLevel() const { return ini_.readInteger(kSection, "heuristiclevel", 85); }
std::int64_t Settings::ts() const {
    const std::int64_t own = ini_.readInt64(kSection, "ts", 0);
    // The administrator's updates of a shared install stamp the install's file.
    if (ini_.path() == installIni_.path()) return own;
    return std::max(own, installIni_.readInt64(kSection, "ts", 0));
}
std::string Settings::update() const { return ini_.readString(kSection, "update", "0"); }

void Settings::setLanguage(const std::string& value) { ini_.writeString(kSection, "language", value); }
void Settings::setSounds(bool value) { ini_.writeBool(kSection, "sounds", value); }
void Settings::setLiveNews(bool value) { ini_.writeBool(kSection, "livenews", value); }
void Settings::setHeuristicLevel(int value) { ini_.writeInteger(kSection, "heuristiclevel", value); }
// ts is stored as decimal text, and only in the user's file.
void Settings::setTs(std::int64_t value) { ini_.writeString(kSection, "ts", std::to_string(value)); }

std::int64_t LocalNowSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is the zone's offset east of UTC, so at UTC+2 the result is 7200 more than time().
    return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

std::uint8_t ScannerHeuristicLevel(int stored) {
    // Only the low 8 bits are kept, then raised to 50: a stored 300 gives 44 and then 50, 85 stays
    // 85, and -1 gives 255.
    const auto level = static_cast<std::uint8_t>(static_cast<unsigned>(stored) & 0xFFu);
    return level < 50 ? std::uint8_t{50} : level;
}

}  // namespace common
