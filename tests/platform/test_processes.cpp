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
    for (const auto& p : listProcesses(systemProcessSource()))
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

    const auto processes = listProcesses(systemProcessSource());
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
    const auto self = findProcess(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->imagePath, fs::read_symlink("/proc/self/exe").string());

    const auto found = findProcess(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->imagePath, fs::canonical(sleep).string());

    EXPECT_TRUE(systemProcessSource().terminate(static_cast<std::uint32_t>(child)));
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

// A process list that exists only in the test.
class FakeSource : public ProcessSource {
public:
    struct Process {
        std::uint32_t id;
        std::optional<std::string> exe;
        std::vector<std::string> commandLine;
        std::string cwd, winePrefix;
    };
    std::vector<Process> processes;

    std::vector<std::uint32_t> ids() override {
        std::vector<std::uint32_t> ids;
        for (const auto& p : processes) ids.push_back(p.id);
        return ids;
    }
    std::optional<std::string> exe(std::uint32_t id) override { return find(id).exe; }
    std::vector<std::string> commandLine(std::uint32_t id) override { return find(id).commandLine; }
    std::string workingFolder(std::uint32_t id) override { return find(id).cwd; }
    std::string environmentVariable(std::uint32_t id, const std::string& name) override {
        return name == "WINEPREFIX" ? find(id).winePrefix : std::string();
    }
    bool terminate(std::uint32_t) override { return false; }

private:
    const Process& find(std::uint32_t id) {
        return *std::find_if(processes.begin(), processes.end(), [id](const auto& p) { return p.id == id; });
    }
};

TEST(Processes, WineProcessesGiveTheWindowsProgramTheyRun) {
    testing_support::Sandbox sandbox;
    const fs::path root = sandbox.root();
    // Drive links of a default prefix (~/.wine) and of a WINEPREFIX of its own.
    const auto app = sandbox.writeFile("drive_c/Program Files/App/App.exe", "MZ");
    const auto notepad = sandbox.writeFile("drive_c/windows/system32/notepad.exe", "MZ");
    const auto tool = sandbox.writeFile("other/drive_d/tool.exe", "MZ");
    const auto local = sandbox.writeFile("work/local.exe", "MZ");
    sandbox.dir("home/.wine/dosdevices");
    fs::create_directory_symlink(root / "drive_c", root / "home/.wine/dosdevices/c:");
    sandbox.dir("other/dosdevices");
    fs::create_directory_symlink(root / "other/drive_d", root / "other/dosdevices/d:");

    const std::string loader = "/usr/lib/wine/wine64-preloader";
    FakeSource source;
    auto add = [&source, &root](std::uint32_t id, std::optional<std::string> exe, std::vector<std::string> args,
                                std::string prefix = {}) {
        source.processes.push_back({id, std::move(exe), std::move(args), (root / "work").string(), std::move(prefix)});
    };
    add(10, "/usr/bin/native", {"native"});
    add(11, loader, {"C:\\program files\\APP\\app.exe", "/arg"});  // case as Windows ignores it
    add(12, "/usr/bin/wine", {"/usr/bin/wine", "notepad"});
    add(13, loader, {"D:\\tool.exe"}, (root / "other").string());
    add(14, loader, {"local.exe"});
    add(15, loader, {"C:\\missing.exe"});
    add(16, loader, {});
    add(17, std::nullopt, {});  // a kernel thread: not listed

    const auto processes = listProcesses(source);
    const std::vector<std::string> expected{"/usr/bin/native", app.string(), notepad.string(), tool.string(),
                                            local.string(), loader, loader};
    ASSERT_EQ(processes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(processes[i].imagePath, expected[i]) << i;
}

}  // namespace
