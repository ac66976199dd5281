/*
 * Checks the process layer in platform/processes.h against real children and against a made-up
 * process list. The live tests start children through posix_spawn or a registered helper, poll the
 * system source with waitUntil until the kernel shows the wanted state, then compare exe,
 * identity, imageFile and mappedFile with what stat and /proc report. Each child is killed and
 * reaped before its test ends. ScopedSearchPlaces changes the working folder and PATH for the
 * searchPath cases and puts them back afterwards. FakeSource feeds listProcesses fixed ids,
 * images, command lines and WINEPREFIX values, so the Wine resolution rules are checked without
 * Wine.
 */
#include "platform/processes.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/sandbox.h"

// The test's own environment, passed to both spawned children so that PATH and the rest carry
// over.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Takes a fresh listing from the system source on each call, so a child that has been reaped no
// longer shows; gives nullopt when the id is absent.
std::optional<ProcessInfo> findProcess(std::uint32_t id) {
    for (const auto& p : listProcesses(systemProcessSource()))
        if (p.id == id) return p;
    return std::nullopt;
}

TEST(Processes, ListsAChildWithItsImageAndTerminatesIt) {
    // sleep is found through the test's own PATH; an empty result means it was not found and the
    // test cannot run.
    const std::string sleep = searchPath("sleep");
    ASSERT_FALSE(sleep.empty());
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, sleep.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto processes = listProcesses(systemProcessSource());
    // The listing must come back ordered by ascending id.
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
    const auto self = findProcess(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(self);
    // This process's image is compared with the kernel's link target, not with argv[0].
    EXPECT_EQ(self->imagePath, fs::read_symlink("/proc/self/exe").string());

    const auto found = findProcess(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(found);
    // The expected path is sleep's canonical path, with any links along the way resolved.
    EXPECT_EQ(found->imagePath, fs::canonical(sleep).string());

    // The status check below shows terminate must end the child with SIGKILL; waitpid then reaps
    // it so the id is gone before the last lookup.
    EXPECT_TRUE(systemProcessSource().terminate(static_cast<std::uint32_t>(child)));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(findProcess(static_cast<std::uint32_t>(child)));
}

// A child of the test: "sh -c SCRIPT" with its standard input from a pipe.
class ScriptChild {
public:
    // The child's standard input is the pipe's read end and the write end is closed in the child,
    // so only input_ can feed it and a script that reads blocks until go(). If pipe fails, pid_
    // and input_ stay -1; if the spawn fails, pid_ is reset to -1 so the destructor kills nothing.
    explicit ScriptChild(const std::string& shell, const std::string& script) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        // posix_spawn takes non-const char pointers, so the arguments are copied into strings that
        // live until the call returns.
        std::string arg0 = "sh", arg1 = "-c", arg2 = script;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        if (posix_spawn(&pid_, shell.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copy of the read end and keeps only the write end.
        close(fds[0]);
        input_ = fds[1];
    }
    // Closing the write end first gives a waiting read end-of-file; the child is then killed and
    // reaped so no zombie outlives the test.
    ~ScriptChild() {
        close(input_);
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ScriptChild(const ScriptChild&) = delete;
    ScriptChild& operator=(const ScriptChild&) = delete;
    std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
    // Writes one newline, which ends the script's read; the (void)! discards write's result.
    void go() const { (void)!write(input_, "\n", 1); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// Polls every 5 ms up to 400 times, about two seconds, and checks once more at the end so a state
// reached during the last sleep still counts.
bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        usleep(5000);
    }
    return done();
}

TEST(Processes, AnExecOrADeletedImageChangesTheIdentityAndTheImageStaysReadable) {
    testing_support::Sandbox sandbox;
    const std::string sleep = searchPath("sleep"), shell = searchPath("sh");
    ASSERT_FALSE(sleep.empty());
    // The copy gives the child an image file that the test may delete.
    const std::string copy = (sandbox.root() / "sleeper").string();
    fs::copy_file(sleep, copy);
    const std::string content = testing_support::readFile(copy);
    // The shell waits on read before exec, so the identity can be taken once while it is sh and
    // once after it becomes the copy.
    ScriptChild child(shell, "read line; exec '" + copy + "' 30");
    auto& source = systemProcessSource();
    // The expected image is sh's canonical path, since sh may be reached through a link.
    ASSERT_TRUE(waitUntil([&] { return source.exe(child.id()) == fs::canonical(shell).string(); }));
    const auto before = source.identity(child.id());
    ASSERT_TRUE(before);
    EXPECT_NE(before->startTime, 0u);

    // After the newline the same process execs the copy: its start time must stay and its image's
    // inode must change.
    child.go();
    ASSERT_TRUE(waitUntil([&] { return source.exe(child.id()) == copy; }));
    const auto after = source.identity(child.id());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->startTime, before->startTime);
    EXPECT_NE(after->inode, before->inode);

    // Deleting the copy must change neither exe nor identity, and the image must still read back
    // byte for byte as the content taken before.
    fs::remove(copy);
    EXPECT_EQ(source.exe(child.id()), copy);  // without the kernel's deletion mark
    EXPECT_EQ(source.identity(child.id()), after);
    EXPECT_EQ(testing_support::readFile(source.imageFile(child.id())), content);
    // An id taken to match no process gives no identity.
    EXPECT_FALSE(source.identity(0x7FFFFFF0));
}

// A helper whose main thread ends while another thread runs on (the system
// call ends only the calling thread; nothing is unwound).
int MainThreadEnds(const std::vector<std::string>&) {
    // Detached so the thread outlives the main thread and keeps the process alive for 30 seconds.
    std::thread([] { ::sleep(30); }).detach();
    ::syscall(SYS_exit, 0);
    // Never reached, since SYS_exit does not return.
    return 0;
}
// Registration runs during static initialisation, before any test, so the name is known when
// HelperProcess starts it.
const bool kMainThreadEndsRegistered = testing_support::RegisterHelper("main-thread-ends", MainThreadEnds);

TEST(Processes, AProcessWhoseMainThreadEndedIsReadThroughAThreadThatRuns) {
    testing_support::HelperProcess helper("main-thread-ends", {});
    const auto id = static_cast<std::uint32_t>(helper.id());
    const std::string ownLink = "/proc/" + std::to_string(id) + "/exe";
    // Ready once the process's own exe link can no longer be followed while its /proc folder still
    // exists, that is, when the main thread is gone but the process is not.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(ownLink) && fs::exists("/proc/" + std::to_string(id)); }));
    auto& source = systemProcessSource();
    // The helper runs this same test program, so the expected image is this process's own.
    const fs::path image = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(source.exe(id), image.string());
    // imageFile's result is checked by the inode it leads to, not by its text.
    struct stat expected {}, read {};
    ASSERT_EQ(::stat(image.c_str(), &expected), 0);
    const auto identity = source.identity(id);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->inode, expected.st_ino);
    ASSERT_EQ(::stat(source.imageFile(id).c_str(), &read), 0);
    EXPECT_EQ(read.st_ino, expected.st_ino);
    // Root follows what a process maps; this process maps its own program.
    if (::geteuid() == 0) {
        ASSERT_EQ(::stat(source.mappedFile(static_cast<std::uint32_t>(getpid()), image.string()).c_str(), &read), 0);
        EXPECT_EQ(read.st_ino, expected.st_ino);
    }
    // A path this process has not mapped gives an empty string, for root and for others alike.
    EXPECT_EQ(source.mappedFile(static_cast<std::uint32_t>(getpid()), "/nothing/mapped"), "");
}

// Sets the working folder and PATH for the life of the object.
class ScopedSearchPlaces {
public:
    // PATH is saved before being replaced; an unset PATH is saved as empty and comes back set but
    // empty.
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
    // PATH begins with an empty entry, then bin1 ahead of bin2, so bin1 wins for onpath.exe.
    ScopedSearchPlaces places(root / "work", ":" + (root / "bin1").string() + ":" + (root / "bin2").string());

    // Names with a slash resolve from the working folder and come back normalised; bare names are
    // looked up in the working folder, then along PATH, without going into subfolders; folders,
    // missing files and the empty name give an empty string.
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
    // One made-up process; an empty exe marks a process without an image, such as the kernel
    // thread below, which the listing leaves out.
    struct Process {
        std::uint32_t id;
        std::optional<std::string> exe;
        std::vector<std::string> commandLine;
        std::string cwd, winePrefix;
    };
    std::vector<Process> processes;

    // Ids come back in insertion order.
    std::vector<std::uint32_t> ids() override {
        std::vector<std::uint32_t> ids;
        for (const auto& p : processes) ids.push_back(p.id);
        return ids;
    }
    std::optional<std::string> exe(std::uint32_t id) override { return find(id).exe; }
    std::vector<std::string> commandLine(std::uint32_t id) override { return find(id).commandLine; }
    std::string workingFolder(std::uint32_t id) override { return find(id).cwd; }
    // Only WINEPREFIX is known and any other variable reads as empty; the expectations below show
    // an empty prefix falls back to the default ~/.wine.
    std::string environmentVariable(std::uint32_t id, const std::string& name) override {
        return name == "WINEPREFIX" ? find(id).winePrefix : std::string();
    }
    // The fake cannot end anything, so it always reports failure.
    bool terminate(std::uint32_t) override { return false; }

private:
    // Requires id to be one of processes; there is no not-found result.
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
    // The c: link lives under home/.wine, which the results show is taken as the default prefix.
    fs::create_directory_symlink(root / "drive_c", root / "home/.wine/dosdevices/c:");
    sandbox.dir("other/dosdevices");
    fs::create_directory_symlink(root / "other/drive_d", root / "other/dosdevices/d:");

    // The loader's own path is the image reported whenever the Windows program cannot be resolved.
    const std::string loader = "/usr/lib/wine/wine64-preloader";
    FakeSource source;
    auto add = [&source, &root](std::uint32_t id, std::optional<std::string> exe, std::vector<std::string> args,
                                std::string prefix = {}) {
        // Every process runs in root/work, so relative Windows names resolve there.
        source.processes.push_back({id, std::move(exe), std::move(args), (root / "work").string(), std::move(prefix)});
    };
    add(10, "/usr/bin/native", {"native"});
    add(11, loader, {"C:\\program files\\APP\\app.exe", "/arg"});  // case as Windows ignores it
    // wine started with a bare program name is found in C:\windows\system32 of the default prefix.
    add(12, "/usr/bin/wine", {"/usr/bin/wine", "notepad"});
    add(13, loader, {"D:\\tool.exe"}, (root / "other").string());
    add(14, loader, {"local.exe"});
    add(15, loader, {"C:\\missing.exe"});
    add(16, loader, {});
    add(17, std::nullopt, {});  // a kernel thread: not listed
    std::string parts;
    // Each "Qz/../" is 6 characters, so parts is 126000 characters; its first 600 are 100 pairs
    // that cancel lexically for process 18.
    for (int i = 0; i < 21000; ++i) parts += "Qz/../";
    add(18, loader, {"C:\\" + parts.substr(0, 600) + "Program Files\\app\\..\\App\\app.exe"});  // ".." lexically
    add(19, loader, {parts + "local.exe"});  // longer than any path: not searched
    sandbox.writeFile("home/.wine/dosdevices/outside.exe", "MZ");
    // The planted outside.exe beside the c: link would be reached only if ".." climbed out of
    // drive_c.
    add(20, loader, {"C:\\..\\outside.exe"});  // ".." stops at the drive's root

    // Expected images follow id order: 17 is dropped, the unresolved 15, 16, 19 and 20 keep the
    // loader path, and 11 and 18 find App.exe despite case and "..".
    const auto processes = listProcesses(source);
    const std::vector<std::string> expected{"/usr/bin/native", app.string(), notepad.string(), tool.string(),
                                            local.string(), loader, loader, app.string(), loader, loader};
    ASSERT_EQ(processes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(processes[i].imagePath, expected[i]) << i;
}

}  // namespace
