#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(NamedMutex, NamesRespectCase) {
    testing_support::Sandbox sandbox;
    const NamedMutex mutex("Thenorvask6");
    EXPECT_FALSE(heldElsewhere("thenorvask6"));
}

}  // namespace
