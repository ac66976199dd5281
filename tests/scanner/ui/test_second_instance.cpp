// A second start of the real program activates the first one and ends.
#include <QProcess>
#include <filesystem>
#include <functional>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/special_folders.h"
#include "platform/window_messages.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/desktopless_run.h"
#include "tests/support/stopped_endpoint.h"

namespace {

using testing_support::WaitFor;
namespace fs = std::filesystem;

class SecondInstanceTest : public testing_support::WindowTest {
protected:
    void SetUp() override {
        // The base SetUp runs before the copy. std::filesystem::copy_file without options throws
        // if the target already exists, so each test needs an app folder holding no earlier copy.
        WindowTest::SetUp();
        program = QString::fromStdString(appFolder + "norvask6");
        fs::copy_file(testing_support::appBuildDir() / "norvask6", program.toStdString());
    }

    // Runs the program with the sandbox's environment: its exit code (-1 when
    // it did not end normally within 15 s) and what it wrote on stderr. This
    // thread's endpoints answer meanwhile.
    std::pair<int, std::string> run(const QStringList& arguments = {}) {
        QProcess process;
        process.start(program, arguments);
        // Polls for the end rather than blocking. On timeout the child is killed and reaped so no
        // process outlives the test, and its stderr is dropped.
        if (!WaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
            process.kill();
            process.waitForFinished();
            return {-1, {}};
        }
        // A run that crashed or was killed reports -1 here, so only a normal exit hands its own
        // code to the tests.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardError().toStdString()};
    }
    bool runsToExitCodeZero() { return run().first == 0; }

    QString program;
};

TEST_F(SecondInstanceTest, ActivatesTheRunningInstanceAndExitsWithZero) {
    // The held lock and the endpoint registered under Tfnorvask make the started program find a
    // running instance. It must ask that endpoint to activate, exit with 0 and write no log.
    const platform::NamedMutex held("thenorvask6");
    platform::WindowClassEndpoint endpoint("Tfnorvask");
    bool activated = false;
    QObject::connect(&endpoint, &platform::WindowClassEndpoint::activateRequested, [&] { activated = true; });
    EXPECT_TRUE(runsToExitCodeZero());
    // The activation is awaited with WaitFor rather than read once, so it may be delivered after
    // the child's exit was seen.
    EXPECT_TRUE(WaitFor([&] { return activated; }));
    EXPECT_FALSE(fs::exists(appFolder + "norvask.log"));
}

TEST_F(SecondInstanceTest, ASecondStartWithAJobSaysItWasNotCarriedOutAndExitsNonZero) {
    const platform::NamedMutex held("thenorvask6");
    platform::WindowClassEndpoint endpoint("Tfnorvask");
    // Both a switch and a scan path count as a job. With an instance running, each must end with
    // code 2 and the stderr line.
    for (const QString& job : {QStringLiteral("/update"), QString::fromStdString(appFolder)}) {
        const auto [exitCode, errors] = run({job});
        EXPECT_EQ(exitCode, 2) << job.toStdString();
        EXPECT_NE(errors.find("norvask6: another instance is running; this command line was not carried out"),
                  std::string::npos)
            << errors;
    }
    EXPECT_FALSE(fs::exists(appFolder + "norvask.log"));
}

TEST_F(SecondInstanceTest, ASecondStartWhoseFirstInstanceIsStoppedEndsWithALine) {
    const platform::NamedMutex held("thenorvask6");
    // Stopped with its queue full, or with room left to take the message unanswered.
    for (const bool fullQueue : {true, false}) {
        // A new endpoint is made on each pass and destroyed at its end, so the two passes share
        // none. Either way the second start gives up with code 1 and the stderr line.
        const testing_support::StoppedEndpoint stopped("tfnorvask", fullQueue);
        const auto [exitCode, errors] = run();
        EXPECT_EQ(exitCode, 1) << fullQueue;
        EXPECT_NE(errors.find("norvask6: another instance is running but does not answer (stopped or stuck)\n"),
                  std::string::npos)
            << errors;
    }
}

TEST_F(SecondInstanceTest, AStartWithoutItsLockOrItsDataFolderSaysWhyAndWritesNothing) {
    // Each case breaks one thing the start needs, then runs the program without a display with
    // appFolder as its argument. It expects code 1, the reason on stderr and no log.
    const fs::path home = sandbox.root() / "home";
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"no runtime folder", [&] { sandbox.takeRuntimeFolderNames(); },
         "norvask6: cannot take the lock thenorvask6: this user has no private runtime folder"},
        {"no home",
         [&] {
             // Home is moved aside and a plain file takes its name, so the path exists but is not
             // a folder.
             fs::rename(home, sandbox.root() / "home.kept");
             sandbox.writeFile("home", "");
         },
         "norvask6: cannot use the data folder " + (home / ".local/share/thenorvask/").string() +
             ": the home folder " + home.string() + " is not a folder\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto run = testing_support::RunWithoutDisplay(program.toStdString(), {QString::fromStdString(appFolder)},
                                                            sandbox.root());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(appFolder + "norvask.log"));
        // Undone after each case: the listed runtime folders are removed and the kept home is
        // moved back. The file is removed first, because a folder cannot be renamed onto a file.
        for (const auto& name : platform::runtimeFolderNames()) fs::remove_all(name);
        if (fs::exists(sandbox.root() / "home.kept")) {
            fs::remove(home);
            fs::rename(sandbox.root() / "home.kept", home);
        }
    }
    EXPECT_FALSE(fs::exists("/thenorvask"));
}

// A first instance starts, plain or with /update. The second start is judged by its exit code and
// stderr, and the first must still be running afterwards.
TEST_F(SecondInstanceTest, TheProgramStartedTwiceKeepsOneRunningInstance) {
    // An update server that takes connections and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // Listening without ever calling accept completes connections but sends nothing.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    sandbox.writeFile("app/secrets.ini", "[hosts]\r\nupdateserver=127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\r\n");
    // A plain start shows its window; an unattended update (no display
    // that a person sees) has none to bring forward.
    const struct {
        QStringList arguments;
        int exitCode;
        std::string errors;
    } cases[] = {
        {{}, 0, ""},
        {{QStringLiteral("/update")}, 1, "norvask6: another instance is running without a window (a command-line run)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // Removing the log lets its reappearance mark this first instance's start.
        fs::remove(appFolder + "norvask.log");
        QProcess first;
        first.start(program, c.arguments);
        ASSERT_TRUE(first.waitForStarted(10000));
        // Once its message loop runs (its log is saved from there), it answers a second start.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(appFolder + "norvask.log"); }, 15000));
        const auto [exitCode, errors] = run();
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_NE(errors.find(c.errors), std::string::npos) << errors;
        EXPECT_EQ(first.state(), QProcess::Running);
        // The first instance is killed and reaped before the next case starts one again.
        first.kill();
        first.waitForFinished();
    }
    ::close(silent);
}

}  // namespace
