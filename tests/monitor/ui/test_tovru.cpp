// The tray window: showing and hiding, the window messages, a second start,
// the user's actions and Start with Windows.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "common/exit_codes.h"
#include "common/messages.h"
#include "monitor/ui/power_messages.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "common/product_info.h"
#include "desktop/dialogs.h"
#include "tests/monitor/ui/monitor_fixture.h"
#include "tests/support/desktopless_run.h"
#include "tests/support/helper_process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/stopped_endpoint.h"

namespace {

namespace fs = std::filesystem;
using monitor_test::Child;
using testing_support::WaitFor;
using Hive = platform::registry::Hive;

// Posts each message given to the monitor's window from another process.
int PostMessages(const std::vector<std::string>& args) {
    // Looks the monitor's window up by the name "tovru" and posts each argument to it as a message
    // number. It returns 1 at the first post that fails, and the messages after that one are not
    // sent; otherwise it returns 0, which becomes the helper process's exit code.
    const auto window = platform::findWindow("tovru");
    for (const auto& message : args)
        if (!platform::postMessage(window, static_cast<std::uint32_t>(std::stoul(message)))) return 1;
    return 0;
}
// Registering at static initialisation lets a helper process started under the name "post" run
// PostMessages; the flag is kept only so the call is made.
const bool kRegistered = testing_support::RegisterHelper("post", PostMessages);

class TovruTest : public monitor_test::MonitorTest {
protected:
    // Keeps, in log order, the entries of the window's current monitor log that carry the given
    // title. For example, a single start yields two entries titled "startup".
    std::vector<monitor::LogEntry> logEntries(const Tovru& window, const std::string& title) {
        std::vector<monitor::LogEntry> found;
        for (const auto& entry : window.monitorlog->entries())
            if (entry.title == title) found.push_back(entry);
        return found;
    }
};

// Checks what a first showing leaves behind, then shows that hiding to the notification area and
// showing again runs the start-up once more, with emptied snapshots and a fresh log, and that
// Exit1Click stops the checks.
TEST_F(TovruTest, EveryShowingRunsTheStartUpAgain) {
    auto window = startMonitor();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ostrivel! 2010 v") + QString::fromLatin1(common::kProductVersion.data()));
    EXPECT_EQ(window->Memo1->toPlainText(), QStringLiteral("Initializing\nMalware database ready\nWhitelist database ready\n"
                                                           "Ostrivel! Scanning Started"));
    EXPECT_EQ(window->whitelistallbtn->text(), QStringLiteral("T115"));
    EXPECT_EQ(window->clearwhitelistbtn->text(), QStringLiteral("T79"));
    // Each start writes two "startup" entries, and the check timer runs once start-up has
    // finished.
    EXPECT_EQ(logEntries(*window, "startup").size(), 2u);
    EXPECT_FALSE(window->starting);
    EXPECT_TRUE(window->checkTimerOn());

    // With a notification area the close box only hides; the next showing
    // empties the snapshots again.
    window->trayAvailable = [] { return true; };
    // With the stubbed check reporting a tray, lookForTray sets up the tray icon, so the close box
    // hides the window instead of minimising it.
    window->lookForTray();
    window->close();
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(window->formvisible);
    // One snapshot entry with pid 42 is planted. That the showing clears it is proved when
    // IsKnownProcessId no longer finds 42.
    window->snapshots.oldplist.resize(3);
    window->snapshots.oldplist[1].pid = 42;
    window->JvTrayIcon1DblClick();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->formvisible);
    EXPECT_FALSE(monitor::IsKnownProcessId(42, window->snapshots.oldplist));
    EXPECT_EQ(logEntries(*window, "startup").size(), 2u);  // a new log: the earlier entries were not saved

    // Ending through the menu sets closing, writes exactly one "close" entry and stops the check
    // timer.
    window->Exit1Click();
    EXPECT_TRUE(window->closing);
    EXPECT_EQ(logEntries(*window, "close").size(), 1u);
    EXPECT_FALSE(window->checkTimerOn());
}

// A database that is there but cannot be opened ends it as a missing one
// does, naming the file and why.
TEST_F(TovruTest, AMissingOrUnreadableDatabaseEndsTheProgram) {
    const std::string malware = appFolder + "malware.abs";
    // This is the exact text the database layer gives for a file that exists but is not a database
    // it can open.
    const std::string unreadable = "cannot open database " + malware + ": wrong password or not a database";
    // The program ends as a start that failed, unless the session ends
    // while the dialog waits.
    const struct {
        std::string content, shown;
        bool sessionEnds;
        int exitCode;
    } cases[] = {{"", "", false, common::kExitFailed},
                 {std::string(7 * 1024, '\x9C'), unreadable, false, common::kExitFailed},
                 {std::string(7 * 1024, '\x9C'), unreadable, true, common::kExitSuccess}};
    for (const auto& [content, shown, sessionEnds, exitCode] : cases) {
        SCOPED_TRACE(shown + (sessionEnds ? ", the session ends" : ""));
        fs::remove(malware);
        // Empty content skips the write, so the file removed just above stays missing.
        if (!content.empty()) sandbox.writeFile("app/malware.abs", content);
        dialogs.shownTasks.clear();
        // This runs while the database dialog is open. Raising SIGTERM and then processing events
        // delivers the signal to the program's handler before the dialog returns.
        dialogs.whileShown = [sessionEnds] {
            if (!sessionEnds) return;
            ::raise(SIGTERM);  // as the system ends the processes of a finished session
            QCoreApplication::processEvents();
        };
        auto window = startMonitor();
        ASSERT_EQ(dialogs.shownTasks.size(), 1u);
        EXPECT_EQ(dialogs.shownTasks[0].title, QStringLiteral("Database not found"));
        EXPECT_EQ(dialogs.shownTasks[0].instruction, QStringLiteral("Database not found!"));
        EXPECT_EQ(dialogs.shownTasks[0].content.toStdString(), shown);
        EXPECT_EQ(dialogs.shownTasks[0].icon, desktop::TaskIcon::Question);
        // In every case the program asks to end, the check timer never started and no monitor log
        // file was written.
        EXPECT_TRUE(window->endRequested());
        EXPECT_EQ(window->exitCode(), exitCode);
        EXPECT_FALSE(window->checkTimerOn());
        EXPECT_FALSE(fs::exists(monitorLogFile()));
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(TovruTest, MessagesFromAnotherProcess) {
    auto window = startMonitor();
    // The language file is written before the reload message is posted, so the reload reads the
    // new language.
    sandbox.writeFile("app/norvask.ini", "[main]\r\nlanguage=Deutsch\r\n");
    {
        // The block ends only after the sender has exited, so both messages have been posted
        // before the waiting starts.
        testing_support::HelperProcess sender("post", {std::to_string(common::WM_CLOSEDATABASE),
                                                       std::to_string(common::WM_RELOADLANGUAGE)});
        EXPECT_EQ(sender.wait(), 0);
    }
    // Posted messages are handled through the event loop, so this polls. The two messages were
    // posted in order, so once the button text shows the reloaded language, the close message has
    // been handled too.
    ASSERT_TRUE(WaitFor([&] { return window->whitelistallbtn->text() == QStringLiteral("D115"); }));
    // A closed database leaves mdb null and the timer off, and the memo ends with "Database
    // updating...".
    EXPECT_FALSE(window->mdb);
    EXPECT_FALSE(window->checkTimerOn());
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith(QStringLiteral("Database updating...")));

    // Reopening brings mdb back, restarts the timer and appends "Database update complete".
    testing_support::HelperProcess sender("post", {std::to_string(common::WM_REOPENDATABASE)});
    EXPECT_EQ(sender.wait(), 0);
    ASSERT_TRUE(WaitFor([&] { return window->mdb != nullptr; }));
    EXPECT_TRUE(window->checkTimerOn());
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith(QStringLiteral("Database update complete")));
}

TEST_F(TovruTest, PowerMessagesSwitchTheCheckTimer) {
    auto window = startMonitor();
    const struct {
        std::uintptr_t wParam;
        bool handled, timerOn;
    } cases[] = {{0, true, false}, {7, true, true}, {1, true, false}, {4, false, false}, {18, false, false}, {7, true, true}};
    for (const auto& c : cases) {
        // The wParam is streamed with each check so that a failure names the case.
        EXPECT_EQ(window->ApplicationEvents1Message(common::WM_POWERBROADCAST, c.wParam), c.handled) << c.wParam;
        EXPECT_EQ(window->checkTimerOn(), c.timerOn) << c.wParam;
    }
}

TEST_F(TovruTest, ASecondStartActivatesTheFirstAndEnds) {
    const std::string program = appFolder + "ostrivelgui";
    // The program is copied into the sandbox's app folder so that the launched process runs from
    // the same layout as the monitor.
    fs::copy_file(testing_support::appBuildDir() / "ostrivelgui", program);
    // The test holds the named mutex itself, so the launched program finds it taken and acts as a
    // second start.
    const platform::NamedMutex held("ostrivel!");
    auto window = startMonitor();
    window->trayAvailable = [] { return true; };
    window->lookForTray();
    window->showMinimized();  // minimising hides it in the notification area...
    // Hiding on minimise happens after the state change is processed, so this polls instead of
    // checking at once.
    EXPECT_TRUE(WaitFor([&] { return window->isHidden(); }));
    window->JvTrayIcon1DblClick();  // ...where the first double-click leaves it
    EXPECT_TRUE(window->isHidden());
    window->JvTrayIcon1DblClick();
    ASSERT_TRUE(window->isVisible());
    // Events from the showing are flushed before close, so that close sees a visible window and
    // hides it to the tray.
    QCoreApplication::processEvents();
    window->close();  // hidden in the notification area
    ASSERT_TRUE(window->isHidden());

    // The second start waits for this thread's answer: the loop runs meanwhile.
    const auto ended = [](const QProcess& process) {
        // Polls the loop for up to 15 s. QProcess::waitForFinished would block this thread, and
        // then the window could not answer the waiting process.
        return WaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000);
    };
    QProcess second;
    second.start(QString::fromStdString(program), {});
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return window->isVisible(); }));  // a second start always shows it
    EXPECT_TRUE(window->formvisible);
    // The window is minimised before the third start, to show that a second start also restores a
    // minimised window.
    window->setWindowState(Qt::WindowMinimized);

    QProcess third;
    third.start(QString::fromStdString(program), {});
    ASSERT_TRUE(ended(third));
    EXPECT_TRUE(WaitFor([&] { return window->isVisible() && !window->isMinimized(); }));
}

TEST_F(TovruTest, WithoutADisplayOrPlatformAStartSaysWhyAndExitsWithOne) {
    // No display named, or one that does not answer (a dead SSH forward), or
    // a window platform that cannot start.
    const std::pair<QStringList, std::string> cases[] = {
        {{}, "ostrivelgui: needs a desktop session"},
        {{QStringLiteral("DISPLAY=:4711")}, "ostrivelgui: the display cannot be opened (DISPLAY=:4711 does not answer)"},
        {{QStringLiteral("QT_QPA_PLATFORM=nosuchplatform")},
         "ostrivelgui: the window platform nosuchplatform cannot start"}};
    for (const auto& [variables, said] : cases) {
        // Each case runs the built program with the listed variables and a 60 s limit. The program
        // must exit with 1, and its error output must contain the given line.
        const auto run = testing_support::RunWithoutDisplay(testing_support::appBuildDir() / "ostrivelgui", {},
                                                            sandbox.root(), 60000, variables);
        EXPECT_EQ(run.exitCode, 1) << said;
        EXPECT_NE(run.errors.find(said), std::string::npos) << run.errors;
    }
}

TEST_F(TovruTest, ASecondStartWhoseFirstInstanceIsStoppedSaysSoAndFails) {
    const std::string program = appFolder + "ostrivelgui";
    fs::copy_file(testing_support::appBuildDir() / "ostrivelgui", program);
    const platform::NamedMutex held("ostrivel!");
    // With the mutex held and an endpoint under the window's name that does not answer, the
    // launched program must fail with kExitFailed and write exactly this one line to stderr.
    const testing_support::StoppedEndpoint stopped("tovru", false);
    QProcess second;
    second.start(QString::fromStdString(program), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), common::kExitFailed);
    EXPECT_EQ(second.readAllStandardError().toStdString(),
              "ostrivelgui: another instance is running but does not answer (stopped or stuck)\n");
}

TEST_F(TovruTest, WithoutATrayTheWindowStaysReachableUntilATrayAppears) {
    auto window = startMonitor();
    // The offscreen platform has no notification area, so no tray icon is made and traylookout
    // keeps polling for one.
    ASSERT_FALSE(window->JvTrayIcon1);  // offscreen: no notification area
    EXPECT_TRUE(window->traylookout->isActive());
    EXPECT_FALSE(window->windowIcon().isNull());  // the program's own icon
    window->close();  // the close box minimises instead of hiding
    EXPECT_TRUE(WaitFor([&] { return window->isMinimized(); }));
    EXPECT_FALSE(window->isHidden());
    window->showNormal();
    window->showMinimized();
    // Queued events run twice, so any hide posted while the minimise is handled would have taken
    // effect before the check.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isHidden());

    window->trayAvailable = [] { return true; };  // the panel comes up later
    // Once a tray is reported, lookForTray creates the icon with the window's own icon (the same
    // cache key) and stops polling. From then on, close hides the window.
    window->lookForTray();
    ASSERT_TRUE(window->JvTrayIcon1);
    EXPECT_FALSE(window->traylookout->isActive());
    EXPECT_EQ(window->JvTrayIcon1->icon().cacheKey(), window->windowIcon().cacheKey());
    window->showNormal();
    window->close();
    EXPECT_TRUE(window->isHidden());
}

TEST_F(TovruTest, StartWithWindowsWritesTheRunValueAndItsAutostartEntry) {
    auto window = startMonitor();
    EXPECT_FALSE(window->StartwithWindows1->isChecked());
    window->StartwithWindows1->trigger();
    EXPECT_TRUE(window->StartwithWindows1->isChecked());
    // Ticking writes the run value, which holds the application path exactly, and an autostart
    // entry whose Exec line quotes that same path.
    const auto value = platform::registry::readValue(Hive::CurrentUser, platform::autostart::kRunKey, "ostrivel");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, QCoreApplication::applicationFilePath().toStdString());
    EXPECT_NE(testing_support::readFile(platform::autostart::entryPath("ostrivel")).find("Exec=\"" + value->text + "\""),
              std::string::npos);

    // Removed by another program meanwhile: nothing to delete, the mark goes all the same.
    platform::registry::deleteValue(Hive::CurrentUser, platform::autostart::kRunKey, "ostrivel");
    // Unticking after the value was deleted elsewhere still clears the mark.
    window->StartwithWindows1->trigger();
    EXPECT_FALSE(window->StartwithWindows1->isChecked());
    window->StartwithWindows1->trigger();
    // FormShow re-reads the state, and the value written by the trigger before it keeps the item
    // ticked.
    window->FormShow();
    EXPECT_TRUE(window->StartwithWindows1->isChecked());
    // Calling the click handler directly ends with both the run value and the entry file gone.
    window->StartwithWindows1Click();
    EXPECT_FALSE(platform::registry::readValue(Hive::CurrentUser, platform::autostart::kRunKey, "ostrivel"));
    EXPECT_FALSE(fs::exists(platform::autostart::entryPath("ostrivel")));
}

TEST_F(TovruTest, ViewLogFileListsTheSlotsAndSavesTheLog) {
    auto window = startMonitor();
    // One child runs the malware path and one runs a sleep program found on the search path. Both
    // are registered with the process list the monitor reads.
    Child child(evil);
    processes.add(child.id(), evil);
    const std::string other = searchSleep();
    Child plain(other);
    processes.add(plain.id(), other);
    // The handler runs a check cycle before opening the log. The malware child is killed and the
    // other survives, and only the saved log file is handed to the viewer.
    window->ViewLogFile1Click();
    // The kill may already have happened, or it may land shortly after, so this waits only if
    // needed.
    EXPECT_TRUE(child.killed() || WaitFor([&] { return child.killed(); }));
    EXPECT_FALSE(plain.killed());
    EXPECT_EQ(openedFiles, std::vector<std::string>{monitorLogFile()});
    EXPECT_TRUE(window->checkTimerOn());
    EXPECT_TRUE(dialogs.shownTasks.empty());  // no alert after this cycle

    const auto entries = monitor::MonitorLog(monitorLogFile()).entries();
    std::vector<std::string> titles;
    for (const auto& entry : entries) titles.push_back(entry.title);
    // Expected order: the two start-up entries, the malware alert, then one "process" entry per
    // process.
    EXPECT_EQ(titles, (std::vector<std::string>{"startup", "startup", "Malware found", "process", "process"}));
    char id[16];
    // The id is right-aligned in ten characters. For example, pid 4711 becomes six spaces followed
    // by 4711.
    std::snprintf(id, sizeof id, "%10u", plain.id());
    EXPECT_EQ(entries.back().description, "id: " + std::string(id) + ", name: " + other + ": " + other);
}

TEST_F(TovruTest, WhitelistAllAddsEachPathOnceAndExaminesEveryProcessAgain) {
    auto window = startMonitor();
    const std::string other = searchSleep();
    // Two processes share one path, so a whitelist that adds each path once must end up holding a
    // single row.
    Child first(other), second(other);
    processes.add(first.id(), other);
    processes.add(second.id(), other);
    window->ViewLogFile1Click();  // fills the snapshots
    ASSERT_TRUE(monitor::IsKnownProcessId(static_cast<std::int32_t>(first.id()), window->snapshots.oldplist));

    // Answering No stores nothing and writes no memo line.
    dialogs.taskAnswers = {desktop::TaskResult::No};
    window->whitelistallbtnClick();
    EXPECT_EQ(window->whitelistdb->table().recordCount(), 0);
    EXPECT_FALSE(window->Memo1->toPlainText().contains(QStringLiteral("All procecess whitelisted")));

    // The second Yes finds the path already listed, so the list stays at one entry.
    for (int round = 0; round < 2; ++round) {
        dialogs.taskAnswers = {desktop::TaskResult::Yes};
        window->whitelistallbtnClick();
        EXPECT_EQ(window->whitelistdb->table().fieldValues("filepath"),
                  std::vector<std::string>{other});
    }
    EXPECT_EQ(dialogs.shownTasks.back().instruction, QStringLiteral("T118"));
    // The snapshots are emptied, so every running process is examined again on the next cycle.
    EXPECT_FALSE(monitor::IsKnownProcessId(static_cast<std::int32_t>(first.id()), window->snapshots.oldplist));
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith(QStringLiteral("All procecess whitelisted")));

    window->clearwhitelistbtnClick();
    EXPECT_EQ(window->whitelistdb->table().recordCount(), 0);
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith(QStringLiteral("Whitelist cleared")));
}

// The data folder full: Whitelist All says why, stores nothing, and the
// checks go on with every new process.
TEST_F(TovruTest, AWhitelistAllThatFailsOnAFullDiskLeavesTheChecksRunning) {
    SKIP_WITHOUT_SMALL_FILE_SYSTEM();
    // A 4 MiB file system is mounted over the user data folder, keeping what was already there.
    testing_support::SmallFileSystem small(common::GetUserDataFolder(), 4 * 1024 * 1024,
                                           testing_support::SmallFileSystem::Content::Kept);
    auto window = startMonitor();
    const std::string other = searchSleep();
    Child running(other);
    processes.add(running.id(), other);
    window->ViewLogFile1Click();  // fills the snapshots
    // The file system is filled only after the snapshots exist, so only the whitelist write meets
    // the full disk.
    small.Fill();
    dialogs.taskAnswers = {desktop::TaskResult::Yes};
    window->whitelistallbtn->click();
    // Exactly one error is reported, and it carries the engine's words for a full disk.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("database or disk is full"), std::string::npos) << errors[0];

    Child listed(evil);
    processes.add(listed.id(), evil);
    // The checks go on: a new malware process is still killed within 10 s.
    EXPECT_TRUE(WaitFor([&] { return listed.killed(); }, 10000));
    small.Free();
    // A further cycle after space is freed still stores nothing, so the failed whitelist write is
    // not repeated later.
    window->processlisttimerTimer();
    EXPECT_TRUE(window->whitelistdb->table().fieldValues("filepath").empty());
}

// Dialogs that run an action while the first error box is open.
class ErrorBoxDialogs : public desktop::ScriptedDialogs {
public:
    // The action runs at most once. std::exchange clears it before the call, so an error box
    // opened from inside the action does not run it again.
    std::function<void()> whileOpen;
    // The scripted answer is taken first; the action then runs only for a box with the error icon.
    desktop::TaskResult execute(QWidget* owner, const desktop::TaskDialogContent& dialog) override {
        const auto answer = ScriptedDialogs::execute(owner, dialog);
        if (dialog.icon == desktop::TaskIcon::Error && whileOpen) std::exchange(whileOpen, nullptr)();
        return answer;
    }
};

TEST_F(TovruTest, ACorruptWhitelistIsShownAndTheWhitelistButtonsDoNotCrash) {
    fs::remove(liveWhitelist());
    // The live whitelist is replaced by 4096 bytes of 'x'.
    sandbox.writeFile(fs::relative(liveWhitelist(), sandbox.root()).string(), std::string(4096, 'x'));
    ErrorBoxDialogs boxes;
    // The window is built directly, instead of through startMonitor, so that it uses
    // ErrorBoxDialogs.
    Tovru window(appFolder, boxes, processes);
    window.openInTextViewer = [](const std::string&) {};
    // A second error raised while the first box is open reaches only the memo, which is why
    // exactly one box is counted.
    boxes.whileOpen = [&] { window.showError("a second error"); };  // no second box meanwhile
    window.showAtStart();
    ASSERT_EQ(boxes.shownTasks.size(), 1u);
    EXPECT_EQ(boxes.shownTasks[0].icon, desktop::TaskIcon::Error);
    EXPECT_EQ(boxes.shownTasks[0].title, QStringLiteral("Ostrivel!"));
    EXPECT_FALSE(boxes.shownTasks[0].instruction.isEmpty());
    // The box's instruction also goes to the memo, and with the whitelist unusable the check timer
    // never starts.
    EXPECT_TRUE(window.Memo1->toPlainText().contains(boxes.shownTasks[0].instruction));
    EXPECT_TRUE(window.Memo1->toPlainText().endsWith(QStringLiteral("a second error")));
    EXPECT_FALSE(window.checkTimerOn());

    window.clearwhitelistbtn->click();
    boxes.taskAnswers = {desktop::TaskResult::Yes};
    window.whitelistallbtn->click();
    // Clear shows an error box (index 1). Whitelist All asks its question (index 2), answered Yes,
    // and then shows an error (index 3).
    ASSERT_EQ(boxes.shownTasks.size(), 4u);  // two errors and the Whitelist All question between them
    for (std::size_t i : {1u, 3u}) {
        EXPECT_EQ(boxes.shownTasks[i].icon, desktop::TaskIcon::Error);
        EXPECT_EQ(boxes.shownTasks[i].instruction, QStringLiteral("The whitelist database is not open"));
    }
}

TEST_F(TovruTest, AFailedStartWithWindowsIsShownAndKeepsItsMark) {
    auto window = startMonitor();
    // Errors are routed through showError, so the failure shows up both as a dialog and in the
    // memo.
    window->reportError = [&](const std::string& message) { window->showError(message); };
    // The autostart folder cannot be made: a file holds its name.
    const fs::path folder = fs::path(platform::autostart::entryPath("ostrivel")).parent_path();
    // The parent is created, then a file is written under the folder's own name, so making the
    // autostart folder fails.
    fs::create_directories(folder.parent_path());
    sandbox.writeFile(fs::relative(folder, sandbox.root()), "not a folder");
    window->StartwithWindows1->trigger();
    // The failed write leaves the item unticked.
    EXPECT_FALSE(window->StartwithWindows1->isChecked());
    ASSERT_EQ(dialogs.shownTasks.size(), 1u);
    EXPECT_EQ(dialogs.shownTasks[0].icon, desktop::TaskIcon::Error);
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith(dialogs.shownTasks[0].instruction));
}

TEST_F(TovruTest, TheEndOfTheSessionStopsTheChecksAndEndsTheProgram) {
    // A loop that an earlier test ended ends every loop begun after it, until the application's next run.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // exec returns as soon as the 0 ms timer fires.
    QCoreApplication::exec();
    auto window = startMonitor();
    ASSERT_TRUE(window->checkTimerOn());
    // The signal comes while a dialog waits for a person, as the one that
    // start-up shows before the program's loop runs.
    bool nobodyCame = false;
    // The signal is raised on the first turn of the dialog's own event loop.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });  // as the system ends the processes of a finished session
    // If the signal does not end the dialog, this guard closes any modal dialog after 10 s so the
    // test cannot hang, and it records that it fired.
    QTimer::singleShot(10000, [&nobodyCame] {
        nobodyCame = true;
        if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    desktop::QtDialogs().execute(window.get(), {QStringLiteral("Ostrivel!"), QStringLiteral("Waiting"), QString(),
                                                desktop::TaskIcon::None, desktop::TaskButtons::Ok});
    // The dialog must have ended through the signal's handling, not through the guard.
    EXPECT_FALSE(nobodyCame);
    // closing is polled until it is set. The checks stop and the window is hidden.
    ASSERT_TRUE(WaitFor([&] { return window->closing.load(); }));
    EXPECT_FALSE(window->checkTimerOn());
    EXPECT_TRUE(window->isHidden());
}

}  // namespace
