/*
 * Looks up numbered texts of one language section in an ini file. Only the section read last is
 * cached, so a run of lookups in one language costs a single file read.
 */
#include "common/language.h"

#include "platform/ini_file.h"

namespace common {

LanguageFile::LanguageFile(std::string path) : path_(std::move(path)) {}

std::string LanguageFile::text(const std::string& section, int number) const {
    // Asking for any other section drops the cached one and reads the file again, so alternating
    // between two languages rereads it every time.
    if (!section_ || section_->name != section) {
        section_ = Section{section, {}};
        for (auto& [key, value] : platform::IniFile(path_).readSection(section))
            section_->texts.emplace(std::move(key), std::move(value));
    }
    const auto found = section_->texts.find(std::to_string(number));
    return found == section_->texts.end() ? "missing" : found->second;
}

std::vector<std::string> LanguageFile::languages() const { return platform::IniFile(path_).sections(); }

}  // namespace common
