// The real program without a display, as cron, SSH, nohup and the shell
// start it: a command line runs unattended and ends by itself, prints its
// session log, and its exit code tells the result.
#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/exit_codes.h"
#include "platform/special_folders.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/desktopless_run.h"

namespace {

using testing_support::readFile;
constexpr std::int64_t kDay = 86'400;

class UnattendedRunTest : public testing_support::WindowTest {};

// Once the run has printed a finding, the signals, 8 ms apart.
std::function<void(QProcess&)> SignalsAfterAFinding(std::vector<int> numbers) {
    return [numbers](QProcess& run) {
        while (!run.peek(run.bytesAvailable()).contains("Infected") && run.waitForReadyRead(30000)) {
        }
        for (const int number : numbers) {
            ::kill(static_cast<pid_t>(run.processId()), number);
            ::usleep(8000);
        }
    };
}

// Once the run has saved its log at its end (it waits for its reader then).
void WaitForTheEnd(const std::string& logFile) {
    for (int i = 0; i < 3000 && readFile(logFile).find("Session ended.") == std::string::npos; ++i) ::usleep(20000);
}

// A reader of the run's stdout that takes 200 bytes every 50 ms from a
// small pipe, far slower than the run writes; once the run has saved its
// log at its end, a SIGTERM ends it at once.
struct SlowReader {
    SlowReader() {
        ::pipe2(fds, O_CLOEXEC);
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    }
    ~SlowReader() { ::close(fds[0]); }
    testing_support::RunShell shell(const std::string& logFile) {
        return {[this] { ::dup2(fds[1], STDOUT_FILENO); },
                [this, logFile](QProcess& run) {
                    ::close(fds[1]);
                    std::atomic<bool> stop = false;
                    std::thread reader([this, &stop] {
                        char buffer[200];
                        while (!stop && ::read(fds[0], buffer, sizeof buffer) > 0) ::usleep(50000);
                    });
                    WaitForTheEnd(logFile);
                    const auto signalled = std::chrono::steady_clock::now();
                    ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
                    run.waitForFinished(60000);
                    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
                    stop = true;
                    reader.join();
                }};
    }
    int fds[2];
};

// The real program without a display, as cron or SSH starts it: a command
// line runs unattended and ends by itself; its exit code tells the result.
TEST_F(UnattendedRunTest, WithoutADisplayACommandLineRunsUnattendedAndItsExitCodeTellsTheResult) {
    const std::filesystem::path program = appFolder + "norvask6";
    std::filesystem::copy_file(testing_support::appBuildDir() / "norvask6", program);
    const std::string bad = sandbox.dirString("scan/bad");
    malware("scan/bad/evil.com", "Evil");
    file("scan/clean/fine.txt");
    malware("wl/sub/evil.com", "Listed");
    createWhitelist({sandbox.dirString("wl/sub")});
    // A configured update server: a stale database is refused.
    sandbox.writeFile("app/secrets.ini", "[hosts]\r\nupdateserver=127.0.0.1:1\r\n");
    // "lnk/.." is the folder above where the link leads, not the working folder.
    sandbox.dir("scan/bad/sub");
    file("cwd/evil.com");
    std::filesystem::create_symlink(sandbox.root() / "scan/bad/sub", sandbox.root() / "cwd/lnk");
    std::filesystem::create_symlink("loop", sandbox.root() / "cwd/loop");
    // No X server serves this display: a dead SSH forward, sudo keeping DISPLAY.
    const QStringList deadDisplay{QStringLiteral("DISPLAY=:4711")};
    const QStringList offscreen{QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    // A window platform that cannot start (its plugin is missing).
    const QStringList noPlatform{QStringLiteral("QT_QPA_PLATFORM=nosuchplatform")};
    // A finding, then enough to read that the run is still going when signals come.
    for (int i = 0; i < 2000; ++i) std::filesystem::resize_file(file("long/" + std::to_string(i), ""), 1 << 20);
    const QStringList findingThenLong{QString::fromStdString(bad + "evil.com"), QString::fromStdString(sandbox.dirString("long"))};
    // More findings than a pipe holds.
    malware("findings/0", "Many");
    for (int i = 1; i < 1500; ++i) file("findings/" + std::to_string(i), "malware Many");
    int unreadPipe[2];
    ASSERT_EQ(::pipe2(unreadPipe, O_CLOEXEC), 0);
    const testing_support::RunShell closedDescriptors{[] {
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
    }, {}};
    const testing_support::RunShell stdoutUnread{[&] { ::dup2(unreadPipe[1], STDOUT_FILENO); }, {}};
    const testing_support::RunShell underNohup{[] { ::signal(SIGHUP, SIG_IGN); }, SignalsAfterAFinding({SIGHUP})};
    const testing_support::RunShell twoTerminations{{}, SignalsAfterAFinding({SIGTERM, SIGTERM})};
    // A pipe that its caller left non-blocking, read only once the run ends.
    const testing_support::RunShell nonBlockingStdout{
        [] { ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK); },
        [this](QProcess&) { WaitForTheEnd(logFile()); }};
    SlowReader slowReader;
    struct Case {
        const char* name;
        QStringList arguments;
        const char* folder;  // working folder, in the sandbox
        std::int64_t age;    // of the database, in days
        int exitCode;
        std::string shown;   // in the session log and on stdout or, for a plain start, on stderr
        QStringList variables = {};
        testing_support::RunShell shell = {};
        bool read = true;  // stdout is read
        std::string lastLine = "Session>Session ended.";
    };
    const Case cases[] = {
        {"plain start", {}, "", 0, common::kExitFailed, "norvask6: needs a desktop session"},
        {"plain start, dead display", {}, "", 0, common::kExitFailed,
         "norvask6: the display cannot be opened (DISPLAY=:4711 does not answer)", deadDisplay},
        {"dead display", {QString::fromStdString(bad)}, "", 0, common::kExitMalwareFound, "Dialog>T60: T62 T63",
         deadDisplay},
        {"offscreen platform, missing path", {QStringLiteral("/no/such/path")}, "", 0, common::kExitFailed,
         "Dialog>T60: Scan incomplete: 1 of the given paths could not be examined. Not found: /no/such/path",
         offscreen},
        {"file beyond a link's parent", {QStringLiteral("lnk/../evil.com")}, "cwd", 0, common::kExitMalwareFound,
         "Scan>" + sandbox.root().string() + "/cwd/lnk/../evil.com: " + Infected("Evil")},
        {"link loop", {QStringLiteral("loop")}, "cwd", 0, common::kExitFailed,
         "Scan>Cannot examine: " + sandbox.root().string() + "/cwd/loop (Too many levels of symbolic links)"},
        {"folder with malware", {QString::fromStdString(bad)}, "", 0, common::kExitMalwareFound,
         "Dialog>T60: T62 T63"},
        {"clean folder", {QString::fromStdString(sandbox.dirString("scan/clean"))}, "", 0, common::kExitSuccess,
         "Dialog>T60: T61"},
        {"file in the working folder", {QStringLiteral("evil.com")}, "scan/bad", 0, common::kExitMalwareFound,
         "Scan>" + bad + "evil.com: " + Infected("Evil")},
        {"whitelisted relative folder", {QStringLiteral("./sub")}, "wl", 0, common::kExitSuccess,
         "Scan>No malware detected."},
        {"missing path", {QStringLiteral("/no/such/path")}, "", 0, common::kExitFailed,
         "Scan>Not found: /no/such/path"},
        {"stale database", {QString::fromStdString(bad)}, "", 3, common::kExitFailed, "Dialog>T92: T93"},
        {"/smart", {QStringLiteral("/smart")}, "", 3, common::kExitSuccess, "Scan>No malware detected."},
        {"plain start, no window platform", {}, "", 0, common::kExitFailed,
         "norvask6: the window platform nosuchplatform cannot start", noPlatform},
        {"no window platform", {QString::fromStdString(bad)}, "", 0, common::kExitMalwareFound, "Dialog>T60: T62 T63",
         noPlatform},
        {"standard descriptors closed", {QString::fromStdString(bad)}, "", 0, common::kExitMalwareFound,
         "Dialog>T60: T62 T63", {}, closedDescriptors, false},
        {"stdout a pipe nobody reads", {QString::fromStdString(sandbox.dirString("findings"))}, "", 0,
         common::kExitMalwareFound, "Scan>Scan of 1500 objects completed", {}, stdoutUnread, false},
        {"under nohup, SIGHUP after a finding", findingThenLong, "", 0, common::kExitMalwareFound,
         "Scan>Scan of 2001 objects completed", {}, underNohup},
        {"two SIGTERMs after a finding", findingThenLong, "", 0, common::kExitMalwareFound,
         "Scan>Scan stopped.", {}, twoTerminations, true, "Scan>Scan stopped."},
        {"stdout a non-blocking pipe", {QString::fromStdString(sandbox.dirString("findings"))}, "", 0,
         common::kExitMalwareFound, "Scan>Scan of 1500 objects completed", {}, nonBlockingStdout},
        {"stdout a slow reader, SIGTERM at the end", {QString::fromStdString(sandbox.dirString("findings"))}, "", 0,
         common::kExitMalwareFound, "Scan>Scan of 1500 objects completed", {}, slowReader.shell(logFile()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setTs(common::LocalNowSeconds() - c.age * kDay);
        std::filesystem::remove(logFile());
        const auto run = testing_support::RunWithoutDisplay(program, c.arguments, sandbox.dir(c.folder), 60000,
                                                            c.variables, c.shell);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        if (c.arguments.isEmpty()) {
            EXPECT_NE(run.errors.find(c.shown), std::string::npos) << run.errors;
            EXPECT_FALSE(std::filesystem::exists(logFile()));
            continue;
        }
        const std::string log = readFile(logFile());
        EXPECT_NE(log.find(c.shown), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with(c.lastLine + "\r\n")) << log;
        // Cron mails what a job prints: its findings and results, and no
        // notice of the toolkit's; none of it goes into a file that took
        // the place of a closed descriptor.
        if (c.read) {
            EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        }
        EXPECT_EQ(run.errors, "");
        for (const auto& entry : std::filesystem::directory_iterator(platform::runtimeFolder()))
            EXPECT_EQ(readFile(entry.path()).find("Scan>"), std::string::npos) << entry.path();
    }
    ::close(unreadPipe[0]);
    ::close(unreadPipe[1]);
}

}  // namespace
