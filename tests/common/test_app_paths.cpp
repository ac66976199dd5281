#include "common/app_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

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
