/*
 * Loads a section of a language file into LanguageTexts and checks how keys, the time words and
 * unknown keys are answered.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "scanner/core/language_texts.h"
#include "tests/support/sandbox.h"

namespace {

TEST(LanguageTexts, HoldsItsKeysAndTheTimeWordsOfTheSection) {
    testing_support::Sandbox sandbox;
    // The lines end in CR LF and the section holds keys 74, 99 and 106 only.
    const auto path = sandbox.writeFile("language.ini", "[English]\r\n74=items\r\n99=day\r\n106=seconds\r\n");
    scanner::LanguageTexts texts;
    texts.load(common::LanguageFile(path.string()), "English");
    EXPECT_EQ(texts.text(74), "items");
    // Key 136 is one the object holds even though this file lacks it, so it answers "missing". Key
    // 75, which it does not hold, throws out_of_range instead.
    EXPECT_EQ(texts.text(136), "missing");
    EXPECT_EQ(texts.timeWords().day, "day");
    // Time words come from their own keys: 99 gives the day word and 106 the seconds word. The
    // hours word is absent here and answers "missing".
    EXPECT_EQ(texts.timeWords().hours, "missing");
    EXPECT_EQ(texts.timeWords().seconds, "seconds");
    EXPECT_THROW(texts.text(75), std::out_of_range);

    // Loading a section that is not in the file replaces the earlier texts rather than keeping
    // them.
    texts.load(common::LanguageFile(path.string()), "Nowhere");
    EXPECT_EQ(texts.text(74), "missing");
}

}  // namespace
