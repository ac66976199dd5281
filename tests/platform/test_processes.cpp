#include "platform/processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace platform;

std::optional<ProcessInfo> findProcess(std::uint32_t id) {
    for (const auto& p : enumerateProcesses())
        if (p.id == id) return p;
    return std::nullopt;
}

TEST(Processes, ListsAChildWithItsImageAndTerminatesIt) {
    const std::string sleep = searchPath("sleep");
    ASSERT_FALSE(sleep.empty());
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, sleep.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto processes = enumerateProcesses();
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
    const auto self = findProcess(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->imagePath, fs::read_symlink("/proc/self/exe").string());

    const auto found = findProcess(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->imagePath, fs::canonical(sleep).string());

    EXPECT_TRUE(terminateProcess(static_cast<std::uint32_t>(child)));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(findProcess(static_cast<std::uint32_t>(child)));
}

// Sets the working folder and PATH for the life of the object.
class ScopedSearchPlaces {
public:
    ScopedSearchPlaces(const fs::path& cwd, const std::string& path)
        : cwd_(fs::current_path()), path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        fs::current_path(cwd);
        setenv("PATH", path.c_str(), 1);
    }
    ~ScopedSearchPlaces() {
        fs::current_path(cwd_);
        setenv("PATH", path_.c_str(), 1);
    }

private:
    fs::path cwd_;
    std::string path_;
};

TEST(Processes, SearchPathLooksInTheCurrentFolderThenPath) {
    testing_support::Sandbox sandbox;
    const fs::path root = sandbox.root();
    sandbox.writeFile("work/here.exe", "");
    sandbox.writeFile("work/sub/deep.exe", "");
    sandbox.writeFile("bin1/onpath.exe", "");
    sandbox.writeFile("bin2/onpath.exe", "");
    sandbox.writeFile("bin2/here.exe", "");
    sandbox.dir("bin2/folder.exe");
    ScopedSearchPlaces places(root / "work", ":" + (root / "bin1").string() + ":" + (root / "bin2").string());

    struct Case {
        std::string name, expected;
    } cases[] = {
        {"here.exe", (root / "work/here.exe").string()},  // the current folder comes first
        {"onpath.exe", (root / "bin1/onpath.exe").string()},
        {"sub/deep.exe", (root / "work/sub/deep.exe").string()},
        {"./sub/../here.exe", (root / "work/here.exe").string()},
        {(root / "bin2/here.exe").string(), (root / "bin2/here.exe").string()},
        {"deep.exe", ""},
        {"folder.exe", ""},  // a folder is no file
        {(root / "none.exe").string(), ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(searchPath(c.name), c.expected) << c.name;
}

}  // namespace
