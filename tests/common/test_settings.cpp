/*
 * Checks the local-time stamp, the settings file and the clamped scanner heuristic level. It also
 * checks lookups in the language file and the secrets readers against their shipped defaults. Each
 * test works in its own Sandbox, so every file is absent unless the test writes it.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/language.h"
#include "common/secrets.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

TEST(Settings, TheUpdateStampCountsLocalTime) {
    const char* previous = std::getenv("TZ");
    // TZ may be unset, so only its presence and text are saved for the restore below.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "<+02>-2", 1);  // two hours east of UTC
    tzset();
    // Local seconds minus UTC seconds is the zone offset, 7200 here; the tolerance of 1 covers a
    // clock tick between the two calls.
    const auto difference = common::LocalNowSeconds() - static_cast<std::int64_t>(std::time(nullptr));
    // TZ is unset again when it was absent before, so the rest of the process sees the zone it
    // started with.
    previous ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    EXPECT_NEAR(static_cast<double>(difference), 7200.0, 1.0);
}

TEST(Settings, MissingFileGivesDefaults) {
    Sandbox sandbox;
    // No settings file exists in the folder, so every getter returns its default.
    const common::Settings settings(sandbox.dirString("app"));
    EXPECT_EQ(settings.language(), "English");
    EXPECT_TRUE(settings.sounds());
    EXPECT_TRUE(settings.liveNews());
    EXPECT_EQ(settings.heuristicLevel(), 85);
    EXPECT_EQ(settings.ts(), 0);
    EXPECT_EQ(settings.update(), "0");
}

TEST(Settings, ReadsStoredFormsAndWritesBack) {
    Sandbox sandbox;
    // "$0" and "0x5A" both carry a hex prefix, so 0x5A reads as 90; the lines end in CR LF.
    sandbox.writeFile("app/norvask.ini",
                      "[main]\r\nsounds=0\r\nlivenews=$0\r\nheuristiclevel=0x5A\r\nts=4102444800\r\n");
    common::Settings settings(sandbox.dirString("app"));
    EXPECT_FALSE(settings.sounds());
    EXPECT_FALSE(settings.liveNews());
    EXPECT_EQ(settings.heuristicLevel(), 90);
    EXPECT_EQ(settings.ts(), 4102444800);  // beyond 32 bits

    // No save call follows, so each setter must have stored its value by the time reread is
    // constructed.
    settings.setLanguage("Deutsch");
    settings.setSounds(true);
    settings.setLiveNews(true);
    settings.setHeuristicLevel(55);
    settings.setTs(1700000000);
    const common::Settings reread(sandbox.dirString("app"));
    EXPECT_EQ(reread.language(), "Deutsch");
    EXPECT_TRUE(reread.sounds());
    EXPECT_TRUE(reread.liveNews());
    EXPECT_EQ(reread.heuristicLevel(), 55);
    EXPECT_EQ(reread.ts(), 1700000000);
    // The folder string is joined straight to the file name, so it must end in a separator.
    EXPECT_EQ(reread.path(), sandbox.dirString("app") + "norvask.ini");
}

TEST(Settings, ScannerHeuristicLevelKeepsLowByteRaisedTo50) {
    struct Case {
        int stored;
        int expected;
    } cases[] = {{30, 50}, {300, 50}, {341, 85}, {90, 90}, {85, 85}, {50, 50}, {49, 50}, {100, 100},
                 {255, 255}, {-1, 255}, {0, 50}};
    // Only the low byte counts, and a value below 50 is raised to 50. For example, 300 is 0x12C
    // with low byte 44, giving 50; 341 is 0x155 with low byte 85; -1 has low byte 255.
    for (const auto& c : cases) EXPECT_EQ(common::ScannerHeuristicLevel(c.stored), c.expected) << c.stored;
}

TEST(LanguageFile, MissingFileSectionOrKeyReadsMissing) {
    Sandbox sandbox;
    const common::LanguageFile none((sandbox.root() / "language.ini").string());
    // A missing file answers "missing" for any lookup and lists no languages.
    EXPECT_EQ(none.text("English", 1), "missing");
    EXPECT_TRUE(none.languages().empty());

    const auto path = sandbox.writeFile("language.ini", "[English]\r\n1=&File\r\n2=Exit\r\n[Deutsch]\r\n1=&Datei\r\n");
    const common::LanguageFile file(path.string());
    EXPECT_EQ(file.text("English", 1), "&File");
    // Section names match regardless of case, so "deutsch" finds [Deutsch].
    EXPECT_EQ(file.text("deutsch", 1), "&Datei");
    // A key absent from its section gives "missing" and falls back to no other language.
    EXPECT_EQ(file.text("Deutsch", 2), "missing");
    EXPECT_EQ(file.text("Klingon", 1), "missing");
    // The languages are listed in the order of their sections in the file.
    EXPECT_EQ(file.languages(), (std::vector<std::string>{"English", "Deutsch"}));
}

TEST(Secrets, DatabasePasswordFromFileElseDefault) {
    Sandbox sandbox;
    const std::string app = sandbox.dirString("app");
    // Without secrets.ini a built-in, non-empty password is used.
    EXPECT_FALSE(common::DatabasePassword(app).empty());
    sandbox.writeFile("app/secrets.ini", "[secrets]\r\ndatabasepassword=other words\r\n");
    // A secrets.ini in the folder overrides the built-in value.
    EXPECT_EQ(common::DatabasePassword(app), "other words");
}

TEST(Secrets, ShippedFileHoldsTheDefaults) {
    const std::string app = std::string(NORVASK_APP_BUILD_DIR) + "/";
    Sandbox sandbox;
    const std::string empty = sandbox.dirString("app");
    using Reader = std::string (*)(const std::string&);
    for (Reader read : {Reader{common::DatabasePassword}, Reader{common::QuarantinePassword},
                        Reader{common::UpdatePassword}, Reader{common::UpdateServerHost},
                        Reader{common::WebsiteHost}, Reader{common::ExtraCaFile}}) {
        // Every reader gives the same value from the shipped file as from an empty folder, so the
        // shipped file holds exactly the built-in defaults.
        EXPECT_EQ(read(app), read(empty));
    }
    // One value is also checked as literal text, so changing the default and the shipped file
    // together is still caught.
    EXPECT_EQ(common::UpdatePassword(app), "Tq#4xLp7@Ka2Vd9F");
}

}  // namespace
