/*
 * Tests for the scanner's run-planning helpers: text for elapsed time, refusing out-of-date
 * databases, how command-line arguments pick a run kind and become absolute targets, which given
 * paths cannot be examined and why, the smart-scan folder list, and the process list. Each helper
 * is called directly with fixed inputs, so the tests share no state beyond a per-test sandbox
 * folder. The permission case repeats its check in a process run as another user.
 */
#include "scanner/core/scan_targets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/other_user.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using scanner::RunKind;

// Singular and plural word for each unit, in the order days, hours, minutes, seconds.
const scanner::TimeWords kWords{"day", "days", "hour", "hours", "minute", "minutes", "second", "seconds"};

// Zero parts are left out and milliseconds are dropped: 3725 s splits into 1 h, 2 min, 5 s, and 49
// h + 3 min + 999 ms gives 2 days, 1 hour, 3 minutes with no seconds part. Anything under a second
// yields an empty string, and a count of 1 takes the singular word.
TEST(FormatElapsed, WordsForEachPart) {
    const struct {
        std::chrono::milliseconds span;
        std::string text;
    } cases[] = {
        {999ms, ""},
        {1s, "1 second"},
        {61s, "1 minute, 1 second"},
        {3725s, "1 hour, 2 minutes, 5 seconds"},
        {2h, "2 hours"},
        {24h, "1 day"},
        {90000s, "1 day, 1 hour"},
        {49h + 3min + 999ms, "2 days, 1 hour, 3 minutes"},
    };
    for (const auto& c : cases) EXPECT_EQ(scanner::FormatElapsed(c.span, kWords), c.text) << c.span.count();
}

// A stamp is refused once it is two whole days (172 800 s) or more from now in either direction: 1
// day 23 h 59 min old is accepted, exactly 2 days is not. A stamp of 0 counts as never updated.
TEST(Freshness, TwoWholeDaysEitherWayRefuse) {
    const std::int64_t now = 1'700'000'000;
    const struct {
        std::int64_t ts;
        bool refused;
    } cases[] = {
        {0, true},                                   // never updated
        {now, false},
        {now - (86'400 + 23 * 3'600 + 59 * 60), false},  // 1 day 23 h 59 min old
        {now - 2 * 86'400, true},
        {now + 2 * 86'400, true},                    // in the future
        {now + 86'400, false},
        {INT64_MIN, true},                           // extreme stamps must not wrap
        {INT64_MAX, true},
    };
    for (const auto& c : cases) EXPECT_EQ(scanner::FreshnessRefuses(c.ts, now), c.refused) << c.ts;
}

// Only an exact, case-sensitive /update or /smart as the first argument picks those kinds;
// anything else, including no arguments, is a paths run, and what follows /update does not matter.
TEST(CommandLine, RunKindAndPathTargets) {
    const struct {
        std::vector<std::string> args;
        RunKind kind;
    } kinds[] = {
        {{"/update", "x"}, RunKind::Update},
        {{"/smart"}, RunKind::Smart},
        {{"/UPDATE"}, RunKind::Paths},
        {{"file", "/smart"}, RunKind::Paths},
        {{}, RunKind::Paths},
    };
    for (const auto& c : kinds) EXPECT_EQ(scanner::DecideRunKind(c.args), c.kind);

    // Relative arguments are joined to the working folder and tidied lexically: repeated slashes,
    // . parts and a trailing slash go, while .. stays as written and bytes that are not valid
    // UTF-8 pass through. An empty argument stays empty.
    const std::pair<std::string, std::string> targets[] = {
        {"file", "/work/file"},      {"/smart", "/smart"},   {"/abs/x.exe", "/abs/x.exe"},
        {"rel/y", "/work/rel/y"},    {"./sub", "/work/sub"}, {"sub/", "/work/sub"},
        {"../up", "/work/../up"},    {"//a/./b//", "/a/b"},  {".", "/work"},
        {"/", "/"},                  {"", ""},               {"bad\xff\xfe", "/work/bad\xff\xfe"},
        // Only the kernel knows where ".." after a link leads.
        {"lnk/../eicar.com", "/work/lnk/../eicar.com"},      {"/a/b/..", "/a/b/.."},
    };
    for (const auto& [arg, target] : targets)
        EXPECT_EQ(scanner::PathRunTargets({arg}, "/work"), std::vector<std::string>{target}) << arg;
    EXPECT_EQ(scanner::PathRunTargets({"rel"}, ""), std::vector<std::string>{"rel"});  // no working folder
}

// A given path the scan cannot examine is named with the reason; a folder
// it can list and a file it can read are not.
TEST(CommandLine, UnexaminedPathsAreNamedWithTheReason) {
    testing_support::Sandbox sandbox;
    const std::string root = sandbox.root().string();
    const std::string file = sandbox.writeFile("file", "x").string();
    const std::string folder = sandbox.dir("folder").string();
    const std::string closedFile = sandbox.writeFile("closed/file", "x").string();
    const std::string closedFolder = sandbox.dir("closed/folder").string();
    // With only the owner's write bit left, no user without extra rights can read the file or list
    // the folder.
    std::filesystem::permissions(closedFile, std::filesystem::perms::owner_write);
    std::filesystem::permissions(closedFolder, std::filesystem::perms::owner_write);
    testing_support::OpenToOtherUser(sandbox.root(), sandbox.root() / "closed", false);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    // A link to itself fails with ELOOP; a link to a missing name counts as not found, as does a
    // path below a regular file.
    std::filesystem::create_symlink("loop", root + "/loop");
    std::filesystem::create_symlink("nothing", root + "/dangling");
    // A 300-byte name is longer than Linux allows for one component, which gives ENAMETOOLONG.
    const std::string longName = root + "/" + std::string(300, 'n');
    const std::vector<scanner::UnexaminedPath> expected{
        {root + "/missing", "Not found: " + root + "/missing"},
        {root + "/dangling", "Not found: " + root + "/dangling"},
        {file + "/below", "Not found: " + file + "/below"},
        {root + "/loop", "Cannot examine: " + root + "/loop (Too many levels of symbolic links)"},
        {longName, "Cannot examine: " + longName + " (File name too long)"},
        {root + "/fifo", "Cannot examine: " + root + "/fifo (not a regular file)"},
    };
    // The readable file and folder must not appear in the result, which keeps the remaining paths
    // in the order given.
    std::vector<std::string> paths{file, folder};
    for (const auto& unexamined : expected) paths.push_back(unexamined.path);
    const auto found = scanner::UnexaminedPaths(paths);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].path, expected[i].path);
        EXPECT_EQ(found[i].logText, expected[i].logText);
    }
    // A user who may not read them: a folder it cannot list, a file it cannot read.
    const int result = testing_support::RunAsOtherUser([&] {
        // Returns 0 only if the other user gets exactly the two closed paths with Permission
        // denied and the readable file is left out.
        const auto closed = scanner::UnexaminedPaths({closedFile, closedFolder, file});
        return closed.size() == 2 && closed[0].logText == "Cannot examine: " + closedFile + " (Permission denied)" &&
                       closed[1].logText == "Cannot examine: " + closedFolder + " (Permission denied)"
                   ? 0
                   : 1;
    });
    EXPECT_EQ(result, 0);
}

TEST(SmartScanPlaces, ColumnsFallbacksAndEmptyEntries) {
    using platform::SpecialFolder;
    const auto resolver = [](bool withTrash) {
        return [withTrash](SpecialFolder folder) -> std::string {
            switch (folder) {
            case SpecialFolder::RecycleBin: return withTrash ? "/home/u/.local/share/Trash/files" : "";
            case SpecialFolder::StartMenu: return "/home/u/.local/share/applications";
            case SpecialFolder::Fonts: return "/usr/share/fonts";
            case SpecialFolder::AppData: return "/home/u/.local/share";
            case SpecialFolder::System: return "/usr/bin";
            default: return "";  // common Start menu and Program Files missing
            }
        };
    };
    // Unresolved folders stay as empty entries or come back as a bare /mirc, so each entry keeps
    // its place.
    EXPECT_EQ(scanner::SmartScanPlaces(false, resolver(true)),
              (std::vector<std::string>{"/home/u/.local/share/Trash/files", "/home/u/.local/share/applications", "",
                                        "/usr/share/fonts", "/mirc", "/mirc", "/home/u/.local/share", "/usr/bin"}));
    const std::string uid = std::to_string(getuid());
    // With the flag set and no trash resolved, /.Trash and /.Trash-<uid> stand in for it, and the
    // list ends without the second /mirc and the AppData folder.
    EXPECT_EQ(scanner::SmartScanPlaces(true, resolver(false)),
              (std::vector<std::string>{"/.Trash", "/.Trash-" + uid, "/home/u/.local/share/applications", "",
                                        "/usr/share/fonts", "/mirc", "/usr/bin"}));
}

TEST(ProcessList, SkipsLowIdsAndImagesNotFound) {
    testing_support::Sandbox sandbox;
    const auto a = sandbox.writeFile("bin/a", "a").string();
    const auto b = sandbox.writeFile("bin/b", "b").string();
    const std::vector<platform::ProcessInfo> processes{
        {1, a}, {8, a}, {9, a}, {10, ""}, {11, (sandbox.root() / "bin/missing").string()}, {12, b}, {13, a}};
    // Ids 1, 8 and 9 all name a, yet a appears once before b, so only some low ids are skipped. An
    // empty path and a missing file are dropped; a repeated image is kept each time.
    EXPECT_EQ(scanner::BuildProcessList(processes), (std::vector<std::string>{a, b, a}));
    EXPECT_EQ(scanner::ResolveProcessPath((sandbox.root() / "bin/none").string(), "fallback"), "fallback");
}

}  // namespace
