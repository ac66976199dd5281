// The report list, the log tab's actions, the scan results reaching the
// window, and exceptions escaping handlers.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <stdexcept>
#include <thread>

#include "tests/scanner/ui/window_fixture.h"

namespace {

using testing_support::readFile;
using testing_support::WaitFor;
using ReportTest = testing_support::WindowTest;

// Turns a sandbox path into the QString form that the fake file dialog hands back as its answer.
QString Path(const std::string& path) { return QString::fromStdString(path); }

// The three clicks use up the three queued answers in order: "report" comes back with ".txt"
// added, "report.log" keeps its own extension, and the empty answer saves nothing. Each row is
// written as "object: verdict" with a CRLF ending.
TEST_F(ReportTest, SavedReportHoldsOneLinePerRowAndGetsTxtWhenItHasNoExtension) {
    const auto window = start();
    window->AddReportItem("/data/a.exe", "Infected: Trojan.Win32.Agent.a");
    window->AddReportItem("/data/b.exe", "Suspicious (Score: 87.50)");
    EXPECT_EQ(window->reportitemcount->text(), QStringLiteral("2 items"));

    dialogs.fileAnswers = {Path(appFolder + "report"), Path(appFolder + "report.log"), std::nullopt};
    for (int i = 0; i < 3; ++i) window->savereportbutton->click();
    const std::string expected = "/data/a.exe: Infected: Trojan.Win32.Agent.a\r\n/data/b.exe: Suspicious (Score: 87.50)\r\n";
    EXPECT_EQ(readFile(appFolder + "report.txt"), expected);
    EXPECT_EQ(readFile(appFolder + "report.log"), expected);
    // The title of the last file dialog shown is checked, so both the saves and the empty answer
    // went through the same Save Report dialog.
    EXPECT_EQ(dialogs.shownFileDialogs.back().title, QStringLiteral("Save Report"));

    window->clearreportbutton->click();
    EXPECT_EQ(window->report->topLevelItemCount(), 0);
    EXPECT_EQ(window->reportitemcount->text(), QStringLiteral("0 items"));
    dialogs.fileAnswers = {Path(appFolder + "report.txt")};
    window->savereportbutton->click();
    // Saving after Clear overwrites report.txt with an empty file rather than leaving the two
    // earlier rows in it.
    EXPECT_EQ(readFile(appFolder + "report.txt"), "");
}

// Select All acts as a toggle over every row. The row added while all rows are checked starts
// unchecked, and the second click still leaves all three unchecked, including the one that was
// never checked.
TEST_F(ReportTest, SelectAllChecksAndClearsEveryRowAndNewRowsStartClear) {
    const auto window = start();
    window->AddReportItem("/a", "x");
    window->AddReportItem("/b", "y");
    auto states = [&] {
        std::vector<Qt::CheckState> result;
        for (int i = 0; i < window->report->topLevelItemCount(); ++i)
            result.push_back(window->report->topLevelItem(i)->checkState(0));
        return result;
    };
    window->selectallreportcb->click();
    EXPECT_EQ(states(), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Checked}));
    window->AddReportItem("/c", "z");
    EXPECT_EQ(states().back(), Qt::Unchecked);
    window->selectallreportcb->click();
    EXPECT_EQ(states(), std::vector<Qt::CheckState>(3, Qt::Unchecked));
}

TEST_F(ReportTest, JumpToLocationShowsTheSelectedObjectOnly) {
    const auto window = start();
    window->AddReportItem("/data/x, y.exe", "Infected: a.b.c.d");
    // With no row selected, the action shows nothing.
    window->JumptoLocation1->trigger();
    EXPECT_TRUE(dialogs.shownItems.empty());
    window->report->topLevelItem(0)->setSelected(true);
    window->JumptoLocation1->trigger();
    window->reportDblClick();
    // The action and the double-click each show the selected row's object once, so the same path
    // is expected twice. The comma and space in the path check that the object is passed whole.
    EXPECT_EQ(dialogs.shownItems, (std::vector<QString>(2, QStringLiteral("/data/x, y.exe"))));
}

TEST_F(ReportTest, ADoubleClickOnTheEmptyPartOfTheListActsOnTheSelectedRow) {
    const auto window = start();
    window->AddReportItem("/data/a.exe", "Infected: a.b.c.d");
    window->report->topLevelItem(0)->setSelected(true);
    QWidget* viewport = window->report->viewport();
    // This point is two pixels above the viewport's bottom edge, below the only row, and the
    // ASSERT confirms no item is there before clicking.
    const QPoint empty(viewport->width() / 2, viewport->height() - 2);
    ASSERT_EQ(window->report->itemAt(empty), nullptr);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    // The click on empty space does not clear the selection, so the double-click still shows the
    // selected row exactly once.
    EXPECT_EQ(dialogs.shownItems, std::vector<QString>{QStringLiteral("/data/a.exe")});
}

// The worker calls the window only through its ScanSink interface, from a thread other than the
// GUI thread. After join the results need not be visible yet, so the test waits for the last call
// and then relies on calls being applied in the order they were made.
TEST_F(ReportTest, ScanResultsFromAnotherThreadArriveInOrder) {
    const auto window = start();
    std::thread worker([&] {
        scanner::ScanSink& sink = *window;
        for (int i = 0; i < 50; ++i) sink.addReportItem("/f" + std::to_string(i), "v", "");
        sink.setCounts(120, 50);
        sink.setElapsedText("2 seconds");
        sink.setFileProgress(40);
        sink.setArchiveProgress(70);
        sink.addLogLine("Scan", "from the worker");
    });
    worker.join();
    // The archive progress is the last call handed on.
    ASSERT_TRUE(WaitFor([&] { return window->progressbar->value() == 70; }));
    ASSERT_EQ(window->report->topLevelItemCount(), 50);
    // Rows must keep the worker's order, /f0 through /f49.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(window->report->topLevelItem(i)->text(0), QStringLiteral("/f%1").arg(i));
    EXPECT_EQ(window->reportitemcount->text(), QStringLiteral("50 items"));
    // setCounts(120, 50) shows up as 120 in Label8 and 50 in Label13.
    EXPECT_EQ(window->Label8->text(), QStringLiteral("120"));
    EXPECT_EQ(window->Label13->text(), QStringLiteral("50"));
    EXPECT_EQ(window->Label5->text(), QStringLiteral("2 seconds"));
    EXPECT_EQ(window->fileprogress->value(), 40);
    // A log entry reads as "category>text".
    EXPECT_EQ(LogTexts(*window).back(), "Scan>from the worker");
}

// Both the clipboard copy and the saved file must match sessionLog().text() byte for byte.
TEST_F(ReportTest, LogIsCopiedAndSavedAsShown) {
    const auto window = start();
    window->logcopytoclipboardbutton->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), window->sessionLog().text());
    EXPECT_EQ(window->StatusText(), QStringLiteral("T78"));
    dialogs.fileAnswers = {Path(appFolder + "saved.log")};
    window->savelogfile->click();
    EXPECT_EQ(readFile(appFolder + "saved.log"), window->sessionLog().text());
    // The log tab may fill in later than the save, so the test waits until it shows one line per
    // session log line (newlines plus one).
    ASSERT_TRUE(WaitFor([&] { return window->logfile->toPlainText().count(QLatin1Char('\n')) + 1 ==
                                      static_cast<int>(window->sessionLog().lines().size()); }));
}

// The same path, inside a folder that does not exist, is given to both Save Report and Save Log.
// Each click must show exactly one error dialog with the file dialog's title, the path and the
// system's reason.
TEST_F(ReportTest, AFailedSaveShowsAnErrorNamingTheFileAndTheReasonAndTheWindowGoesOn) {
    const auto window = start();
    window->AddReportItem("/a", "x");
    const std::string unwritable = appFolder + "no such folder/saved.txt";
    for (QPushButton* button : {window->savereportbutton, window->savelogfile}) {
        dialogs.fileAnswers = {Path(unwritable)};
        // Cleared on each pass so that the size check counts only this button's dialog.
        dialogs.shownTasks.clear();
        button->click();
        const QString title = dialogs.shownFileDialogs.back().title;
        ASSERT_EQ(dialogs.shownTasks.size(), 1u) << title.toStdString();
        const auto& shown = dialogs.shownTasks.front();
        EXPECT_EQ(shown.title, title);
        EXPECT_EQ(shown.icon, scanner::TaskIcon::Error);
        EXPECT_TRUE(shown.content.contains(Path(unwritable))) << shown.content.toStdString();
        EXPECT_TRUE(shown.content.contains(QStringLiteral("No such file or directory"))) << shown.content.toStdString();
    }
    EXPECT_EQ(dialogs.shownFileDialogs.front().title, QStringLiteral("Save Report"));
    EXPECT_EQ(dialogs.shownFileDialogs.back().title, QStringLiteral("Save Log"));

    // After both failed saves the window still takes Clear and updates its count.
    window->clearreportbutton->click();
    EXPECT_EQ(window->reportitemcount->text(), QStringLiteral("0 items"));
}

// sendEvent delivers the event right away, so the exception is thrown inside that call, and the
// application's handler passes the message to the window, which logs it under "Debug".
TEST_F(ReportTest, AnExceptionEscapingEventHandlingReachesTheApplicationsHandler) {
    struct Throwing : QObject {
        bool event(QEvent*) override { throw std::runtime_error("thrown by an event handler"); }
    } receiver;
    const auto window = start();
    auto& app = testing_support::GuiApp();
    app.setExceptionHandler([&](const std::string& message) { window->MadExceptionHandler1Exception(message); });
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &event);
    // Reset before the window goes out of scope, because the handler holds a reference to it.
    app.setExceptionHandler({});
    EXPECT_EQ(LogTexts(*window).back(), "Debug>thrown by an event handler");
}

}  // namespace
