#pragma once
// norvask.ini, section [main]: every access reads or writes the file afresh.
// In an application folder that this user cannot write, the user's own copy
// (UserAppFile) is read and written; ts, which describes the shared malware
// database, is then the newer of the copy's and the application folder's.
#include <cstdint>
#include <string>

#include "platform/ini_file.h"

namespace common {

class Settings {
public:
    explicit Settings(const std::string& appFolder);

    std::string language() const;       // default "English"
    bool sounds() const;                // default true
    bool liveNews() const;              // default true
    int heuristicLevel() const;         // default 85, the full stored integer
    std::int64_t ts() const;            // default 0 = never
    std::string update() const;         // default "0"

    // Each write goes to the file at once; throws naming the file on failure.
    void setLanguage(const std::string& value);
    void setSounds(bool value);
    void setLiveNews(bool value);
    void setHeuristicLevel(int value);
    void setTs(std::int64_t value);

    const std::string& path() const { return ini_.path(); }

private:
    platform::IniFile ini_;
    platform::IniFile installIni_;  // the application folder's own file
};

// The local time now, in seconds since 1970-01-01 00:00 local time: the
// form of the update time stamp ts.
std::int64_t LocalNowSeconds();

// The scanner's rule: the low 8 bits of the stored level, raised to 50.
std::uint8_t ScannerHeuristicLevel(int stored);

}  // namespace common
