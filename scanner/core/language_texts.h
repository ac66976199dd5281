#pragma once
// The language texts the scanner keeps for its dialogs, status texts and the
// report count (the captions go straight into the controls), and the time
// words of elapsed times.
#include <array>
#include <map>
#include <string>

#include "common/language.h"
#include "scanner/core/time_words.h"

namespace scanner {

// Keys 51, 52, 60 to 98 without 75 to 77, 107 to 113 and 136.
inline constexpr std::array<int, 46> kHeldTextKeys = {
    51, 52, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 78, 79, 80, 81, 82, 83,
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 107, 108, 109, 110, 111, 112, 113, 136};

class LanguageTexts {
public:
    // Reads every held text and the time words (keys 99 to 106) from the section.
    void load(const common::LanguageFile& file, const std::string& section);

    // The text of a held key; empty before the first load. Throws
    // std::out_of_range for a key that is not held.
    const std::string& text(int key) const;
    const TimeWords& timeWords() const { return timeWords_; }

private:
    std::map<int, std::string> texts_;
    TimeWords timeWords_;
};

}  // namespace scanner
