// Repair of findings into the quarantine archive and the Quarantine tab,
// headless through the dialogs seam. Processes are injected: nothing real is
// ever ended.
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/date_time_text.h"
#include "common/md5.h"
#include "platform/registry.h"
#include "scanner/core/quarantine_archive.h"
#include "scanner/core/quarantine_list.h"
#include "scanner/ui/fquarantine.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/external_tool.h"
#include "tests/support/fake_process_source.h"
#include "tests/support/small_file_system.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using scanner::TaskResult;
using testing_support::readFile;

// The autostart Run key under the current user's hive. Repair must delete a value naming the
// object's exact path.
constexpr const char* kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class QuarantineTest : public testing_support::WindowTest {
protected:
    // The fake process source goes in before any repair runs. The back-pointer lets
    // WatchedProcesses check the progress window during each termination.
    std::unique_ptr<Tfnorvask> startWindow() {
        auto window = start();
        window->processSource = &processes;
        processes.window = window.get();
        return window;
    }

    // Checks the report rows of these objects and clicks Repair, answering Yes.
    void repair(Tfnorvask& window, const std::vector<std::string>& objects) {
        for (const auto& object : objects) {
            window.AddReportItem(object, "Infected: Trojan.Win32.Agent.a", common::GetFileMD5Hex(object, -1));
            window.report->topLevelItem(window.report->topLevelItemCount() - 1)->setCheckState(0, Qt::Checked);
        }
        dialogs.taskAnswers = {TaskResult::Yes};
        window.repairbutton->click();
    }

    // Each row gives the folder from column 2 and the file name from column 1, in view order.
    static std::vector<std::pair<std::string, std::string>> Rows(const Tfnorvask& window) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < window.zipView->topLevelItemCount(); ++i)
            rows.emplace_back(window.zipView->topLevelItem(i)->text(2).toStdString(),
                              window.zipView->topLevelItem(i)->text(1).toStdString());
        return rows;
    }

    // Notes whether the progress window is up as each process is ended.
    struct WatchedProcesses : testing_support::FakeProcessSource {
        // Overwritten on every call, so it keeps the visibility seen at the last termination.
        bool terminate(std::uint32_t id) override {
            progressShownWhileRepairing = window->fquarantine->isVisible();
            return FakeProcessSource::terminate(id);
        }
        Tfnorvask* window = nullptr;
        bool progressShownWhileRepairing = false;
    } processes;
};

TEST_F(QuarantineTest, AFindingIsQuarantinedListedAfterARestartOpensWithUnzipAndRestoresByteForByte) {
    std::string content;
    // 5000 bytes that repeat the pattern i*13 mod 256, so a byte-for-byte comparison catches any
    // change made on the way into or out of the archive.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 13 % 256);
    const fs::path object = sandbox.writeFile("data/evil.exe", content);
    const std::string path = object.string();
    const std::string folder = object.parent_path().string() + "/";
    reg::writeValue(reg::Hive::CurrentUser, kRun, "evil", {reg::ValueType::String, path, 0});
    // The modification time is taken before repair. The list's date column must equal this time
    // passed through the same DOS date-time conversion, which has two-second resolution.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Only the exact path (or file name) is the object: other letter case is another file.
    const std::string upper = QString::fromStdString(path).toUpper().toStdString();
    reg::writeValue(reg::Hive::CurrentUser, kRun, "other case", {reg::ValueType::String, upper, 0});
    // Only 104 (the exact path) and 105 (the bare file name) match the object. The upper-case
    // path, the upper-case name and the unrelated program must survive.
    processes.add(101, upper);
    processes.add(102, "/usr/bin/other");
    processes.add(103, "EVIL.EXE");
    processes.add(104, path);
    processes.add(105, "evil.exe");

    auto window = startWindow();
    EXPECT_FALSE(window->fquarantine->isVisible());
    repair(*window, {path});
    EXPECT_FALSE(fs::exists(object));
    EXPECT_EQ(processes.terminated(), (std::vector<std::uint32_t>{104, 105}));
    EXPECT_TRUE(processes.progressShownWhileRepairing);
    EXPECT_FALSE(window->fquarantine->isVisible());
    EXPECT_FALSE(reg::readValue(reg::Hive::CurrentUser, kRun, "evil"));
    EXPECT_TRUE(reg::readValue(reg::Hive::CurrentUser, kRun, "other case"));
    EXPECT_EQ(window->report->topLevelItemCount(), 0);
    EXPECT_EQ(Rows(*window), (std::vector<std::pair<std::string, std::string>>{{folder, "evil.exe"}}));
    EXPECT_EQ(LogTexts(*window).back(), "Quarantine>" + path);
    // The confirmation (T65) and the result (T66). Empty content means no object failed.
    ASSERT_EQ(dialogs.shownTasks.size(), 2u);
    EXPECT_EQ(dialogs.shownTasks[0].instruction, QStringLiteral("T65"));
    EXPECT_EQ(dialogs.shownTasks[1].instruction, QStringLiteral("T66"));
    EXPECT_EQ(dialogs.shownTasks[1].content, QString());
    // Everything was moved at once, so no rename is left pending for a later restart.
    EXPECT_TRUE(reg::pendingFileRenameOperations().empty());

    window.reset();
    // After a restart the list is read back from the archive file alone.
    window = startWindow();
    EXPECT_EQ(Rows(*window), (std::vector<std::pair<std::string, std::string>>{{folder, "evil.exe"}}));
    EXPECT_EQ(window->zipView->topLevelItem(0)->text(0).toStdString(),
              common::DefaultDateTimeText(scanner::DosDateTimeToLocal(scanner::DosDateTimeOf(st.st_mtime))));

    const fs::path peer = sandbox.dir("peer");
    // The entry is stored under its absolute path, and the archive opens with the password from
    // common::QuarantinePassword.
    const auto unzip = testing_support::runTool(
        QStringLiteral("unzip"),
        {QStringLiteral("-P"), QString::fromStdString(common::QuarantinePassword(appFolder)),
         QString::fromStdString(appFolder + "quarantine.zip"), QStringLiteral("-d"), testing_support::qpath(peer)},
        sandbox.root());
    EXPECT_LE(unzip.exitCode, 1) << unzip.output;  // 1: the leading "/" was stripped
    // Dropping the leading '/' maps, for example, /tmp/s/data/evil.exe to
    // peer/tmp/s/data/evil.exe, which is where unzip put it.
    EXPECT_TRUE(readFile(peer / path.substr(1)) == content);

    window->zipView->topLevelItem(0)->setCheckState(0, Qt::Checked);
    dialogs.taskAnswers = {TaskResult::Yes};
    window->qrestorebutton->click();
    EXPECT_TRUE(readFile(object) == content);
    EXPECT_EQ(window->zipView->topLevelItemCount(), 0);
    EXPECT_EQ(LogTexts(*window).back(), "Restore>evil.exe -> " + folder);
    EXPECT_EQ(dialogs.shownTasks.back().instruction, QStringLiteral("T70"));
    window.reset();
    EXPECT_EQ(startWindow()->zipView->topLevelItemCount(), 0);
}

TEST_F(QuarantineTest, OddNamesAndLinksAreQuarantinedAndRestoredAndASwappedFileIsLeftAlone) {
    // A name with raw non-ASCII bytes, which the log must keep as the path's own bytes.
    const std::string odd = sandbox.writeFile("data/bad\xff\xfe.com", "odd").string();
    const std::string real = sandbox.writeFile("real/evil.com", "linked").string();
    const std::string link = (sandbox.root() / "data/link.com").string();
    // For the link, both the link and the file it points to are gone after repair, and restoring
    // brings the content back at `real`.
    fs::create_symlink(real, link);
    const std::string swapped = sandbox.writeFile("data/swapped.com", "malware").string();
    auto window = startWindow();
    // The digest is taken before the content changes, so the file no longer matches its finding at
    // repair time.
    const std::string swappedDigest = common::GetFileMD5Hex(swapped, -1);
    sandbox.writeFile("data/swapped.com", "innocent");  // after the scan
    for (const auto& [object, digest] : {std::pair{odd, common::GetFileMD5Hex(odd, -1)},
                                         std::pair{link, common::GetFileMD5Hex(link, -1)},
                                         std::pair{swapped, swappedDigest}}) {
        window->AddReportItem(object, "Infected: a.b.c.d", digest);
        window->report->topLevelItem(window->report->topLevelItemCount() - 1)->setCheckState(0, Qt::Checked);
    }
    dialogs.taskAnswers = {TaskResult::Yes};
    window->repairbutton->click();
    EXPECT_FALSE(fs::exists(fs::symlink_status(odd)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(real)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(readFile(swapped), "innocent");
    ASSERT_EQ(window->report->topLevelItemCount(), 1);  // the row of what was not moved stays
    EXPECT_EQ(window->report->topLevelItem(0)->text(0).toStdString(), swapped);
    EXPECT_EQ(dialogs.shownTasks.back().icon, scanner::TaskIcon::Warning);
    EXPECT_TRUE(dialogs.shownTasks.back().content.contains(QString::fromStdString(swapped)));
    const auto log = LogTexts(*window);
    EXPECT_NE(std::find(log.begin(), log.end(), "Quarantine>" + odd), log.end());  // the path's own bytes
    EXPECT_TRUE(log.back().starts_with("Quarantine>" + swapped + ": not moved")) << log.back();
    EXPECT_EQ(window->zipView->topLevelItemCount(), 2);

    // A new file of the user's at an entry's name: asked about, and kept by
    // the default answer, with its entry; the other entry is restored.
    sandbox.writeFile("data/bad\xff\xfe.com", "the user's new file");
    // Both remaining entries are checked. The single Yes covers only the restore confirmation; the
    // overwrite question for odd's path gets the default No, and the warning after it names odd.
    window->selectallquarantinecb->click();
    dialogs.taskAnswers = {TaskResult::Yes};
    dialogs.shownTasks.clear();
    window->qrestorebutton->click();
    ASSERT_EQ(dialogs.shownTasks.size(), 3u);
    EXPECT_EQ(dialogs.shownTasks[1].content, QString::fromStdString(odd));
    EXPECT_EQ(dialogs.shownTasks[1].buttons, scanner::TaskButtons::YesNo);
    EXPECT_TRUE(dialogs.shownTasks[1].defaultNo);
    EXPECT_EQ(readFile(odd), "the user's new file");
    EXPECT_EQ(readFile(real), "linked");
    // The link's entry was restored to `real`, so only odd's entry is left, and it comes back
    // unchecked.
    EXPECT_EQ(window->ZipForge1->entries().size(), 1u);
    ASSERT_EQ(window->zipView->topLevelItemCount(), 1);
    EXPECT_EQ(window->zipView->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(dialogs.shownTasks[2].content.contains(QString::fromStdString(odd)));

    window->zipView->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // One Yes confirms the restore and the other permits overwriting the user's file.
    dialogs.taskAnswers = {TaskResult::Yes, TaskResult::Yes};
    window->qrestorebutton->click();
    EXPECT_EQ(readFile(odd), "odd");
    EXPECT_EQ(window->zipView->topLevelItemCount(), 0);
    EXPECT_EQ(dialogs.shownTasks.back().instruction, QStringLiteral("T70"));
}

TEST_F(QuarantineTest, AFileThatCannotBeRemovedKeepsItsRowAndTheMessageSaysWhy) {
    const std::string stuck = sandbox.writeFile("locked/stuck.exe", "stuck").string();
    const std::string moved = sandbox.writeFile("data/moved.exe", "moved").string();
    // Immutable for the superuser, in a read-only folder for anyone else.
    const bool root = ::geteuid() == 0;
    // Without root, the folder is made read-only (0555), so unlinking fails with EACCES. Root
    // bypasses permissions, so it sets the file's immutable flag instead, which fails with EPERM.
    // Returns false only when the flag cannot be read or set.
    const auto lock = [&](bool on) {
        if (!root) {
            ::chmod((sandbox.root() / "locked").c_str(), on ? 0555 : 0755);
            return true;
        }
        const int fd = ::open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        // The comma expression computes the new flag word and then writes it back, and the write
        // runs only if the read succeeded.
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                           ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
        return done;
    };
    if (!lock(true)) GTEST_SKIP() << "this file system keeps no immutable flag";
    auto window = startWindow();
    repair(*window, {stuck, moved});
    // Unlocked right after repair, so the later checks and the sandbox cleanup can reach the file.
    lock(false);
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(moved));
    ASSERT_EQ(window->report->topLevelItemCount(), 1);
    EXPECT_EQ(window->report->topLevelItem(0)->text(0).toStdString(), stuck);
    const auto& shown = dialogs.shownTasks.back();
    EXPECT_EQ(shown.icon, scanner::TaskIcon::Warning);
    // Not the plain success instruction. The content pairs the path with the system's error text,
    // and text 67 must not appear.
    EXPECT_NE(shown.instruction, QStringLiteral("T66"));
    const QString reason = root ? QStringLiteral("Operation not permitted") : QStringLiteral("Permission denied");
    EXPECT_TRUE(shown.content.contains(QString::fromStdString(stuck) + QStringLiteral(": ") + reason))
        << shown.content.toStdString();
    EXPECT_FALSE(shown.content.contains(QStringLiteral("T67")));
}

// The archive's file system full: the list keeps showing what the archive
// holds, and the messages name what stayed in it or was never stored.
TEST_F(QuarantineTest, OnAFullFileSystemTheListShowsWhatTheArchiveHolds) {
    SKIP_WITHOUT_SMALL_FILE_SYSTEM();
    // A 4 MiB file system mounted at the app folder, so only the archive's writes can run out of
    // space.
    testing_support::SmallFileSystem small(appFolder, 4 * 1024 * 1024,
                                           testing_support::SmallFileSystem::Content::Kept);
    const std::string a = sandbox.writeFile("data/a.exe", "A").string();
    const std::string b = sandbox.writeFile("data/b.exe", "B").string();
    const std::string c = sandbox.writeFile("data/c.exe", "C").string();
    auto window = startWindow();
    repair(*window, {a, b});
    const auto stored = Rows(*window);
    ASSERT_EQ(stored.size(), 2u);
    // With no space left, storing c fails, so c stays on disk and gets no row.
    small.Fill();
    repair(*window, {c});
    EXPECT_TRUE(fs::exists(c));
    EXPECT_EQ(Rows(*window), stored);  // no row for what the archive never got

    // Delete and Restore of an entry that the archive cannot let go.
    for (const auto& [object, button] : {std::pair{a, window->qdeletebutton}, std::pair{b, window->qrestorebutton}}) {
        const QString name = QString::fromStdString(fs::path(object).filename().string());
        window->zipView->findItems(name, Qt::MatchExactly, 1)[0]->setCheckState(0, Qt::Checked);
        dialogs.taskAnswers = {TaskResult::Yes};
        button->click();
        EXPECT_EQ(Rows(*window), stored) << object;
        const auto& shown = dialogs.shownTasks.back();
        EXPECT_EQ(shown.icon, scanner::TaskIcon::Warning) << object;
        EXPECT_TRUE(shown.content.contains(QStringLiteral("No space left on device"))) << shown.content.toStdString();
        EXPECT_TRUE(shown.content.contains(QString::fromStdString(object))) << shown.content.toStdString();
    }
    // The data folder is outside the small file system, so b's content is written back there even
    // though its entry stays in the archive.
    EXPECT_EQ(readFile(b), "B");

    small.Free();
    window.reset();
    // Both lists are sorted because the order after reopening is not part of the check.
    auto listed = Rows(*startWindow());
    auto expected = stored;
    std::ranges::sort(listed);
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
}

TEST_F(QuarantineTest, RepairRefusesAtOnceWhileAnotherInstanceWritesTheArchive) {
    const std::string object = sandbox.writeFile("data/evil.exe", "x").string();
    reg::writeValue(reg::Hive::CurrentUser, kRun, "evil", {reg::ValueType::String, object, 0});
    processes.add(101, object);
    auto first = startWindow();
    auto second = startWindow();
    // The first window holds the archive, so the second cannot write it.
    ASSERT_FALSE(second->ZipForge1->writable());
    second->AddReportItem(object, "Infected: a.b.c.d", common::GetFileMD5Hex(object, -1));
    second->report->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Refused before anything is touched: a single error dialog, no process ended, and the file,
    // the Run value and the row all stay.
    second->repairbutton->click();
    ASSERT_EQ(dialogs.shownTasks.size(), 1u);
    EXPECT_EQ(dialogs.shownTasks[0].icon, scanner::TaskIcon::Error);
    EXPECT_TRUE(fs::exists(object));
    EXPECT_TRUE(processes.terminated().empty());
    EXPECT_TRUE(reg::readValue(reg::Hive::CurrentUser, kRun, "evil"));
    EXPECT_EQ(second->report->topLevelItemCount(), 1);
}

TEST_F(QuarantineTest, TwoRowsOfOnePathStoreOnce) {
    const std::string object = sandbox.writeFile("data/twice.exe", "x").string();
    auto window = startWindow();
    // Two rows of one path store one entry, report no failure and both disappear.
    repair(*window, {object, object});
    EXPECT_FALSE(fs::exists(object));
    EXPECT_EQ(window->zipView->topLevelItemCount(), 1);
    EXPECT_EQ(window->ZipForge1->entries().size(), 1u);
    EXPECT_TRUE(reg::pendingFileRenameOperations().empty());
    EXPECT_EQ(dialogs.shownTasks.back().content, QString());
    EXPECT_EQ(window->report->topLevelItemCount(), 0);
}

TEST_F(QuarantineTest, WithoutCheckedRowsOrWithNoNothingChanges) {
    const std::string object = sandbox.writeFile("data/keep.exe", "x").string();
    auto window = startWindow();
    // With no row checked, Repair does nothing and asks nothing.
    window->AddReportItem(object, "Infected: a.b.c.d");
    window->repairbutton->click();
    EXPECT_TRUE(dialogs.shownTasks.empty());

    window->report->topLevelItem(0)->setCheckState(0, Qt::Checked);
    window->repairbutton->click();  // answered No
    EXPECT_TRUE(fs::exists(object));
    EXPECT_EQ(window->report->topLevelItemCount(), 1);

    // With the list empty, Restore and Delete still ask and then report. Tasks 1 and 2 belong to
    // Restore, and tasks 3 and 4 to Delete, after task 0 from the refused repair.
    dialogs.taskAnswers = {TaskResult::Yes, TaskResult::Ok, TaskResult::Yes};
    window->qrestorebutton->click();
    window->qdeletebutton->click();
    ASSERT_EQ(dialogs.shownTasks.size(), 5u);
    EXPECT_EQ(dialogs.shownTasks[2].instruction, QStringLiteral("T70"));
    EXPECT_EQ(dialogs.shownTasks[4].instruction, QStringLiteral("T73"));
    EXPECT_TRUE(processes.terminated().empty());
}

TEST_F(QuarantineTest, SelectAllAndDeleteRemoveOnlyTheCheckedEntries) {
    const std::string a = sandbox.writeFile("data/a.exe", "A").string();
    const std::string b = sandbox.writeFile("data/b.exe", "B").string();
    auto window = startWindow();
    repair(*window, {a, b});
    ASSERT_EQ(window->zipView->topLevelItemCount(), 2);
    window->selectallquarantinecb->click();
    // Select all, then a unchecked by hand, so Delete removes only b's entry. The restart below
    // shows the removal is in the archive, and b's file is not brought back.
    window->zipView->findItems(QStringLiteral("a.exe"), Qt::MatchExactly, 1)[0]->setCheckState(0, Qt::Unchecked);
    dialogs.taskAnswers = {TaskResult::Yes};
    window->qdeletebutton->click();
    EXPECT_EQ(Rows(*window).size(), 1u);
    EXPECT_EQ(Rows(*window)[0].second, "a.exe");
    window.reset();
    window = startWindow();
    EXPECT_EQ(Rows(*window).size(), 1u);
    EXPECT_EQ(Rows(*window)[0].second, "a.exe");
    EXPECT_FALSE(fs::exists(b));
}

}  // namespace
