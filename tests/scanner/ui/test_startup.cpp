// Start-up and shutdown of the main window.
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>

#include "platform/registry.h"
#include "platform/window_messages.h"
#include "platform/zip_archive.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/small_file_system.h"

namespace {

using testing_support::readFile;
using testing_support::WaitFor;
using StartupTest = testing_support::WindowTest;
namespace fs = std::filesystem;

TEST_F(StartupTest, WritesTheStartupLinesInOrder) {
    // EnableLUA is set to 1 so the UAC line is written. That line is then found by search, and the
    // two memory lines after it are checked by prefix.
    platform::registry::writeValue(platform::registry::Hive::LocalMachine,
                                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "EnableLUA",
                                   {platform::registry::ValueType::DWord, "", 1});
    const auto window = start();
    const auto texts = LogTexts(*window);
    // The checks name eight lines, and exactly three must follow the physical memory line. So nine
    // or more puts the UAC line at index 3 or later, with at least one other line between it and
    // the version line.
    ASSERT_GE(texts.size(), 9u);
    EXPECT_EQ(texts[0], "Session>Started");
    EXPECT_EQ(texts[1], "Startup>The Norvask 2010 6.2.1.2024");
    const auto uac = std::find(texts.begin(), texts.end(), "Startup>UAC enabled.");
    ASSERT_NE(uac, texts.end());
    // rfind(prefix, 0) == 0 tests whether the text starts with prefix.
    EXPECT_EQ((uac + 1)->rfind("Startup>Memory load: ", 0), 0u);
    EXPECT_EQ((uac + 2)->rfind("Startup>Physical memory: ", 0), 0u);
    EXPECT_TRUE((uac + 2)->ends_with("Mb"));
    // The tail holds every line after the physical memory line, so any extra closing line fails
    // the comparison.
    const std::vector<std::string> tail(uac + 3, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Startup>Malware Database: " + appFolder + "malware.abs",
                                              "Startup>Whitelist Database: " + liveWhitelist(),
                                              std::string("Startup>Malware Database Version ") + kDatabaseVersion}));
    EXPECT_EQ(window->dbver2->text().toStdString(), kDatabaseVersion);
    EXPECT_EQ(window->entries2->text(), QStringLiteral("0"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("The Norvask 2010 v6.2.1.2024"));
    EXPECT_EQ(window->PageControl1->currentWidget(), window->Hometab);
    EXPECT_EQ(window->PageControl1->tabText(2), QStringLiteral("T9"));
    EXPECT_FALSE(window->loading);
    EXPECT_TRUE(dialogs.shownTasks.empty());
}

TEST_F(StartupTest, LastUpdateNeverForAMissingOrZeroStamp) {
    // A missing key (empty INI) and ts=0 must both show never.
    for (const std::string ini : {"", "[main]\r\nts=0\r\n"}) {
        sandbox.writeFile("app/norvask.ini", ini);
        const auto window = start();
        EXPECT_EQ(window->lastupdate->text(), QStringLiteral("never")) << ini;
    }
}

TEST_F(StartupTest, HeuristicLevelKeepsItsLowByteRaisedTo50) {
    // The stored level keeps its low byte, and a value below 50 becomes 50. 300 has low byte 44,
    // so it gives 50. 341 gives 85, 30 gives 50 and 90 stays. No key gives 85. The field, the
    // label and the scan options must agree.
    const std::pair<std::string, int> cases[] = {{"30", 50}, {"300", 50}, {"341", 85}, {"90", 90}, {"", 85}};
    for (const auto& [stored, level] : cases) {
        sandbox.writeFile("app/norvask.ini", stored.empty() ? "" : "[main]\r\nheuristiclevel=" + stored + "\r\n");
        const auto window = start();
        EXPECT_EQ(window->heuristiclevel, level) << stored;
        EXPECT_EQ(window->heuristicslabel->text(), QString::number(level)) << stored;
        EXPECT_EQ(window->scanoptions.heuristicLevel, level) << stored;
    }
}

TEST_F(StartupTest, OnlyAnExactFirstSwitchStartsMinimised) {
    // Only the first argument counts, compared exactly, so /UPDATE and a second-place /smart do
    // not minimise. Any argument still sets cmdline, starts clshow and opens scanpage.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"/update"}, true}, {{"/smart"}, true}, {{"/UPDATE"}, false}, {{"x", "/smart"}, false}, {{}, false}};
    for (const auto& [arguments, minimised] : cases) {
        const auto window = start(arguments);
        EXPECT_EQ(window->isMinimized(), minimised) << (arguments.empty() ? "" : arguments.front());
        EXPECT_EQ(window->cmdline, !arguments.empty());
        EXPECT_EQ(window->clshow->isActive(), !arguments.empty());
        EXPECT_EQ(window->PageControl1->currentWidget(), arguments.empty() ? window->Hometab : window->scanpage);
    }
}

// A database file that is there but cannot be opened ends the start as a
// missing one does, naming the file and why.
TEST_F(StartupTest, AMissingOrUnreadableDatabaseShowsTheFatalDialogNamingTheFile) {
    const std::string malware = appFolder + "malware.abs";
    const std::string damaged = "cannot open database " + malware + ": wrong password or not a database";
    // The cases are: each database missing, 7 KiB of one repeated byte, plain text under /smart,
    // and the whitelist missing while the data folder is full.
    const struct {
        std::string file;
        std::string content;  // in its place; none: missing
        std::vector<std::string> arguments;
        std::string shown;
        bool fullDataFolder = false;  // at this first start, with the template beside the program; then freed
    } cases[] = {
        {malware, {}, {}, malware},
        {liveWhitelist(), {}, {}, liveWhitelist()},
        {malware, std::string(7 * 1024, '\x9C'), {}, damaged},
        {malware, "not a database", {"/smart"}, damaged},
        {liveWhitelist(), {}, {}, liveWhitelist(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        if (c.fullDataFolder && !testing_support::SmallFileSystem::Available()) continue;
        const std::string kept = c.file + ".kept";
        // The real file is kept aside and put back at the end of each pass. An empty content
        // leaves the path missing.
        fs::rename(c.file, kept);
        if (!c.content.empty()) sandbox.writeFile(fs::relative(c.file, sandbox.root()).string(), c.content);
        std::optional<testing_support::SmallFileSystem> dataFolder;
        if (c.fullDataFolder) {
            // The kept whitelist goes beside the program as whitelist.abs. A filled
            // SmallFileSystem of 64 << 10 = 65,536 bytes at the user data folder then leaves no
            // room to seed from it.
            fs::copy_file(kept, appFolder + "whitelist.abs");
            dataFolder.emplace(common::GetUserDataFolder(), 64 << 10);
            dataFolder->Fill();
        }
        dialogs.shownTasks.clear();
        auto window = start(c.arguments);
        // A failed start shows exactly one error dialog with an OK button, asks to end with
        // kExitFailed and stops clshow.
        ASSERT_EQ(dialogs.shownTasks.size(), 1u);
        const auto& shown = dialogs.shownTasks.front();
        EXPECT_EQ(shown.title, QStringLiteral("T97"));
        EXPECT_EQ(shown.instruction, QStringLiteral("T98"));
        EXPECT_EQ(shown.content.toStdString(), c.shown);
        EXPECT_EQ(shown.icon, scanner::TaskIcon::Error);
        EXPECT_EQ(shown.buttons, scanner::TaskButtons::Ok);
        EXPECT_TRUE(window->endRequested());
        EXPECT_EQ(window->exitCode(), common::kExitFailed);
        EXPECT_FALSE(window->clshow->isActive());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("The Norvask 2010"));
        window->close();
        // After close, the last line LogTexts returns is still the whitelist line, so no later
        // startup line was logged.
        EXPECT_EQ(LogTexts(*window).back(), "Startup>Whitelist Database: " + liveWhitelist());
        if (dataFolder) {  // the next start seeds it again
            // With the space freed, the next start must succeed without a dialog. The template is
            // then removed.
            dataFolder->Free();
            dialogs.shownTasks.clear();
            const auto again = start(c.arguments);
            EXPECT_FALSE(again->endRequested());
            EXPECT_TRUE(dialogs.shownTasks.empty());
            again->close();
            dataFolder.reset();
            fs::remove(appFolder + "whitelist.abs");
        }
        // For the missing cases nothing was written at c.file, and fs::remove just returns false,
        // so every case is restored the same way.
        fs::remove(c.file);
        fs::rename(kept, c.file);
    }
}

TEST_F(StartupTest, AQuarantineArchiveThatIsNoZipIsReplacedAndTheOldLogDeleted) {
    const std::string quarantine = appFolder + "quarantine.zip";
    // Tfnorvask is built directly, not through start(). With an empty or text-only quarantine.zip
    // it must write a valid archive and delete the earlier log. After the loop it must also create
    // an archive when the file is missing.
    for (const std::string content : {"", "just some text"}) {
        sandbox.writeFile("app/quarantine.zip", content);
        sandbox.writeFile("app/norvask.log", "an earlier run\r\n");
        const Tfnorvask window(appFolder, {}, dialogs);
        EXPECT_TRUE(platform::zip::isValidArchive(quarantine)) << content;
        EXPECT_FALSE(fs::exists(logFile()));
    }
    fs::remove(quarantine);
    const Tfnorvask window(appFolder, {}, dialogs);
    EXPECT_TRUE(platform::zip::isValidArchive(quarantine));
}

TEST_F(StartupTest, LogIsSavedEverySecondAndEndsWithSessionEnded) {
    auto window = start();
    // The once-a-second save is checked with 3 s waits. A newline inside a line is saved as a
    // backslash followed by n, so "two\nlines" stays a single log line.
    ASSERT_TRUE(WaitFor([&] { return readFile(logFile()).find("Session>Started\r\n") != std::string::npos; }, 3000));
    window->AddLogLine("Scan", "two\nlines");
    ASSERT_TRUE(WaitFor([&] { return readFile(logFile()).find("Scan>two\\nlines\r\n") != std::string::npos; }, 3000));
    window->close();
    const std::string saved = readFile(logFile());
    EXPECT_TRUE(saved.ends_with("Session>Session ended.\r\n"));
    // After close the file equals the session log exactly, the save timer is stopped and closing
    // is set.
    EXPECT_EQ(saved, window->sessionLog().text());
    EXPECT_FALSE(window->savelog->isActive());
    EXPECT_TRUE(window->closing);
}

TEST_F(StartupTest, AFailedPeriodicSaveIsIgnoredAndTheNextOneWritesEveryLine) {
    const auto window = start();
    fs::remove(logFile());
    // savelogTimer is called directly. The save into a folder fails without ending anything, and
    // the line added meanwhile stays in memory. Once the folder is gone, the next call writes the
    // whole session log.
    fs::create_directory(logFile());  // no file can be written there
    window->savelogTimer();
    window->AddLogLine("Scan", "while blocked");
    window->savelogTimer();
    EXPECT_EQ(LogTexts(*window).back(), "Scan>while blocked");
    fs::remove(logFile());
    window->savelogTimer();
    EXPECT_EQ(readFile(logFile()), window->sessionLog().text());
}

TEST_F(StartupTest, AnActivationFromASecondStartRestoresTheWindow) {
    const auto window = start();
    window->showMinimized();
    const auto handle = platform::findWindow("Tfnorvask");
    ASSERT_GT(handle, 32u);
    // A second start waits on its own thread for this window's answer.
    auto answered = std::async(std::launch::async, [handle] { return platform::setForegroundWindow(handle); });
    EXPECT_TRUE(WaitFor([&] { return !window->isMinimized(); }));
    EXPECT_TRUE(WaitFor([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answered.get());
}

}  // namespace
