// A second start of the real program activates the first one and ends.
#include <QProcess>
#include <filesystem>

#include "platform/window_messages.h"
#include "tests/scanner/ui/window_fixture.h"

namespace {

using testing_support::WaitFor;
namespace fs = std::filesystem;

class SecondInstanceTest : public testing_support::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        program = QString::fromStdString(appFolder + "norvask6");
        fs::copy_file(testing_support::appBuildDir() / "norvask6", program.toStdString());
    }

    // Runs the program with the sandbox's environment; true when it ended with exit code 0.
    bool runsToExitCodeZero() {
        QProcess process;
        process.start(program, {});
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString program;
};

TEST_F(SecondInstanceTest, ActivatesTheRunningInstanceAndExitsWithZero) {
    const platform::NamedMutex held("thenorvask6");
    platform::WindowClassEndpoint endpoint("Tfnorvask");
    bool activated = false;
    QObject::connect(&endpoint, &platform::WindowClassEndpoint::activateRequested, [&] { activated = true; });
    EXPECT_TRUE(runsToExitCodeZero());
    EXPECT_TRUE(WaitFor([&] { return activated; }));
    EXPECT_FALSE(fs::exists(appFolder + "norvask.log"));
}

TEST_F(SecondInstanceTest, TheProgramStartedTwiceKeepsOneRunningInstance) {
    QProcess first;
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([] { return platform::findWindow("Tfnorvask") > 32; }, 15000));
    EXPECT_TRUE(runsToExitCodeZero());
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

}  // namespace
