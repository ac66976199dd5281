#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/sandbox.h"

namespace {

using platform::SpecialFolder;
using testing_support::Sandbox;

TEST(SpecialFolders, MapOntoTheSandboxAndExistOnlyWhenPresent) {
    Sandbox sandbox;
    struct Case {
        SpecialFolder folder;
        const char* relative;
    } cases[] = {
        {SpecialFolder::RecycleBin, "home/.local/share/Trash/files"},
        {SpecialFolder::StartMenu, "home/.local/share/applications"},
        {SpecialFolder::CommonStartMenu, "system/usr/share/applications"},
        {SpecialFolder::Fonts, "system/usr/share/fonts"},
        {SpecialFolder::System, "system/usr/bin"},
        {SpecialFolder::ProgramFiles, "system/opt"},
        {SpecialFolder::Startup, "home/.config/autostart"},
        {SpecialFolder::CommonStartup, "system/etc/xdg/autostart"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::specialFolderPath(c.folder), "") << c.relative;
        sandbox.dir(c.relative);
        EXPECT_EQ(platform::specialFolderPath(c.folder), (sandbox.root() / c.relative).string());
    }
}

TEST(SpecialFolders, AppDataIsCreatedOnDemand) {
    Sandbox sandbox;
    const auto expected = sandbox.root() / "home/.local/share";
    EXPECT_EQ(platform::specialFolderPath(SpecialFolder::AppData), expected.string());
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(SpecialFolders, RootsIgnoreTheEnvironmentUnderTheSandbox) {
    Sandbox sandbox;
    ScopedVariable runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime");
    ScopedVariable data("XDG_DATA_HOME", "/nonexistent-data");
    EXPECT_EQ(platform::runtimeFolder(), (sandbox.root() / "run").string());
    EXPECT_EQ(platform::dataHomeFolder(), (sandbox.root() / "home/.local/share").string());
    EXPECT_EQ(platform::registryFolder(true), (sandbox.root() / "registry").string());
    EXPECT_EQ(platform::registryFolder(false), (sandbox.root() / "registry").string());
}

TEST(SpecialFolders, TheRuntimeFolderIsCreatedPrivateAndRefusedWhenNotOurs) {
    namespace fs = std::filesystem;
    Sandbox sandbox;
    const fs::path run = sandbox.root() / "run";
    const auto makeFolder = [&](fs::perms perms) {
        fs::create_directory(run);
        fs::permissions(run, perms);
    };
    const struct {
        const char* what;
        std::function<void()> prepare;
        bool usable;
        bool needsRoot = false;  // to give a folder away
    } cases[] = {
        {"missing", [] {}, true},
        {"private", [&] { makeFolder(fs::perms::owner_all); }, true},
        {"open to the group", [&] { makeFolder(fs::perms::owner_all | fs::perms::group_exec); }, false},
        {"open to all", [&] { makeFolder(fs::perms::all); }, false},
        {"a link to a private folder",
         [&] {
             fs::create_directory(sandbox.root() / "real");
             fs::permissions(sandbox.root() / "real", fs::perms::owner_all);
             fs::create_directory_symlink(sandbox.root() / "real", run);
         },
         false},
        {"a file", [&] { sandbox.writeFile("run", ""); }, false},
        {"another user's",
         [&] {
             makeFolder(fs::perms::owner_all);
             ASSERT_EQ(chown(run.c_str(), getuid() + 1, getgid()), 0);
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        fs::remove(run);
        c.prepare();
        const std::string folder = platform::runtimeFolder();
        if (!c.usable) {
            EXPECT_EQ(folder, "");
            continue;
        }
        EXPECT_EQ(folder, run.string());
        struct stat st {};
        ASSERT_EQ(lstat(run.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

}  // namespace
