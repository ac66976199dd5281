#pragma once
// language.ini: one section per language, keys are decimal text numbers; a
// missing file, section or key reads as "missing".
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
    std::string path_;
};

}  // namespace common
