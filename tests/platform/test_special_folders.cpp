/*
 * Checks, inside a Sandbox, where the special folders of platform resolve. The mapped folders
 * answer an empty string until the sandbox creates them. The application-data folder is made on
 * demand. The runtime, data-home and registry roots follow the sandbox rather than the XDG
 * variables. The last test puts the runtime folder through a table of prepared states (missing,
 * too open, a link, a file, another user's, every name taken, the per-session folder present),
 * then checks which candidate name wins and that the result is a real directory of mode 0700.
 * ScopedVariable puts back each environment variable it changes.
 */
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
    // Each case is checked in this order: before sandbox.dir creates the folder the answer must be
    // empty, and after it the answer must be the sandbox root joined with the relative path. With
    // the steps swapped, absence would go untested. The relative string is streamed into the first
    // check so a failure names its case.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::specialFolderPath(c.folder), "") << c.relative;
        sandbox.dir(c.relative);
        EXPECT_EQ(platform::specialFolderPath(c.folder), (sandbox.root() / c.relative).string());
    }
}

// Unlike the mapped folders, AppData is not made beforehand: asking for it must both give the path
// under the sandbox and leave that directory behind.
TEST(SpecialFolders, AppDataIsCreatedOnDemand) {
    Sandbox sandbox;
    const auto expected = sandbox.root() / "home/.local/share";
    EXPECT_EQ(platform::specialFolderPath(SpecialFolder::AppData), expected.string());
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    // Keeps the earlier value, if there is one, before overwriting. A variable that was unset
    // leaves previous_ empty, so the destructor unsets it again instead of setting it to an empty
    // string.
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
    // Only the pointer is kept, so the caller's name must outlive this object; the string literals
    // used here do.
    const char* name_;
    std::optional<std::string> previous_;
};

// Both variables name paths that do not exist, yet the roots must still be the sandbox's, so the
// sandbox wins over XDG_RUNTIME_DIR and XDG_DATA_HOME. registryFolder gives the same folder for
// either flag.
TEST(SpecialFolders, RootsIgnoreTheEnvironmentUnderTheSandbox) {
    Sandbox sandbox;
    ScopedVariable runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime");
    ScopedVariable data("XDG_DATA_HOME", "/nonexistent-data");
    EXPECT_EQ(platform::runtimeFolder(), (sandbox.root() / "run").string());
    EXPECT_EQ(platform::dataHomeFolder(), (sandbox.root() / "home/.local/share").string());
    EXPECT_EQ(platform::registryFolder(true), (sandbox.root() / "registry").string());
    EXPECT_EQ(platform::registryFolder(false), (sandbox.root() / "registry").string());
}

TEST(SpecialFolders, TheRuntimeFolderIsTheUsersWhateverTheEnvironmentAndTheSessionSay) {
    namespace fs = std::filesystem;
    Sandbox sandbox;
    const fs::path run = sandbox.root() / "run";  // the user's first name
    const fs::path next = sandbox.root() / "run.1";  // the next one, for when the first is taken
    // The per-session folder, named by the effective user id under the sandbox's system tree; the
    // later cases put it in several states and expect it to be passed over each time.
    const fs::path session = sandbox.root() / ("system/run/user/" + std::to_string(geteuid()));
    // Permissions are set after creation, so the mode is exactly perms and not whatever the umask
    // leaves.
    const auto makeFolder = [&](const fs::path& folder, fs::perms perms) {
        fs::create_directories(folder);
        fs::permissions(folder, perms);
    };
    // XDG_RUNTIME_DIR names an existing sandbox folder for the whole test, so each expected answer
    // also shows the variable is not followed.
    ScopedVariable elsewhere("XDG_RUNTIME_DIR", sandbox.dirString("elsewhere").c_str());
    // First stands for run, Next for run.1, and None means runtimeFolder must answer an empty
    // string.
    enum class Found { First, Next, None };
    const struct {
        const char* what;
        std::function<void()> prepare;
        Found found;
        bool needsRoot = false;  // to give a folder away
    } cases[] = {
        {"missing", [] {}, Found::First},
        {"private", [&] { makeFolder(run, fs::perms::owner_all); }, Found::First},
        {"open to the group", [&] { makeFolder(run, fs::perms::owner_all | fs::perms::group_exec); }, Found::Next},
        {"open to all", [&] { makeFolder(run, fs::perms::all); }, Found::Next},
        {"a link to a private folder",
         [&] {
             makeFolder(sandbox.root() / "real", fs::perms::owner_all);
             fs::create_directory_symlink(sandbox.root() / "real", run);
         },
         Found::Next},
        {"a file", [&] { sandbox.writeFile("run", ""); }, Found::Next},
        {"another user's",
         [&] {
             makeFolder(run, fs::perms::owner_all);
             // Giving the folder to uid+1 needs root, so the case is marked needsRoot and is
             // skipped otherwise; an ASSERT inside the lambda only leaves the lambda.
             ASSERT_EQ(chown(run.c_str(), getuid() + 1, getgid()), 0);
         },
         Found::Next, true},
        {"the next name made before, the first one free again", [&] { makeFolder(next, fs::perms::owner_all); },
         Found::Next},
        {"every name taken", [&] { sandbox.takeRuntimeFolderNames(); }, Found::None},
        // The session's folder comes and goes with the user's log-ins: it is never used.
        {"the session's folder of this user", [&] { makeFolder(session, fs::perms::owner_all); }, Found::First},
        {"the session's folder readable by all",
         [&] { makeFolder(session, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec); },
         Found::First},
        {"the session's folder writable by the group",
         [&] { makeFolder(session, fs::perms::owner_all | fs::perms::group_all); }, Found::First},
        {"the session's folder a link",
         [&] {
             makeFolder(sandbox.root() / "real", fs::perms::owner_all);
             fs::create_directories(session.parent_path());
             fs::create_directory_symlink(sandbox.root() / "real", session);
         },
         Found::First},
        {"the session's folder another user's",
         [&] {
             makeFolder(session, fs::perms::owner_all);
             ASSERT_EQ(chown(session.c_str(), getuid() + 1, getgid()), 0);
         },
         Found::First, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that need root are skipped silently for other users, so such a run passes without
        // testing them.
        if (c.needsRoot && geteuid() != 0) continue;
        // Every case starts clean: all candidate names, the session folder and the link target are
        // removed first. Without this, a run.1 made by one case would decide the next case's
        // answer.
        for (const auto& path : platform::runtimeFolderNames()) fs::remove(path);
        for (const auto& path : {session, sandbox.root() / "real"}) fs::remove(path);
        // After prepare, only the listed state exists; in the case where run.1 was made earlier
        // and run is free, the existing run.1 must still be chosen.
        c.prepare();
        const std::string folder = platform::runtimeFolder();
        if (c.found == Found::None) {
            EXPECT_EQ(folder, "");
            continue;
        }
        EXPECT_EQ(folder, (c.found == Found::First ? run : next).string());
        struct stat st {};
        // lstat rather than stat, so a symbolic link shows as a link and fails S_ISDIR; the mask
        // 07777 keeps the setuid, setgid and sticky bits, which must all be clear.
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

}  // namespace
