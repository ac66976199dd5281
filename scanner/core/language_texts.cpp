/*
 * Fills a map of the held language texts and the time words from one section, and returns a held
 * text by key, refusing any key outside kHeldTextKeys.
 */
#include "scanner/core/language_texts.h"

#include <algorithm>
#include <stdexcept>

namespace scanner {

void LanguageTexts::load(const common::LanguageFile& file, const std::string& section) {
    for (int key : kHeldTextKeys) texts_[key] = file.text(section, key);
    auto word = [&](int key) { return file.text(section, key); };
    timeWords_ = TimeWords{word(99), word(100), word(101), word(102), word(103), word(104), word(105), word(106)};
}

const std::string& LanguageTexts::text(int key) const {
    // A held key with no entry in the map, as before the first load, gets this shared empty
    // string.
    static const std::string empty;
    if (std::find(kHeldTextKeys.begin(), kHeldTextKeys.end(), key) == kHeldTextKeys.end())
        throw std::out_of_range("language text " + std::to_string(key) + " is not held");
    const auto it = texts_.find(key);
    return it == texts_.end() ? empty : it->second;
}

}  // namespace scanner
