#include "common/app_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/settings.h"
#include "tests/support/other_user.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::Sandbox;

TEST(AppPaths, AppFolderHoldsTheRunningProgram) {
    const std::string folder = common::GetAppFolder();
    ASSERT_TRUE(folder.starts_with("/") && folder.ends_with("/")) << folder;
    EXPECT_TRUE(fs::equivalent(folder + program_invocation_short_name, "/proc/self/exe")) << folder;
}

TEST(AppPaths, UserDataFolderLiesInTheSandboxesDataHome) {
    Sandbox sandbox;
    EXPECT_EQ(common::GetUserDataFolder(), (sandbox.root() / "home/.local/share/thenorvask/").string());
}

TEST(AppPaths, AFolderThisUserCannotWriteHasItsWrittenFilesInTheUserDataFolder) {
    Sandbox sandbox;
    const std::string app = sandbox.dirString("app");
    sandbox.writeFile("app/norvask.ini", "[main]\r\nsounds=0\r\n");
    if (::geteuid() == 0) {
        EXPECT_EQ(common::UserAppFile(app, "norvask.ini"), app + "norvask.ini");
    }
    const std::string user = common::GetUserDataFolder();
    fs::create_directories(user);
    testing_support::OpenToOtherUser(sandbox.root(), user, true);
    testing_support::OpenToOtherUser(sandbox.root(), app, false);
    fs::permissions(app, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const int result = testing_support::RunAsOtherUser([&] {
        if (common::FolderWritable(app) || common::WritableAppFolder(app) != user) return 1;
        if (common::UserAppFile(app, "norvask.ini") != user + "norvask.ini") return 2;
        common::Settings settings(app);
        if (settings.sounds()) return 3;  // the copy starts as the application folder's file
        settings.setTs(42);
        return common::Settings(app).ts() == 42 ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(app + "norvask.ini"), "[main]\r\nsounds=0\r\n");
    EXPECT_NE(readFile(user + "norvask.ini").find("ts=42"), std::string::npos);
}

struct SeedFixture : ::testing::Test {
    Sandbox sandbox;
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
    common::SeedUserWhitelist(live, templatePath);  // "data" itself is missing
    EXPECT_FALSE(fs::exists(sandbox.root() / "data"));
}

TEST_F(SeedFixture, MissingTemplateLeavesNoFile) {
    fs::create_directories(sandbox.root() / "data");
    common::SeedUserWhitelist(live, (sandbox.root() / "app/none.abs").string());
    EXPECT_TRUE(fs::is_directory(sandbox.root() / "data/thenorvask"));
    EXPECT_FALSE(fs::exists(live));
}

}  // namespace
