/*
 * Tests how the platform code finds the program behind Windows shell links and desktop entry
 * files. Links are built in a sandbox with ShellLinkBytes and their targets read back; Exec values
 * are split by the Desktop Entry quoting rules; desktopEntryProgram applies the file's escapes,
 * then those rules, to give the program path.
 */
#include "platform/shortcuts.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/shell_link.h"

namespace {

using testing_support::Sandbox;
using testing_support::ShellLinkBytes;

TEST(Shortcuts, ShellLinkTargetIsTheLocalPathWithThePlatformsSeparators) {
    Sandbox sandbox;
    const struct {
        std::string stored;
        std::string target;
    } cases[] = {
        {"/opt/app/evil.exe", "/opt/app/evil.exe"},
        {"Z:\\opt\\app\\evil.exe", "/opt/app/evil.exe"},  // Wine's root drive
        {"C:\\Windows\\evil.exe", "C:/Windows/evil.exe"},
    };
    // Drive Z: maps to the root with its backslashes turned into slashes; other drives keep their
    // letter with slashes; a file that is no link, or is missing, gives an empty string.
    for (const auto& c : cases) {
        const auto link = sandbox.writeFile("a.lnk", ShellLinkBytes(c.stored));
        EXPECT_EQ(platform::shellLinkTarget(link.string()), c.target) << c.stored;
    }
    EXPECT_EQ(platform::shellLinkTarget(sandbox.writeFile("b.lnk", "not a link").string()), "");
    EXPECT_EQ(platform::shellLinkTarget((sandbox.root() / "missing.lnk").string()), "");
}

TEST(Shortcuts, ExecValuesSplitByTheDesktopEntryRules) {
    using Args = std::vector<std::string>;
    const struct {
        std::string exec;
        std::optional<Args> args;
    } cases[] = {
        {"/usr/bin/evil --quiet %U", Args{"/usr/bin/evil", "--quiet", "%U"}},
        {"\"/opt/my app/evil\"  -x", Args{"/opt/my app/evil", "-x"}},
        {R"("/opt/a\"b\\c\$d" 100%%)", Args{"/opt/a\"b\\c$d", "100%"}},
        {"\"\" x", Args{"", "x"}},
        {"\"/opt/unterminated", std::nullopt},
        {R"("/opt/\q")", std::nullopt},
        {"", Args{}},
    };
    // Field codes such as %U stay, repeated blanks separate once, escaped quote, backslash and
    // dollar are unescaped inside quotes, %% gives %, "" is an empty argument, and an unterminated
    // quote or unknown escape gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(platform::splitExecValue(c.exec), c.args) << c.exec;
}

TEST(Shortcuts, DesktopEntryProgramComesFromTheEntryGroupsExecKey) {
    Sandbox sandbox;
    const auto bin = sandbox.writeFile("bin/evil", "#!/bin/sh\n");
    // The localized Exec[de] key is ignored; the program is the first argument of Exec.
    const std::string entry =
        "[Desktop Entry]\nType=Application\nExec[de]=/other\nExec=\"" + bin.string() + "\" --hidden\n";
    EXPECT_EQ(platform::desktopEntryProgram(sandbox.writeFile("a.desktop", entry).string()), bin.string());
    // Escapes of the file format come before the Exec rules.
    const auto spaced = sandbox.writeFile("my bin/evil", "");
    // Here \s stands for the blank in "my bin".
    const std::string escaped = "[Desktop Entry]\nExec=\"" + sandbox.root().string() + "/my\\sbin/evil\"\n";
    EXPECT_EQ(platform::desktopEntryProgram(sandbox.writeFile("b.desktop", escaped).string()), spaced.string());
    const std::string otherGroup = "[Desktop Action x]\nExec=/usr/bin/evil\n";
    // An Exec key outside the [Desktop Entry] group gives no program.
    EXPECT_EQ(platform::desktopEntryProgram(sandbox.writeFile("c.desktop", otherGroup).string()), "");
}

}  // namespace
