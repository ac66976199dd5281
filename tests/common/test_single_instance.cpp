/*
 * Checks EnsureSingleInstance, which returns a handle for the first start and nullptr for a later
 * start under the same names. Also checks SecondStartExitCode, which turns what a later start
 * found into an exit code, lines on an error stream and text for a message box. A QCoreApplication
 * lets a WindowClassEndpoint on this thread answer a second start made on another thread. The
 * event loop ends when that thread finishes, or after 5 seconds.
 */
#include "common/single_instance.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/sandbox.h"

namespace {

TEST(SingleInstance, SecondStartActivatesTheFirstAndEnds) {
    // QCoreApplication keeps references to argc and argv, so static storage makes them outlive it.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testing_support::Sandbox sandbox;

    // The user's session folder, there when the first instance starts, then
    // gone at a log-out and back at a log-in, changes nothing.
    const auto session = sandbox.root() / ("system/run/user/" + std::to_string(geteuid()));
    // logIn(false) only removes the folder; logIn(true) removes it and recreates it for the owner
    // alone.
    const auto logIn = [&session](bool in) {
        std::filesystem::remove_all(session);  // as a log-out does
        if (!in) return;
        std::filesystem::create_directories(session);
        std::filesystem::permissions(session, std::filesystem::perms::owner_all);
    };
    logIn(true);
    // The returned handle is kept for the rest of the test, holding the lock.
    const auto first = common::EnsureSingleInstance("thenorvask6", "Tfnorvask");
    ASSERT_NE(first, nullptr);
    // The later start fails whether the folder is recreated, missing or recreated again.
    for (const bool in : {true, false, true}) {
        logIn(in);
        // Before the first instance has its window, a second start just ends.
        EXPECT_EQ(common::EnsureSingleInstance("thenorvask6", "Tfnorvask"), nullptr) << in;
    }

    // The second start, on another thread, waits for this thread's endpoint
    // to answer; one that runs without a window says so.
    platform::WindowClassEndpoint window("Tfnorvask");
    bool activated = false;
    QObject::connect(&window, &platform::WindowClassEndpoint::activateRequested, [&] { activated = true; });
    for (const bool windowless : {false, true}) {
        // Each round sets whether the endpoint has a window, then starts a second instance on
        // another thread.
        window.setWindowless(windowless);
        activated = false;
        QEventLoop loop;
        common::OtherInstance other = common::OtherInstance::NoWindow;
        bool ended = false;
        std::thread second([&] {
            // other receives what the second start found.
            ended = common::EnsureSingleInstance("thenorvask6", "Tfnorvask", &other) == nullptr;
            // Queued, so that quit runs on the thread that owns the loop rather than on this
            // worker.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // A timer exits the loop with 1 after 5000 ms, so a hung second start fails the check
        // below instead of blocking the test.
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
        EXPECT_EQ(loop.exec(), 0) << "the second start did not end";
        second.join();
        EXPECT_TRUE(ended);
        // activateRequested fires only when the endpoint has a window.
        EXPECT_EQ(activated, !windowless);
        EXPECT_EQ(other, windowless ? common::OtherInstance::Windowless : common::OtherInstance::Activated);
    }

    // Another program's mutex is independent.
    EXPECT_NE(common::EnsureSingleInstance("ostrivel!", "Tovru"), nullptr);
}

TEST(SingleInstance, AStartNeverRunsWithoutItsLock) {
    testing_support::Sandbox sandbox;
    // The start throws when no runtime folder exists, rather than running without the lock.
    sandbox.takeRuntimeFolderNames();  // no runtime folder to lock in
    EXPECT_THROW(common::EnsureSingleInstance("thenorvask6", "Tfnorvask"), std::runtime_error);
}

TEST(SingleInstance, ASecondStartEndsByWhatItFoundAndWhetherItCarriedAJob) {
    using common::OtherInstance;
    struct Case {
        OtherInstance other;
        bool job;
        int exitCode;
        std::string errors;
        std::string told = "";  // in a message box
    };
    const char* const notAnswering = "norvask6: another instance is running but does not answer (stopped or stuck)\n";
    const char* const refused = "norvask6: another instance is running; this command line was not carried out\n";
    const std::string windowless = "another instance is running without a window (a command-line run)";
    // Each case gives what was found and whether a job came along, then the expected exit code,
    // error text and message-box text. An empty expected text means nothing may be written.
    const Case cases[] = {
        {OtherInstance::Activated, false, 0, ""},
        {OtherInstance::NoWindow, false, 0, ""},
        {OtherInstance::NotAnswering, false, common::kExitFailed, notAnswering},
        {OtherInstance::Activated, true, common::kExitJobRefused, refused},
        {OtherInstance::NotAnswering, true, common::kExitJobRefused, ""},
        {OtherInstance::Windowless, false, common::kExitFailed, "norvask6: " + windowless + '\n', windowless},
        {OtherInstance::Windowless, true, common::kExitJobRefused, refused},
    };
    for (const auto& c : cases) {
        std::ostringstream errors;
        std::string told;
        EXPECT_EQ(common::SecondStartExitCode("norvask6", c.other, c.job, errors,
                                              [&told](const std::string& said) { told += said; }),
                  c.exitCode);
        // NotAnswering with a job writes both lines, the not-answering line first, so its expected
        // text is built here rather than taken from the table.
        const std::string expected =
            c.other == OtherInstance::NotAnswering && c.job ? std::string(notAnswering) + refused : c.errors;
        EXPECT_EQ(errors.str(), expected) << static_cast<int>(c.other) << " " << c.job;
        // Only Windowless without a job shows a message box.
        EXPECT_EQ(told, c.told) << static_cast<int>(c.other) << " " << c.job;
    }
}

}  // namespace
