#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/sandbox.h"

namespace {

using platform::IniFile;
using testing_support::readFile;
using testing_support::Sandbox;

constexpr const char* kSample =
    "\xEF\xBB\xBF; comment line\r\n"
    "[Main]\r\n"
    "  Name =  value with spaces  \r\n"
    "quoted=\"  padded  \"\r\n"
    "single='x'\r\n"
    "half=\"open\r\n"
    "empty=\r\n"
    "dollar=$1F\r\n"
    "zerox=0x1f\r\n"
    "negative=-5\r\n"
    "signedhex=-$10\r\n"
    "allbits=$FFFFFFFF\r\n"
    "toolarge=2147483648\r\n"
    "trailing=12abc\r\n"
    "blankhex=$\r\n"
    "false=0\r\n"
    "seven=7\r\n"
    "noequals\r\n"
    "[ Other ]\n"            // LF-only lines are read as well
    "name=other\n"
    "[main]\r\n"
    "late=only the first section of a name counts\r\n";

struct IniFixture : ::testing::Test {
    Sandbox sandbox;
    std::string path = sandbox.writeFile("sample.ini", kSample).string();
    IniFile ini{path};
};

TEST_F(IniFixture, ReadsStringsWithProfileRules) {
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"main", "name", "value with spaces"},  // section and key without case, blanks trimmed
        {"MAIN", "NAME", "value with spaces"},
        {"main", "quoted", "  padded  "},       // matching quotes are removed
        {"main", "single", "x"},
        {"main", "half", "\"open"},
        {"main", "empty", ""},
        {"other", "name", "other"},             // blanks inside the brackets trimmed
        {"main", "late", "default"},
        {"main", "noequals", "default"},
        {"main", "absent", "default"},
        {"absent", "name", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniFixture, ASectionReadAtOnceGivesWhatEachKeyReadGives) {
    sandbox.writeFile("sample.ini", std::string(kSample) + "[other]\r\nname=later\r\n[Other]\r\nName=again\r\n");
    const auto entries = ini.readSection("MAIN");
    ASSERT_EQ(entries.size(), 15u);  // every key=value line of the first [Main]
    EXPECT_EQ(entries.front().first, "Name");
    for (const auto& [key, value] : entries) EXPECT_EQ(value, ini.readString("main", key, "default")) << key;
    EXPECT_EQ(ini.readSection("other"), (std::vector<std::pair<std::string, std::string>>{{"name", "other"}}));
    EXPECT_TRUE(ini.readSection("absent").empty());
}

TEST_F(IniFixture, ReadsIntegersDecimalOrHexElseDefault) {
    struct Case {
        const char* key;
        int expected;
    } cases[] = {
        {"dollar", 31}, {"zerox", 31},    {"negative", -5}, {"signedhex", -16}, {"allbits", -1},
        {"toolarge", 99}, {"trailing", 99}, {"blankhex", 99}, {"empty", 99},     {"absent", 99},
        {"name", 99},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.readInteger("main", c.key, 99), c.expected) << c.key;
    EXPECT_EQ(ini.readInt64("main", "toolarge", 0), 2147483648LL);
}

TEST_F(IniFixture, ReadsBooleansAsIntegers) {
    EXPECT_FALSE(ini.readBool("main", "false", true));
    EXPECT_TRUE(ini.readBool("main", "seven", false));
    EXPECT_FALSE(ini.readBool("main", "trailing", false));  // not a number: the default
    EXPECT_FALSE(ini.readBool("main", "absent", false));
}

TEST_F(IniFixture, ListsSectionsOnceInFileOrder) {
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Main", "Other"}));
}

TEST(IniFile, MissingFileGivesDefaults) {
    Sandbox sandbox;
    IniFile ini((sandbox.root() / "none.ini").string());
    EXPECT_EQ(ini.readString("main", "language", "English"), "English");
    EXPECT_EQ(ini.readInteger("main", "heuristiclevel", 85), 85);
    EXPECT_TRUE(ini.readBool("main", "sounds", true));
    EXPECT_TRUE(ini.sections().empty());
}

TEST(IniFile, LongValuesAreCutTo2047Characters) {
    Sandbox sandbox;
    std::string twoByte;
    for (int i = 0; i < 3000; ++i) twoByte += "\xC3\xA9";  // é
    const auto path = sandbox.writeFile("long.ini", "[t]\r\nascii=" + std::string(3000, 'a') +
                                                        "\r\nwide=" + twoByte + "\r\n");
    IniFile ini(path.string());
    EXPECT_EQ(ini.readString("t", "ascii", ""), std::string(2047, 'a'));
    EXPECT_EQ(ini.readString("t", "wide", ""), twoByte.substr(0, 2047 * 2));
}

TEST(IniFile, WritesGoToTheFileAtOnceWithCrLf) {
    Sandbox sandbox;
    const auto path = sandbox.root() / "settings.ini";
    IniFile ini(path.string());
    ini.writeString("main", "language", "Deutsch");
    EXPECT_EQ(readFile(path), "[main]\r\nlanguage=Deutsch\r\n");

    ini.writeBool("main", "sounds", false);
    ini.writeInteger("other", "level", -7);
    ini.writeBool("MAIN", "livenews", true);  // joins the existing section
    ini.writeString("main", "LANGUAGE", "English");  // replaces the existing key
    EXPECT_EQ(readFile(path),
              "[main]\r\nlanguage=English\r\nsounds=0\r\nlivenews=1\r\n[other]\r\nlevel=-7\r\n");

    // Another writer's change is seen by the next read: nothing is cached.
    sandbox.writeFile("settings.ini", "[main]\nlanguage=Polski\n");
    EXPECT_EQ(ini.readString("main", "language", ""), "Polski");
}

TEST(IniFile, NewKeyGoesAfterTheSectionsLastLine) {
    Sandbox sandbox;
    const auto path = sandbox.writeFile("s.ini", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n");
    IniFile(path.string()).writeString("a", "z", "3");
    EXPECT_EQ(readFile(path), "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n");
}

TEST(IniFile, FailedWritesThrowNamingTheFile) {
    Sandbox sandbox;
    const auto blocker = sandbox.writeFile("plain-file", "");
    const auto readOnly = sandbox.writeFile("readonly.ini", "[main]\r\nsounds=1\r\n");
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    const std::string paths[] = {
        (sandbox.root() / "missing-folder" / "x.ini").string(),
        (blocker / "x.ini").string(),  // a file where the folder should be
        readOnly.string(),
    };
    for (const auto& path : paths) {
        IniFile ini(path);
        try {
            ini.writeBool("main", "sounds", false);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readFile(readOnly), "[main]\r\nsounds=1\r\n");
}

TEST(IniFile, RefusesLineBreaksThatWouldAddKeys) {
    Sandbox sandbox;
    IniFile ini((sandbox.root() / "s.ini").string());
    EXPECT_THROW(ini.writeString("main", "language", "x\r\nsounds=0"), std::runtime_error);
    EXPECT_THROW(ini.writeString("main", "a=b", "x"), std::runtime_error);
    EXPECT_THROW(ini.writeString("ma]in", "a", "x"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "s.ini"));
}

}  // namespace
