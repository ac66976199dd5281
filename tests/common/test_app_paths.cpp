/*
 * Tests where the application keeps its files. They check that the application folder holds the
 * running program, and how the user data folder is made and how its failures are reported. A user
 * who cannot write the install folder has written files and settings kept in the data folder;
 * there the copy's update stamp is reconciled with the install's, and a copy cut short by a full
 * disk is cleaned up. The last tests cover seeding the whitelist from a template. ReadOnlyInstall
 * runs its checks through RunAsOtherUser, where each nonzero return code names the step that
 * failed.
 */
#include "common/app_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/settings.h"
#include "tests/support/other_user.h"
#include "tests/support/sandbox.h"
#include "tests/support/small_file_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::Sandbox;

TEST(AppPaths, AppFolderHoldsTheRunningProgram) {
    const std::string folder = common::GetAppFolder();
    ASSERT_TRUE(folder.starts_with("/") && folder.ends_with("/")) << folder;
    // program_invocation_short_name is the GNU global holding the program's bare name, and
    // /proc/self/exe is the running executable, so the folder plus that name must be the same
    // file.
    EXPECT_TRUE(fs::equivalent(folder + program_invocation_short_name, "/proc/self/exe")) << folder;
}

TEST(AppPaths, UserDataFolderLiesInTheDataHomeOrItsFailureNamesTheFolderAndTheReason) {
    Sandbox sandbox;
    const fs::path home = sandbox.root() / "home";
    const std::string folder = (home / ".local/share/thenorvask/").string();
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string reason;  // empty: the folder is made
    } cases[] = {
        {"a home", [] {}, ""},
        {"no home", [&] { fs::remove_all(home); }, "the home folder " + home.string() + ": No such file or directory"},
        {"a home that is a file",
         [&] {
             fs::remove(home);
             sandbox.writeFile("home", "");
         },
         "the home folder " + home.string() + " is not a folder"},
        {"a data home that cannot be made", [&] { sandbox.writeFile("home/.local", ""); },
         "cannot make " + (home / ".local/share").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh, empty home so that one case's changes cannot leak into
        // the next.
        fs::remove_all(home);
        fs::create_directory(home);
        c.prepare();
        if (c.reason.empty()) {
            EXPECT_EQ(common::GetUserDataFolder(), folder);
            EXPECT_TRUE(fs::is_directory(folder));
            continue;
        }
        // Only DataFolderError counts as the expected failure; another exception type fails the
        // test, and a normal return is reported as "no error".
        try {
            common::GetUserDataFolder();
            ADD_FAILURE() << "no error";
        } catch (const common::DataFolderError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot use the data folder " + folder + ": " + c.reason);
        }
        // A failed call leaves nothing behind: no folder of that name at the sandbox root and no
        // data folder.
        EXPECT_FALSE(fs::exists(sandbox.root() / "thenorvask"));
        EXPECT_FALSE(fs::exists(folder));
    }
}

// An application folder that the other user cannot write, with that user's data folder.
struct ReadOnlyInstall : ::testing::Test {
    // Locks the application folder once its files are written.
    void lock() const {
        fs::create_directories(user);
        // The other user is given access to the sandbox root and the data folder (with true) and
        // to the application folder (with false) before the modes are narrowed.
        testing_support::OpenToOtherUser(sandbox.root(), user, true);
        testing_support::OpenToOtherUser(sandbox.root(), app, false);
        // Mode 0515 (owner r-x, group --x, others r-x): nobody has write permission on the
        // application folder.
        fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    Sandbox sandbox;
    const std::string app = sandbox.dirString("app");
    // Computed in the test's own process when the fixture is built, before lock(), and used as the
    // folder that the other user's calls are expected to return.
    const std::string user = common::GetUserDataFolder();
};

TEST_F(ReadOnlyInstall, AFolderThisUserCannotWriteHasItsWrittenFilesInTheUserDataFolder) {
    sandbox.writeFile("app/norvask.ini", "[main]\r\nsounds=0\r\n");
    // Only as root, and before lock(), the file is expected where it lies in the application
    // folder.
    if (::geteuid() == 0) {
        EXPECT_EQ(common::UserAppFile(app, "norvask.ini"), app + "norvask.ini");
    }
    lock();
    // Return codes 1 to 4 each name the first check that failed inside the other user's run.
    const int result = testing_support::RunAsOtherUser([&] {
        if (common::FolderWritable(app) || common::WritableAppFolder(app) != user) return 1;
        if (common::UserAppFile(app, "norvask.ini") != user + "norvask.ini") return 2;
        common::Settings settings(app);
        // The application file says sounds=0, so a true value would mean the user copy did not
        // start from it.
        if (settings.sounds()) return 3;  // the copy starts as the application folder's file
        settings.setTs(42);
        return common::Settings(app).ts() == 42 ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
    // The install's file is unchanged; ts=42 went to the user copy only.
    EXPECT_EQ(readFile(app + "norvask.ini"), "[main]\r\nsounds=0\r\n");
    EXPECT_NE(readFile(user + "norvask.ini").find("ts=42"), std::string::npos);
}

TEST_F(ReadOnlyInstall, TheUserCopyTakesTheInstallsUpdateStampWhenNewer) {
    // The install file is stamped kInstall; each case gives the copy its own stamp or none. The
    // expected value is the later stamp, or the install's when the copy has none: 1799740800 is
    // kInstall minus 3 days and loses, 1800086400 is kInstall plus 1 day and wins.
    constexpr std::int64_t kInstall = 1'800'000'000, kDay = 86'400;
    sandbox.writeFile("app/norvask.ini", "[main]\r\nsounds=1\r\nts=" + std::to_string(kInstall) + "\r\n");
    lock();
    struct Case {
        const char* copyTs;
        std::int64_t expected;
    } const cases[] = {
        {"ts=1799740800", kInstall},         // the copy three days older
        {"ts=1800086400", kInstall + kDay},  // the copy newer
        {"", kInstall},                      // the copy never stamped
    };
    for (const auto& c : cases) {
        // Each case rewrites the copy with sounds=0; the install has sounds=1, so sounds() staying
        // false shows that only the stamp was taken over.
        std::ofstream(user + "norvask.ini") << "[main]\r\nsounds=0\r\n" << c.copyTs;
        const int result = testing_support::RunAsOtherUser([&] {
            const common::Settings settings(app);
            if (settings.sounds()) return 1;  // the other settings stay the user's
            return settings.ts() == c.expected ? 0 : 2;
        });
        EXPECT_EQ(result, 0) << c.copyTs;
    }
}

TEST_F(ReadOnlyInstall, ACopyCutShortByAFullDiskIsNotLeftAndIsTakenAgainOnceThereIsRoom) {
    SKIP_WITHOUT_SMALL_FILE_SYSTEM();
    sandbox.writeFile("app/norvask.ini", "[main]\r\nsounds=0\r\n");
    sandbox.writeFile("app/whitelist.abs", "template rows");
    // A 64 KiB (64 << 10 bytes) file system is placed on the user data folder so that it can be
    // filled.
    testing_support::SmallFileSystem small(user, 64 << 10);
    lock();
    const struct {
        const char* name;
        std::function<void()> copy;
    } cases[] = {
        {"norvask.ini", [&] { common::UserAppFile(app, "norvask.ini"); }},
        {"whitelist.abs", [&] { common::SeedUserWhitelist(user + "whitelist.abs", app + "whitelist.abs"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = [&] {
            return testing_support::RunAsOtherUser([&] {
                c.copy();
                return 0;
            });
        };
        small.Fill();
        // With the disk full the copy still returns 0: the run must not fail however the copy
        // ends.
        EXPECT_EQ(copy(), 0);
        // No entry whose name starts with the file's name may remain, which also covers a partly
        // written temporary file.
        for (const auto& entry : fs::directory_iterator(user))  // neither the file nor a part of it
            EXPECT_FALSE(entry.path().filename().string().starts_with(c.name)) << entry.path();
        small.Free();
        // Once there is room, the same call must make a full copy, equal byte for byte to the
        // template.
        EXPECT_EQ(copy(), 0);
        EXPECT_EQ(readFile(user + c.name), readFile(app + c.name));
    }
}

struct SeedFixture : ::testing::Test {
    Sandbox sandbox;
    // Members are built in order, so the sandbox exists before the template is written into it.
    std::string templatePath = sandbox.writeFile("app/whitelist.abs", "template").string();
    std::string live = (sandbox.root() / "data/thenorvask/whitelist.abs").string();
};

TEST_F(SeedFixture, CreatesTheFolderAndCopiesTheTemplate) {
    fs::create_directories(sandbox.root() / "data");
    common::SeedUserWhitelist(live, templatePath);
    EXPECT_EQ(readFile(live), "template");
}

TEST_F(SeedFixture, NeverOverwritesTheLiveFile) {
    sandbox.writeFile("data/thenorvask/whitelist.abs", "live rows");
    common::SeedUserWhitelist(live, templatePath);
    EXPECT_EQ(readFile(live), "live rows");
}

TEST_F(SeedFixture, CreatesOneFolderLevelOnly) {
    // Only the last folder level is created: with "data" missing the call makes nothing.
    common::SeedUserWhitelist(live, templatePath);  // "data" itself is missing
    EXPECT_FALSE(fs::exists(sandbox.root() / "data"));
}

TEST_F(SeedFixture, MissingTemplateLeavesNoFile) {
    fs::create_directories(sandbox.root() / "data");
    common::SeedUserWhitelist(live, (sandbox.root() / "app/none.abs").string());
    // The folder is still made when the template is missing, but no empty or partial file is left.
    EXPECT_TRUE(fs::is_directory(sandbox.root() / "data/thenorvask"));
    EXPECT_FALSE(fs::exists(live));
}

}  // namespace
