// The check timer's cycles end the test's own children: a listed image at
// once with its log entry, a heuristic hit without one; one alert per cycle.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTimer>
#include <sys/stat.h>
#include <thread>

#include "common/messages.h"
#include "tests/common/pe_builder.h"
#include "tests/monitor/ui/monitor_fixture.h"
#include "tests/support/open_watch.h"

namespace {

using monitor_test::Child;
using testing_support::WaitFor;

class CheckTimerTest : public monitor_test::MonitorTest {};

int Alerts(const desktop::ScriptedDialogs& dialogs) {
    int alerts = 0;
    for (const auto& task : dialogs.shownTasks) alerts += task.title == QStringLiteral("T62");
    return alerts;
}

TEST_F(CheckTimerTest, AListedImageIsEndedWithinTwoTicksAndLoggedAtOnce) {
    const std::string listed = (sandbox.root() / "bin/Listed").string();
    std::filesystem::copy_file(evil, listed);
    createWhitelist({listed});
    // A FIFO in place of the window icon is never opened.
    const std::string icon = appFolder + "ostrivelgui.png";
    std::filesystem::remove(icon);
    ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0);
    const testing_support::OpenWatch iconWatch(icon);
    auto window = startMonitor();
    EXPECT_TRUE(window->checkTimerOn());

    Child first(evil), second(evil), whitelisted(listed);
    for (const Child* child : {&first, &second, &whitelisted}) processes.add(child->id(), child == &whitelisted ? listed : evil);
    ASSERT_TRUE(WaitFor([&] { return first.killed() && second.killed(); }, 3000));  // two ticks
    ASSERT_TRUE(WaitFor([&] { return Alerts(dialogs) == 1; }));
    EXPECT_EQ(dialogs.beeps.size(), 2u);
    EXPECT_FALSE(whitelisted.killed());

    const std::string log = testing_support::readFile(monitorLogFile());
    const std::string entry = "]Malware found>" + evil + " " + common::GetFileMD5Hex(evil) + " Trojan.Linux.Sleeper.B\r\n";
    EXPECT_NE(log.find(entry), std::string::npos) << log;
    EXPECT_NE(log.find("]startup>Ostrivel! 2010 v"), std::string::npos);

    // Later cycles find nothing new: no second alert.
    const int lists = processes.listCalls();
    ASSERT_TRUE(WaitFor([&] { return processes.listCalls() > lists + 1; }));
    EXPECT_EQ(Alerts(dialogs), 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(iconWatch.opened());
}

TEST_F(CheckTimerTest, AHeuristicHitEndsTheProcessWithoutALogEntry) {
    sandbox.writeFile("app/norvask.ini", "[main]\r\nheuristiclevel=50\r\nsounds=0\r\n");
    testing_support::PeBuilder pe;
    testing_support::PeBuilder::Section text;
    text.name = ".text";
    pe.sections.push_back(text);
    const std::string crafted = sandbox.writeFile("bin/crafted.exe", pe.build()).string();
    auto window = startMonitor();

    Child child(evil);
    processes.add(child.id(), crafted);  // as a Wine process would name its image
    Child native(searchSleep());
    processes.add(native.id(), searchSleep());  // an ELF image scores no verdict
    ASSERT_TRUE(WaitFor([&] { return child.killed(); }, 3000));
    ASSERT_TRUE(WaitFor([&] { return Alerts(dialogs) == 1; }));
    EXPECT_FALSE(native.killed());
    EXPECT_TRUE(dialogs.beeps.empty());  // sounds off
    EXPECT_FALSE(std::filesystem::exists(monitorLogFile()));
}

TEST_F(CheckTimerTest, ActionsWaitForTheRunningCycle) {
    // A process list that holds the cycle until the test lets it go.
    class HeldSource : public testing_support::FakeProcessSource {
    public:
        std::atomic<bool> entered{false}, release{false};
        std::vector<std::uint32_t> ids() override {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return FakeProcessSource::ids();
        }
    };
    HeldSource held;
    auto monitorWindow = startMonitor(&held);
    const std::string linesBefore = monitorWindow->Memo1->toPlainText().toStdString();

    // The tick waits for its cycle in an event loop; the probe acts from there.
    bool tickEnded = false, acted = false;
    QTimer::singleShot(0, monitorWindow.get(), [&] {
        monitorWindow->processlisttimerTimer();
        tickEnded = true;
    });
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!held.entered || acted) return;
        acted = true;
        EXPECT_TRUE(monitorWindow->cycleRunning());
        monitorWindow->clearwhitelistbtnClick();  // deferred: the memo does not change yet
        monitorWindow->ApplicationEvents1Message(common::WM_CLOSEDATABASE, 0);
        EXPECT_TRUE(monitorWindow->mdb);
        EXPECT_EQ(monitorWindow->Memo1->toPlainText().toStdString(), linesBefore);
        held.release = true;
    });
    probe.start(5);
    ASSERT_TRUE(WaitFor([&] { return tickEnded; }));
    EXPECT_TRUE(acted);
    EXPECT_FALSE(monitorWindow->mdb);
    EXPECT_FALSE(monitorWindow->checkTimerOn());  // the tick does not switch it on again
    EXPECT_TRUE(monitorWindow->Memo1->toPlainText().contains(QStringLiteral("Database updating...")));
}

TEST_F(CheckTimerTest, AFailingCycleIsShownOnceWhileItKeepsFailing) {
    const struct {
        const char* what;
        bool fifoBeforeStart;  // else a folder made after the start
        int errorLines;        // the log that cannot be read, the save that fails
    } cases[] = {
        {"folder", false, 1},
        {"FIFO", true, 2},  // never opened: the start shows the error and checking goes on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(monitorLogFile());
        dialogs.shownTasks.clear();
        if (c.fifoBeforeStart) {
            std::filesystem::create_directories(std::filesystem::path(monitorLogFile()).parent_path());
            ASSERT_EQ(::mkfifo(monitorLogFile().c_str(), 0600), 0);
        }
        auto window = startMonitor();
        window->reportError = [&](const std::string& message) { window->showError(message); };
        if (!c.fifoBeforeStart) std::filesystem::create_directory(monitorLogFile());  // the log cannot be saved
        Child first(evil);
        processes.add(first.id(), evil);
        ASSERT_TRUE(WaitFor([&] { return first.killed(); }, 3000));
        Child second(evil);
        processes.add(second.id(), evil);
        ASSERT_TRUE(WaitFor([&] { return second.killed(); }, 3000));
        int boxes = 0;
        for (const auto& task : dialogs.shownTasks) boxes += task.icon == desktop::TaskIcon::Error;
        EXPECT_EQ(boxes, c.errorLines);
        const QString memo = window->Memo1->toPlainText();
        EXPECT_TRUE(memo.contains(QString::fromStdString(monitorLogFile())));
        EXPECT_EQ(memo.count(QStringLiteral("\n")), 3 + c.errorLines);  // the four start-up lines and each error once
    }
}

TEST_F(CheckTimerTest, ANewDatabaseThatCannotBeOpenedIsShownOnceAndTheOldOneKeptInUse) {
    auto window = startMonitor();
    const std::string malware = appFolder + "malware.abs";
    std::filesystem::rename(malware, malware + ".old");
    sandbox.writeFile("app/malware.abs", std::string(7 * 1024, 'x'));
    for (int i = 0; i < 2; ++i) {
        Child child(evil);
        processes.add(child.id(), evil);
        ASSERT_TRUE(WaitFor([&] { return child.killed(); }, 3000));
    }
    const std::string failure = "cannot open database " + malware + ": wrong password or not a database";
    EXPECT_EQ(errors, std::vector<std::string>{failure});
    int logged = 0;
    for (const auto& entry : window->monitorlog->entries())
        logged += entry.title == "debug" && entry.description == failure;
    EXPECT_EQ(logged, 1);
}

// Dialogs whose alert stays open until the test's condition holds, the
// window's events running meanwhile as under a modal dialog.
class OpenAlertDialogs : public desktop::ScriptedDialogs {
public:
    std::function<bool()> closeWhen;
    desktop::TaskResult execute(QWidget* owner, const desktop::TaskDialogContent& dialog) override {
        const auto answer = ScriptedDialogs::execute(owner, dialog);
        if (dialog.title == QStringLiteral("T62") && closeWhen) WaitFor(closeWhen, 5000);
        return answer;
    }
};

TEST_F(CheckTimerTest, CyclesGoOnWhileTheAlertIsOpenAndOpenNoSecondAlert) {
    OpenAlertDialogs alerts;
    Tovru window(appFolder, alerts, processes);
    window.reportError = [this](const std::string& message) { errors.push_back(message); };
    window.showAtStart();

    Child first(evil);
    processes.add(first.id(), evil);
    std::unique_ptr<Child> second;
    bool endedWhileOpen = false;
    alerts.closeWhen = [&] {
        if (!second && window.alertOpen()) {
            second = std::make_unique<Child>(evil);
            processes.add(second->id(), evil);
        }
        return endedWhileOpen = second && second->killed();
    };
    ASSERT_TRUE(WaitFor([&] { return first.killed(); }, 3000));
    ASSERT_TRUE(WaitFor([&] { return second && second->killed(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return !window.alertOpen(); }));
    EXPECT_TRUE(endedWhileOpen);
    EXPECT_EQ(Alerts(alerts), 1);
    const std::string log = testing_support::readFile(monitorLogFile());
    std::size_t entries = 0;
    for (auto at = log.find("]Malware found>"); at != std::string::npos; at = log.find("]Malware found>", at + 1)) ++entries;
    EXPECT_EQ(entries, 2u);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
