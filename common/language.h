#pragma once
// language.ini: one section per language, keys are decimal text numbers; a
// missing file, section or key reads as "missing". One object is one reader:
// it reads the file once per section asked for.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace common {

class LanguageFile {
public:
    explicit LanguageFile(std::string path);
    // Text of key number in the section; "missing" when absent; at most 2047 characters.
    std::string text(const std::string& section, int number) const;
    std::vector<std::string> languages() const;  // section names

private:
    struct Section {
        std::string name;
        std::map<std::string, std::string> texts;
    };

    std::string path_;
    mutable std::optional<Section> section_;  // the section read last
};

}  // namespace common
