#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/special_folders.h"
#include "platform/window_messages.h"
#include "tests/support/sandbox.h"

namespace {

using platform::NamedMutex;

// Whether a mutex of that name, made in a second process, finds it held.
bool heldElsewhere(const std::string& name) {
    const pid_t child = fork();
    if (child == 0) _exit(NamedMutex(name).alreadyExists() ? 1 : 0);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(NamedMutex, SecondHolderSeesItExistsUntilReleased) {
    testing_support::Sandbox sandbox;
    for (const std::string name : {"thenorvask6", "ostrivel!", "with/slash"}) {
        EXPECT_FALSE(heldElsewhere(name)) << name;
        {
            const NamedMutex mutex(name);
            EXPECT_FALSE(mutex.alreadyExists()) << name;
            EXPECT_TRUE(heldElsewhere(name)) << name;
            EXPECT_FALSE(heldElsewhere(name + "-other")) << name;
        }
        EXPECT_FALSE(heldElsewhere(name)) << name;
    }
}

TEST(NamedMutex, ALockThatCannotBeTakenSaysWhy) {
    namespace fs = std::filesystem;
    testing_support::Sandbox sandbox;
    const fs::path run = sandbox.root() / "run";
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"no private runtime folder", [&] { sandbox.takeRuntimeFolderNames(); },
         "cannot take the lock thenorvask6: this user has no private runtime folder (" + run.string() + " to " +
             run.string() + ".15 are taken or cannot be made)"},
        {"the lock file a folder",
         [&] {
             sandbox.writeFile("run/thenorvask6.mutex/x", "");
             fs::permissions(run, fs::perms::owner_all);
         },
         "cannot take the lock " + (run / "thenorvask6.mutex").string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        for (const auto& name : platform::runtimeFolderNames()) fs::remove_all(name);
        c.prepare();
        const NamedMutex mutex("thenorvask6");
        EXPECT_FALSE(mutex.held()) << c.what;
        EXPECT_FALSE(mutex.alreadyExists()) << c.what;
        EXPECT_EQ(mutex.error(), c.error);
    }
}

TEST(NamedMutex, NamesRespectCase) {
    testing_support::Sandbox sandbox;
    const NamedMutex mutex("Thenorvask6");
    EXPECT_FALSE(heldElsewhere("thenorvask6"));
}

}  // namespace
