// The whitelist tab and the report's Add to Whitelist.
#include <QAbstractItemModel>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include "common/whitelist.h"
#include "platform/database.h"
#include "tests/scanner/ui/window_fixture.h"

namespace {

using scanner::TaskResult;

class WhitelistTabTest : public testing_support::WindowTest {
protected:
    // The filepath column of the window's whitelist table, in table order.
    std::vector<std::string> rows() { return window->whitelistdb->table().fieldValues("filepath"); }
    // Whether the last dialog shown had these title and instruction keys.
    void expectLastTask(const char* title, const char* instruction) {
        // ASSERT ends the check here when no dialog was shown, so back() is never read from an
        // empty list.
        ASSERT_FALSE(dialogs.shownTasks.empty());
        EXPECT_EQ(dialogs.shownTasks.back().title, QString::fromUtf8(title));
        EXPECT_EQ(dialogs.shownTasks.back().instruction, QString::fromUtf8(instruction));
    }
    std::unique_ptr<Tfnorvask> window;
};

// The four clicks use the answers in order. The first adds the path, and the identical second is
// refused with the T82/T83 dialog. The third differs only in case and is added, and nullopt, a
// cancelled file dialog, adds nothing. That leaves two rows, one task dialog and the newer row
// selected.
TEST_F(WhitelistTabTest, AddFileRefusesTheSameTextAndTakesAnotherCase) {
    window = start();
    dialogs.fileAnswers = {QStringLiteral("/Tools/a.exe"), QStringLiteral("/Tools/a.exe"), QStringLiteral("/tools/a.exe"),
                           std::nullopt};
    window->addfilebutton->click();
    window->addfilebutton->click();
    expectLastTask("T82", "T83");
    window->addfilebutton->click();
    window->addfilebutton->click();
    EXPECT_EQ(rows(), (std::vector<std::string>{"/Tools/a.exe", "/tools/a.exe"}));
    EXPECT_EQ(dialogs.shownTasks.size(), 1u);
    EXPECT_EQ(dialogs.shownFileDialogs.front().title, QStringLiteral("Add file to whitelist"));
    EXPECT_EQ(window->whitelistgrid->model()->rowCount(), 2);
    EXPECT_EQ(window->whitelistgrid->currentIndex().row(), 1);
}

TEST_F(WhitelistTabTest, AddFolderEndsTheRowWithTheSeparator) {
    window = start();
    // "/" is kept as it is, "/data" is stored as "/data/", so the third answer matches it and is
    // refused with T82/T84.
    dialogs.fileAnswers = {QStringLiteral("/"), QStringLiteral("/data"), QStringLiteral("/data/")};
    for (int i = 0; i < 3; ++i) window->addfolderbutton->click();
    EXPECT_EQ(rows(), (std::vector<std::string>{"/", "/data/"}));
    expectLastTask("T82", "T84");
}

TEST_F(WhitelistTabTest, AddToWhitelistAddsEveryTimeAndTakesTheRowOffTheReport) {
    window = start();
    // With no report row selected nothing is asked.
    window->AddtoWhitelist1->trigger();  // no report row selected
    EXPECT_TRUE(dialogs.shownTasks.empty());
    // Pass 0 selects row 0, "/data/x.exe", whose row is then taken off. Pass 1 leaves keep, x,
    // keep, so row 1 is again x. The whitelist takes the same path twice, and two keep rows
    // remain.
    for (int i = 0; i < 2; ++i) {
        window->AddReportItem("/data/x.exe", "Infected: a.b.c.d");
        window->AddReportItem("/data/keep.exe", "Infected: a.b.c.d");
        window->report->topLevelItem(i)->setSelected(true);
        window->AddtoWhitelist1->trigger();
        expectLastTask("T90", "T91");
    }
    EXPECT_EQ(rows(), (std::vector<std::string>(2, "/data/x.exe")));
    EXPECT_EQ(window->report->topLevelItemCount(), 2);
    EXPECT_EQ(window->reportitemcount->text(), QStringLiteral("2 items"));
}

TEST_F(WhitelistTabTest, RemoveAsksWithThePathAndDeletesOnYes) {
    // The rows exist before start(), so the window loads three rows.
    createWhitelist({"/a", "/b", "/c"});
    window = start();
    window->whitelistgrid->selectRow(1);
    // No leaves the table as it was; Yes deletes the selected path, whose text is the dialog's
    // content.
    dialogs.taskAnswers = {TaskResult::No, TaskResult::Yes};
    window->whitelistremovebutton->click();
    EXPECT_EQ(rows().size(), 3u);
    window->whitelistremovebutton->click();
    expectLastTask("T85", "T86");
    EXPECT_EQ(dialogs.shownTasks.back().content, QStringLiteral("/b"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"/a", "/c"}));
    // After "/b" goes, row 1 holds "/c" and stays selected.
    EXPECT_EQ(window->whitelistgrid->currentIndex().row(), 1);
}

TEST_F(WhitelistTabTest, ClearEmptiesOnYesOnlyAndClearOrRemoveOnAnEmptyTableGivesADebugLine) {
    createWhitelist({"/1", "/2", "/3", "/4", "/5"});
    window = start();
    dialogs.taskAnswers = {TaskResult::No, TaskResult::Yes, TaskResult::Yes};
    window->whitelistclearbutton->click();
    EXPECT_EQ(rows().size(), 5u);
    window->whitelistclearbutton->click();
    expectLastTask("T79", "T80");
    EXPECT_EQ(dialogs.shownTasks.back().content, QStringLiteral("T81"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(window->whitelistgrid->model()->rowCount(), 0);

    window->whitelistclearbutton->click();
    // rfind at position 0 matches only at the start, so this checks that the text begins with
    // "Debug>".
    EXPECT_EQ(LogTexts(*window).back().rfind("Debug>", 0), 0u);

    // Remove on the empty table asks with no content; Yes fails the same way.
    const auto lines = window->sessionLog().lines().size();
    dialogs.taskAnswers = {TaskResult::Yes};
    window->whitelistremovebutton->click();
    expectLastTask("T85", "T86");
    EXPECT_TRUE(dialogs.shownTasks.back().content.isEmpty());
    // Exactly one log line is added by the failed remove.
    ASSERT_EQ(window->sessionLog().lines().size(), lines + 1);
    EXPECT_EQ(LogTexts(*window).back().rfind("Debug>", 0), 0u);
}

TEST_F(WhitelistTabTest, TheScanRunDetachesTheViewAndDisablesThreeButtons) {
    window = start();
    // While detached, adding a file, adding a folder and removing are disabled, but clearing stays
    // enabled.
    window->DetachWhitelistView();
    for (QPushButton* button : {window->addfilebutton, window->addfolderbutton, window->whitelistremovebutton})
        EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(window->whitelistclearbutton->isEnabled());
    window->AddReportItem("/during/scan", "v");
    window->report->topLevelItem(0)->setSelected(true);
    // The report's Add to Whitelist still writes to the scan's whitelist, though the detached grid
    // shows no row until reattached.
    window->AddtoWhitelist1->trigger();
    EXPECT_EQ(window->whitelistgrid->model()->rowCount(), 0);
    EXPECT_TRUE(window->scanWhitelist().IsWhitelisted("/during/scan"));

    window->ReattachWhitelistView();
    EXPECT_TRUE(window->addfilebutton->isEnabled());
    EXPECT_EQ(window->whitelistgrid->model()->rowCount(), 1);
}

}  // namespace
