#include "common/language.h"

#include "platform/ini_file.h"

namespace common {

LanguageFile::LanguageFile(std::string path) : path_(std::move(path)) {}

std::string LanguageFile::text(const std::string& section, int number) const {
    return platform::IniFile(path_).readString(section, std::to_string(number), "missing");
}

std::vector<std::string> LanguageFile::languages() const { return platform::IniFile(path_).sections(); }

}  // namespace common
