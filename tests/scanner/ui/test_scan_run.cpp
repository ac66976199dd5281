// Scan runs in the main window, end to end: what each kind of run scans,
// counts, reports and logs, the scan buttons at each step, Stop, Pause and
// Resume, the result's beep and dialog, and the database freshness test.
#include <QDir>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTest>
#include <QUrl>
#include <array>
#include <filesystem>
#include <map>

#include <signal.h>
#include <unistd.h>

#include "common/exit_codes.h"
#include "common/md5.h"
#include "common/settings.h"
#include "common/update_records.h"
#include "platform/special_folders.h"
#include "scanner/core/scan_targets.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/desktopless_run.h"
#include "tests/support/fake_process_source.h"

namespace {

using platform::SpecialFolder;
using scanner::BeepKind;
using testing_support::readFile;
using Row = std::pair<std::string, std::string>;  // object, verdict
// Seconds in one day, used to place the database timestamp relative to now.
constexpr std::int64_t kDay = 86'400;

// Enabled: Start, Stop, Pause, Resume, Update, Scan Options.
using Buttons = std::array<bool, 6>;
// When idle, only Start, Update and Scan Options are enabled. kRunning is its exact inverse, with
// Resume already enabled during a run.
constexpr Buttons kIdle{true, false, false, false, true, true};
constexpr Buttons kRunning{false, true, true, true, false, false};

// Reads the six enabled states in the order of the Buttons array, so the result compares directly
// with kIdle, kRunning or a literal.
Buttons ButtonsOf(const Tfnorvask& window) {
    return {window.startbutton->isEnabled(),  window.stopbutton->isEnabled(),
            window.pausebutton->isEnabled(),  window.resumebutton->isEnabled(),
            window.checkupdatebutton->isEnabled(), window.scanoptions_groupbox->isEnabled()};
}

// The report as (object, verdict) pairs taken from columns 0 and 1, top to bottom.
std::vector<Row> ReportRows(const Tfnorvask& window) {
    std::vector<Row> rows;
    for (int i = 0; i < window.report->topLevelItemCount(); ++i)
        rows.emplace_back(window.report->topLevelItem(i)->text(0).toStdString(),
                          window.report->topLevelItem(i)->text(1).toStdString());
    return rows;
}

// Runs the call on the window's thread once the current handler waits for its run.
void WhileRunning(Tfnorvask& window, std::function<void()> call) {
    // The call is queued, not run now, so each test posts it before the click that starts the run.
    QMetaObject::invokeMethod(&window, std::move(call), Qt::QueuedConnection);
}

// The special folders, each a folder of the sandbox.
const std::pair<SpecialFolder, const char*> kPlaces[] = {
    {SpecialFolder::RecycleBin, "Trash"}, {SpecialFolder::StartMenu, "StartMenu"},
    {SpecialFolder::CommonStartMenu, "CommonStartMenu"}, {SpecialFolder::Fonts, "Fonts"},
    {SpecialFolder::ProgramFiles, "ProgramFiles"}, {SpecialFolder::AppData, "AppData"},
    {SpecialFolder::System, "System"}};

// Adds to WindowTest a fake process list, sandbox folders for the special places, and helpers that
// build the Scan log lines a finished run should have written.
class ScanRunTest : public testing_support::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A database stamped now passes the freshness test, so Start scans without the refusal
        // dialog unless a test sets another stamp.
        setTs(common::LocalNowSeconds());
        // Every place in kPlaces gets a folder, plus the IRC folder under ProgramFiles, so each
        // run finds them present even when empty.
        for (const auto& [folder, name] : kPlaces) sandbox.dir(std::string("places/") + name);
        sandbox.dir("places/ProgramFiles/mirc");
    }

    // An update server that could renew an old database: the freshness test refuses.
    void configureUpdateServer() const { sandbox.writeFile("app/secrets.ini", "[hosts]\r\nupdateserver=127.0.0.1:1\r\n"); }
    // Stored in the app folder's settings; the tests set it before open() in each case.
    void setSounds(bool on) const { common::Settings(appFolder).setSounds(on); }

    std::string place(const std::string& name) const { return (sandbox.root() / "places" / name).string(); }

    // An id of zero takes the next id counting up from 100, which keeps automatic ids above the
    // low ids that Smart Scan leaves out.
    void addProcess(const std::string& image, std::uint32_t id = 0) {
        processes.add(id ? id : nextProcessId++, image);
    }
    // Enough processes that a run is still in its process phase when the
    // window's first queued call comes. Each has its own image (files of
    // zeros without data blocks): one image met again would not be read again.
    void addManyProcesses() {
        // 2000 distinct images, each resized to 64 KiB, so the process phase takes long enough for
        // queued calls to reach a run in progress.
        for (int i = 0; i < 2000; ++i) {
            const std::string image = file("procs/" + std::to_string(i), "");
            std::filesystem::resize_file(image, 64 * 1024);
            addProcess(image);
        }
    }

    // A started window whose runs see the injected processes and places.
    std::unique_ptr<Tfnorvask> open(std::vector<std::string> arguments = {}) {
        auto window = start(std::move(arguments));
        // The window keeps a pointer to the fixture's process list, which outlives every window
        // opened in a test.
        window->processSource = &processes;
        window->folderResolver = [this](SpecialFolder folder) -> std::string {
            // With trashFolder false the recycle bin resolves to an empty path. Any folder not
            // listed in kPlaces also resolves empty.
            if (folder == SpecialFolder::RecycleBin && !trashFolder) return {};
            for (const auto& [known, name] : kPlaces)
                if (known == folder) return place(name);
            return {};
        };
        return window;
    }

    // Keeps only the "Scan>" entries and strips that 5-character prefix.
    static std::vector<std::string> ScanLines(const Tfnorvask& window) {
        std::vector<std::string> lines;
        for (const auto& text : LogTexts(window))
            if (text.starts_with("Scan>")) lines.push_back(text.substr(5));
        return lines;
    }

    // The run's Scan lines: its start lines, one line per finding, the count
    // line with the elapsed time shown and the verdict.
    std::vector<std::string> runLines(const Tfnorvask& window, std::vector<std::string> lines,
                                      const std::vector<Row>& rows, std::int32_t scanned) const {
        // Each finding is logged as "object: verdict" followed by a space and the object's digest
        // from digests.
        for (const auto& [object, verdict] : rows) lines.push_back(object + ": " + verdict + " " + digests.at(object));
        // The elapsed part is read from Label5 as it stands, since its value depends on the run's
        // timing; for example "Scan of 9 objects completed in " followed by Label5's text.
        lines.push_back("Scan of " + std::to_string(scanned) + " objects completed in " +
                        window.Label5->text().toStdString());
        // The verdict depends only on whether any row was reported, not on the count.
        lines.push_back(rows.empty() ? "No malware detected." : "Malware detected.");
        return lines;
    }

    // A finished run: counters, labels, report, log and the idle window.
    void expectFinished(const Tfnorvask& window, const std::vector<std::string>& startLines, std::int32_t scanned,
                        const std::vector<Row>& rows) const {
        // The whole Scan log must match exactly, so a missing or extra line anywhere fails the
        // check.
        EXPECT_EQ(ScanLines(window), runLines(window, startLines, rows, scanned));
        EXPECT_EQ(ReportRows(window), rows);
        EXPECT_EQ(window.scannedcount(), scanned);
        EXPECT_EQ(window.Label8->text(), QString::number(scanned));
        // Label13 shows the number of findings, which equals the number of report rows.
        EXPECT_EQ(window.Label13->text(), QString::number(rows.size()));
        EXPECT_EQ(ButtonsOf(window), kIdle);
        EXPECT_EQ(window.StatusText(), QStringLiteral("T51"));
        // The current-object label is empty and the elapsed timer is stopped once the run is over.
        EXPECT_TRUE(window.Label10->text().isEmpty());
        EXPECT_FALSE(window.elapsed->isActive());
        EXPECT_TRUE(window.addfilebutton->isEnabled());
    }

    // The echoed command line is the application's own path followed by each argument after a
    // single space. Callers quote arguments that contain spaces themselves.
    std::string commandLine(const std::vector<std::string>& arguments) const {
        std::string line = QCoreApplication::applicationFilePath().toStdString();
        for (const std::string& argument : arguments) line += ' ' + argument;
        return line;
    }

    // Processes the windows see in place of the system's, through processSource.
    testing_support::FakeProcessSource processes;
    std::uint32_t nextProcessId = 100;
    // Read by the folder resolver of each window that open() creates, so set it before open().
    bool trashFolder = true;  // else the trash folders of the system drive are scanned
};

// Id 8 is skipped and the whitelisted image is not counted, so 9 is the two counted processes
// (clean and bad) plus the seven place files. The rows show the process first, then the places in
// order: trash, Fonts, Program Files' IRC folder, the fixed IRC folder.
TEST_F(ScanRunTest, SmartScanChecksTheProcessesThenEachPlaceInOrder) {
    addProcess(file("procs/clean"));
    addProcess(file("procs/kernel"), 8);  // low IDs are left out
    const std::string listed = file("procs/whitelisted");
    addProcess(listed);
    createWhitelist({listed});
    const std::string badProcess = malware("procs/bad", "Proc");
    addProcess(badProcess);
    const std::string inTrash = malware("places/Trash/t", "Trash");
    file("places/StartMenu/menu");
    const std::string inFonts = malware("places/Fonts/f", "Font");
    const std::string inProgramIrc = malware("places/ProgramFiles/mirc/p", "ProgIrc");
    const std::string inFixedIrc = malware("system/mirc/c", "FixedIrc");
    file("places/AppData/a");
    file("places/System/s");

    const auto window = open();
    window->startbutton->click();
    expectFinished(*window, {"Smart Scan started."}, 9,
                   {{badProcess, Infected("Proc")},
                    {inTrash, Infected("Trash")},
                    {inFonts, Infected("Font")},
                    {inProgramIrc, Infected("ProgIrc")},
                    {inFixedIrc, Infected("FixedIrc")}});
    // Findings switch the window to the report page.
    EXPECT_EQ(window->PageControl1->currentWidget(), window->reportpage);
    EXPECT_FALSE(window->cmdline);
}

TEST_F(ScanRunTest, FullScanChecksTheProcessesThenTheCheckedDrives) {
    const std::string process = malware("procs/bad", "Proc");
    addProcess(process);
    const std::string first = sandbox.dirString("drives/a");
    file("drives/a/x");
    const std::string onSecond = malware("drives/b/y", "Drive");
    struct Case {
        std::optional<std::vector<std::string>> answer;
        std::int32_t scanned;
        std::vector<Row> rows;
    };
    // A cancelled drive dialog scans nothing. An empty choice scans only the process (1). Both
    // drives add x and y, for 3.
    const Case cases[] = {{std::nullopt, 0, {}},
                          {std::vector<std::string>{}, 1, {{process, Infected("Proc")}}},
                          {std::vector<std::string>{first, sandbox.dirString("drives/b")}, 3,
                           {{process, Infected("Proc")}, {onSecond, Infected("Drive")}}}};
    for (const auto& [answer, scanned, rows] : cases) {
        SCOPED_TRACE(answer ? answer->size() : -1);
        const auto window = open();
        window->fullscanbutton->setChecked(true);
        dialogs.driveAnswers = {answer};
        dialogs.shownTasks.clear();
        window->startbutton->click();
        // The drive dialog is offered once per Start, even when it is cancelled.
        EXPECT_EQ(dialogs.offeredDrives.size(), 1u);
        dialogs.offeredDrives.clear();
        // After a cancel only the start line is logged, the window is idle again and no result
        // dialog is shown.
        if (!answer) {
            EXPECT_EQ(ScanLines(*window), std::vector<std::string>{"Full scan started."});
            EXPECT_EQ(ButtonsOf(*window), kIdle);
            EXPECT_TRUE(dialogs.shownTasks.empty());
            continue;
        }
        expectFinished(*window, {"Full scan started."}, scanned, rows);
    }
}

TEST_F(ScanRunTest, PathRunChecksEachArgumentWithoutTheProcesses) {
    addProcess(malware("procs/bad", "Proc"));
    const std::string bad = malware("cmd/bad", "Cmd");
    file("app/local");
    // app/local is a decoy: the relative argument "local" must resolve against the working folder,
    // not the app folder.
    const std::string local = malware("cwd/local", "Local");
    malware("cwd/listed/inner", "Listed");
    const std::string spaced = file("cmd/with space");
    const std::string whitelisted = file("cmd/listed");
    createWhitelist({whitelisted, sandbox.dirString("cwd/listed")});
    file("cmd/dir/inner");
    const std::string missing = sandbox.root().string() + "/cmd/missing";
    // Relative arguments are taken from the working folder, as absolute paths.
    const QString before = QDir::currentPath();
    // Restored only after clshowTimer has run the scan, so both building the window and the run
    // see the sandbox folder as current.
    QDir::setCurrent(QString::fromStdString(sandbox.dirString("cwd")));
    const std::vector<std::string> arguments{bad,     "local", spaced, whitelisted, "./listed/",
                                             missing, sandbox.root().string() + "/cmd/dir"};

    const auto window = open(arguments);
    // Calls the timer's handler directly, so the command-line run has finished by the time it
    // returns.
    window->clshowTimer();
    QDir::setCurrent(before);
    std::vector<std::string> shown = arguments;
    // Only the argument with a space is quoted in the echo; the others appear exactly as given.
    shown[2] = '"' + shown[2] + '"';
    // The missing path is logged as "Not found:" and is not counted. The whitelisted file and the
    // files under the whitelisted folder produce no rows.
    expectFinished(*window, {"Command line scan started.", commandLine(shown), "Not found: " + missing}, 5,
                   {{bad, Infected("Cmd")}, {local, Infected("Local")}});
    EXPECT_FALSE(window->clshow->isActive());
    EXPECT_FALSE(window->cmdline);
    EXPECT_FALSE(window->silent);
    EXPECT_EQ(window->exitCode(), common::kExitMalwareFound);
}

TEST_F(ScanRunTest, APathRunsExitCodeAndVerdictTellWhatItFound) {
    const std::string clean = file("cmd/clean");
    const std::string missing = sandbox.root().string() + "/cmd/missing";
    struct Case {
        std::vector<std::string> paths;
        std::string verdict;
        scanner::TaskIcon icon;
        int exitCode;
    };
    // A missing path alone makes the run incomplete with the failure code, but malware found
    // beside a missing path still gives the malware verdict and exit code.
    const Case cases[] = {
        {{clean}, "No malware detected.", scanner::TaskIcon::Information, common::kExitSuccess},
        {{clean, missing}, "Scan incomplete: 1 of the given paths could not be examined.", scanner::TaskIcon::Warning,
         common::kExitFailed},
        {{missing, malware("cmd/bad", "Cmd")}, "Malware detected.", scanner::TaskIcon::Warning,
         common::kExitMalwareFound},
        // A path is its bytes, UTF-8 or not.
        {{malware("cmd/\xff-odd", "Odd")}, "Malware detected.", scanner::TaskIcon::Warning,
         common::kExitMalwareFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        dialogs.shownTasks.clear();
        const auto window = open(c.paths);
        window->clshowTimer();
        EXPECT_EQ(ScanLines(*window).back(), c.verdict);
        // A command-line run shows exactly one result dialog, whose icon follows the verdict.
        ASSERT_EQ(dialogs.shownTasks.size(), 1u);
        EXPECT_EQ(dialogs.shownTasks.front().icon, c.icon);
        EXPECT_EQ(window->exitCode(), c.exitCode);
    }
}

TEST_F(ScanRunTest, SmartCommandLineScansItsShorterListWithoutTheProcesses) {
    addProcess(malware("procs/bad", "Proc"));
    // The recycle bin then resolves empty, so the run looks in the system drive's trash folders,
    // one of them the user's ".Trash-" folder named by uid.
    trashFolder = false;
    const std::string inUserTrash = malware("system/.Trash-" + std::to_string(getuid()) + "/t", "Trash");
    malware("places/AppData/a", "AppData");
    malware("system/mirc/c", "FixedIrc");
    const std::string inFonts = malware("places/Fonts/f", "Font");
    file("places/System/s");

    const auto window = open({"/smart"});
    window->clshowTimer();
    // The two trash folders of the system drive (the first missing), the
    // Start menus, Fonts, Program Files' IRC folder and the system folder.
    const std::vector<std::string> startLines{"Command line scan started.", commandLine({"/smart"}),
                                              "Smart Scan started (cmdline)."};
    // The malware in AppData and in the fixed IRC folder lies outside this shorter list, so only
    // the trash and Fonts files are reported.
    expectFinished(*window, startLines, 4, {{inUserTrash, Infected("Trash")}, {inFonts, Infected("Font")}});
    // /smart makes the run silent but does not leave the window in command-line state.
    EXPECT_TRUE(window->silent);
    EXPECT_FALSE(window->cmdline);
}

TEST_F(ScanRunTest, ResultBeepsAndDialogsByStarterFindingsAndSounds) {
    enum class Starter { Button, Drop, SmartCmdline };
    struct Case {
        const char* name;
        Starter starter;
        bool findings;
        bool sounds;
        std::vector<BeepKind> beeps;
        bool staysOpen;
    };
    // A clean run started by Start or a drop beeps Default even with sounds off. Findings beep
    // Exclamation only with sounds on. A clean /smart run neither beeps nor stays open.
    const Case cases[] = {
        {"clean Start, sounds off", Starter::Button, false, false, {BeepKind::Default}, true},
        {"Start with findings, sounds on", Starter::Button, true, true, {BeepKind::Exclamation}, true},
        {"Start with findings, sounds off", Starter::Button, true, false, {}, true},
        {"clean drop, sounds off", Starter::Drop, false, false, {BeepKind::Default}, true},
        {"drop with findings, sounds on", Starter::Drop, true, true, {BeepKind::Exclamation}, true},
        {"clean /smart, sounds on", Starter::SmartCmdline, false, true, {}, false},
        {"/smart with findings, sounds on", Starter::SmartCmdline, true, true, {BeepKind::Exclamation}, true},
        {"/smart with findings, sounds off", Starter::SmartCmdline, true, false, {}, true},
    };
    const std::string found = malware("places/Fonts/f", "Font");
    const std::string kept = (sandbox.root() / "kept").string();
    // The malware is moved aside and copied back only for cases with findings, then removed at the
    // end of each case, so every case starts with Fonts empty.
    std::filesystem::rename(found, kept);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops and silent runs skip the freshness test.
        setTs(c.starter == Starter::Button ? common::LocalNowSeconds() : 0);
        setSounds(c.sounds);
        if (c.findings) std::filesystem::copy_file(kept, found);
        dialogs.beeps.clear();
        dialogs.shownTasks.clear();
        const auto window =
            open(c.starter == Starter::SmartCmdline ? std::vector<std::string>{"/smart"} : std::vector<std::string>{});
        switch (c.starter) {
        case Starter::Button: window->startbutton->click(); break;
        // The drop is of the Fonts folder itself, where the copied-back malware lies.
        case Starter::Drop: window->dragdropDrop({place("Fonts")}); break;
        case Starter::SmartCmdline: window->clshowTimer(); break;
        }
        EXPECT_EQ(dialogs.beeps, c.beeps);
        EXPECT_EQ(window->isVisible(), c.staysOpen);
        // The closing flag must agree with visibility: a window that did not stay open is closing.
        EXPECT_EQ(window->closing, !c.staysOpen);
        if (c.staysOpen) {
            ASSERT_EQ(dialogs.shownTasks.size(), 1u);
            const auto& shown = dialogs.shownTasks.front();
            EXPECT_EQ(shown.title, QStringLiteral("T60"));
            EXPECT_EQ(shown.instruction, c.findings ? QStringLiteral("T62") : QStringLiteral("T61"));
            EXPECT_EQ(shown.content, c.findings ? QStringLiteral("T63") : QString());
            EXPECT_EQ(shown.icon, c.findings ? scanner::TaskIcon::Warning : scanner::TaskIcon::Information);
            EXPECT_EQ(shown.buttons, scanner::TaskButtons::Ok);
            // Only a run with findings switches to the report page.
            EXPECT_EQ(window->PageControl1->currentWidget() == window->reportpage, c.findings);
        } else {
            EXPECT_TRUE(dialogs.shownTasks.empty());
            EXPECT_EQ(ScanLines(*window).back(), "No malware detected.");
            // A window that closes after a clean silent run ends its log file with the
            // session-ended line.
            EXPECT_TRUE(readFile(logFile()).ends_with("Session>Session ended.\r\n"));
        }
        std::filesystem::remove(found);
    }
}

// With a never-updated database and a configured server, the first silent run still scans because
// silent runs skip the freshness test, and Start afterwards skips it too.
TEST_F(ScanRunTest, AfterASilentRunStartSkipsTheFreshnessTestAndACleanResultCloses) {
    const std::string found = malware("places/Fonts/f", "Font");
    configureUpdateServer();
    setTs(0);
    const auto window = open({"/smart"});
    window->clshowTimer();
    ASSERT_EQ(dialogs.shownTasks.size(), 1u);
    std::filesystem::remove(found);
    window->startbutton->click();
    // Index 6 is the line after the first run's seven lines: two start lines, the cmdline Smart
    // Scan line, the finding, the count and the verdict.
    EXPECT_EQ(ScanLines(*window).at(6), "Smart Scan started.");
    EXPECT_EQ(ScanLines(*window).back(), "No malware detected.");
    EXPECT_EQ(dialogs.shownTasks.size(), 1u);
    // The later clean run adds no beep and no dialog, and the window hides.
    EXPECT_EQ(dialogs.beeps, std::vector<BeepKind>{BeepKind::Exclamation});
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ScanRunTest, UpdateSwitchRunsTheUpdateAndNoScan) {
    addProcess(malware("procs/bad", "Proc"));
    setTs(0);
    const std::vector<std::string> arguments{"/update", "/smart"};
    const auto window = open(arguments);
    window->clshowTimer();
    EXPECT_EQ(ScanLines(*window), (std::vector<std::string>{"Command line scan started.", commandLine(arguments)}));
    EXPECT_EQ(window->PageControl1->currentWidget(), window->updatetab);
    // Start and Update show a state as if an update is running: Start is off, while Stop, Pause,
    // Resume, Update and the options stay on.
    EXPECT_EQ(ButtonsOf(*window), (Buttons{false, true, true, true, true, true}));
    EXPECT_TRUE(window->silent);
    EXPECT_EQ(window->scannedcount(), 0);
    EXPECT_TRUE(dialogs.shownTasks.empty());
    EXPECT_TRUE(dialogs.beeps.empty());
}

TEST_F(ScanRunTest, FreshnessTestRefusesADatabaseTwoOrMoreDaysFromNowWhenAServerCouldRenewIt) {
    struct Case {
        std::int64_t age;  // 0: never updated
        bool serverConfigured;
        bool refused;
        const char* logged;  // the run's first Scan line
    } const cases[] = {
        {0, true, true, nullptr},
        {-(2 * kDay - 60), true, false, "Smart Scan started."},
        {-2 * kDay, true, true, nullptr},
        {2 * kDay + 60, true, true, nullptr},
        {-3 * kDay, false, false, "The malware database is 3 days old; no update server is configured."},
        {0, false, false, "The malware database was never updated; no update server is configured."},
        {-kDay, false, false, "Smart Scan started."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.age) + (c.serverConfigured ? " configured" : " no server"));
        if (c.serverConfigured)
            configureUpdateServer();
        else
            std::filesystem::remove(appFolder + "secrets.ini");
        // An age of 0 stores 0, read as never updated. Any other age is added to now, so -3 * kDay
        // gives a stamp three days old, logged as "3 days old".
        setTs(c.age == 0 ? 0 : common::LocalNowSeconds() + c.age);
        dialogs.shownTasks.clear();
        const auto window = open();
        // An earlier row lets the refused cases show that refusing leaves the report untouched.
        window->AddReportItem("/earlier", "row");
        window->startbutton->click();
        ASSERT_EQ(dialogs.shownTasks.size(), 1u);
        const auto& shown = dialogs.shownTasks.front();
        if (!c.refused) {
            EXPECT_EQ(shown.instruction, QStringLiteral("T61"));
            EXPECT_EQ(ScanLines(*window).front(), c.logged);
            continue;
        }
        EXPECT_EQ(shown.title, QStringLiteral("T92"));
        EXPECT_EQ(shown.instruction, QStringLiteral("T93"));
        EXPECT_EQ(shown.content, QString());
        EXPECT_EQ(shown.icon, scanner::TaskIcon::Information);
        // A refusal switches to page index 1 and logs no Scan line.
        EXPECT_EQ(window->PageControl1->currentIndex(), 1);
        EXPECT_TRUE(ScanLines(*window).empty());
        EXPECT_EQ(ButtonsOf(*window), kIdle);
        EXPECT_EQ(ReportRows(*window), (std::vector<Row>{{"/earlier", "row"}}));
    }
}

TEST_F(ScanRunTest, APathRunRefusedForAnOldDatabaseRunsAgainOnTheNextStart) {
    const std::string bad = malware("cmd/bad", "Cmd");
    configureUpdateServer();
    setTs(0);
    const std::vector<std::string> arguments{bad};
    const auto window = open(arguments);
    window->clshowTimer();
    EXPECT_EQ(dialogs.shownTasks.back().instruction, QStringLiteral("T93"));
    // The refused path run leaves the window in command-line state, so the next Start runs the
    // given paths instead of a Smart Scan.
    EXPECT_TRUE(window->cmdline);

    setTs(common::LocalNowSeconds());
    window->startbutton->click();
    expectFinished(*window, {"Command line scan started.", commandLine(arguments)}, 1, {{bad, Infected("Cmd")}});
    EXPECT_FALSE(window->cmdline);
    window->startbutton->click();
    // Index 5 comes after the five lines of the path run (two start lines, the finding, the count,
    // the verdict), so the second Start is a plain Smart Scan.
    EXPECT_EQ(ScanLines(*window).at(5), "Smart Scan started.");
}

TEST_F(ScanRunTest, StopPauseAndResumeSetTheButtonsAndTheRunEndsWithItsResult) {
    enum class Press { Stop, Pause, Resume };
    struct Step {
        Press press;
        Buttons buttons;
        const char* status;
        bool elapsedRuns;
    };
    // Each Step holds the buttons, status text and elapsed-timer state expected right after its
    // press.
    const Step stop{Press::Stop, {true, false, false, false, false, false}, "T94", false};
    const Step pause{Press::Pause, {false, true, false, true, false, false}, "T52", false};
    // Resume while running keeps Pause enabled and the timer running, so a later Stop still acts
    // on a live run.
    const Step resume{Press::Resume, {false, true, true, true, false, false}, "T95", true};
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {{"stop", {stop}},
                          {"pause, stop", {pause, stop}},
                          {"pause, resume", {pause, resume}},
                          {"resume while running, stop", {resume, stop}}};
    // 2000 processes keep the run in its process phase when the queued presses arrive.
    addManyProcesses();
    const std::string inFonts = malware("places/Fonts/f", "Font");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = open();
        std::vector<std::tuple<Buttons, QString, bool>> seen;
        WhileRunning(*window, [&] {
            // The first entry is taken before any press: running buttons, an empty status and the
            // elapsed timer running.
            seen.emplace_back(ButtonsOf(*window), window->StatusText(), window->elapsed->isActive());
            for (const Step& step : c.steps) {
                QPushButton* button = step.press == Press::Stop    ? window->stopbutton
                                      : step.press == Press::Pause ? window->pausebutton
                                                                   : window->resumebutton;
                button->click();
                seen.emplace_back(ButtonsOf(*window), window->StatusText(), window->elapsed->isActive());
            }
        });
        window->startbutton->click();

        // One entry per press plus the first, so a press that never ran shows up as a size
        // mismatch.
        ASSERT_EQ(seen.size(), c.steps.size() + 1);
        EXPECT_EQ(seen[0], std::make_tuple(kRunning, QString(), true));
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(seen[i + 1], std::make_tuple(c.steps[i].buttons, QString::fromUtf8(c.steps[i].status),
                                                   c.steps[i].elapsedRuns))
                << i;
        if (c.steps.back().press == Press::Stop) {
            // Stopped in the process phase: no place was searched.
            EXPECT_LT(window->scannedcount(), 2000);
            expectFinished(*window, {"Smart Scan started.", "Scan stopped."}, window->scannedcount(), {});
        } else {
            // The processes, the file in Fonts and the missing fixed IRC folder.
            expectFinished(*window, {"Smart Scan started."}, 2000 + 2, {{inFonts, Infected("Font")}});
        }
    }
}

TEST_F(ScanRunTest, WhitelistedObjectsAreShownButNotCounted) {
    const std::string listedProcess = file("procs/listed");
    const std::string listedFile = file("drives/a/listed");
    createWhitelist({listedProcess, listedFile});
    struct Case {
        std::vector<std::string> images;
        std::vector<std::string> drives;
        QString prefix;
        std::string object;
        std::int32_t scanned;
    };
    // A whitelisted process alone counts 0. A clean process plus a drive holding only a
    // whitelisted file counts 1, the clean process.
    const Case cases[] = {{{listedProcess}, {}, QStringLiteral("[process] (whitelisted) "), listedProcess, 0},
                          {{file("procs/clean")}, {sandbox.dirString("drives/a")}, QStringLiteral("(whitelisted) "),
                           listedFile, 1}};
    for (const auto& [images, drives, prefix, object, scanned] : cases) {
        SCOPED_TRACE(object);
        // Cleared so each case sees only its own images.
        processes.clear();
        for (const auto& image : images) addProcess(image);
        const auto window = open();
        window->fullscanbutton->setChecked(true);
        dialogs.driveAnswers = {drives};
        QString shown;
        // Label10 is read when the result dialog appears, because it is empty again once the run
        // ends.
        dialogs.onTask = [&](const scanner::TaskDialogContent&) { shown = window->Label10->text(); };
        window->startbutton->click();
        dialogs.onTask = {};
        // The label shortens a long text in the middle.
        EXPECT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
        // Only the part from the last '/' onward is compared, since the middle of a long path may
        // be elided.
        EXPECT_TRUE(shown.endsWith(QString::fromStdString(object.substr(object.rfind('/'))))) << shown.toStdString();
        EXPECT_EQ(window->scannedcount(), scanned);
    }
}

TEST_F(ScanRunTest, DropScanChecksTheDroppedItemsByTheRunVariant) {
    const std::string listed = file("drop/listed");
    file("drop/dir/listed");
    const std::string inDir = malware("drop/dir/bad", "Drop");
    createWhitelist({listed, sandbox.root().string() + "/drop/dir/listed"});
    // A drop made before the command-line run began takes the command-line
    // variant: a dropped file is tested against the whitelist too.
    const std::pair<bool, std::int32_t> cases[] = {{false, 2}, {true, 1}};
    for (const auto& [cmdline, scanned] : cases) {
        SCOPED_TRACE(cmdline);
        const auto window = open(cmdline ? std::vector<std::string>{listed} : std::vector<std::string>{});
        // Stopping the timer keeps the command-line run from starting, so the window is still in
        // command-line state when the drop comes.
        window->clshow->stop();
        Buttons during{};
        WhileRunning(*window, [&] { during = ButtonsOf(*window); });
        window->dragdropDrop({listed, sandbox.root().string() + "/drop/dir"});
        // During a drop run Start and Resume are off, Stop and Pause on, and Update and the
        // options stay enabled.
        EXPECT_EQ(during, (Buttons{false, true, true, false, true, true}));
        // A drop run writes no start line of its own, and its command-line state is left as it
        // was.
        expectFinished(*window, {}, scanned, {{inDir, Infected("Drop")}});
        EXPECT_EQ(window->cmdline, cmdline);
    }
}

TEST_F(ScanRunTest, LocalFilesDroppedOnTheWindowAreScannedOnceTheDropIsAnswered) {
    const std::string dropped = malware("drop/bad", "Drop");
    const auto window = open();
    QMimeData data;
    // Only the local file URL counts; the web URL is ignored.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped)), QUrl(QStringLiteral("https://example.org/x"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop is answered before any scan runs, so no dialog is shown yet and the test waits for
    // the result.
    EXPECT_TRUE(dialogs.shownTasks.empty());
    ASSERT_TRUE(testing_support::WaitFor([&] { return !dialogs.shownTasks.empty(); }));
    EXPECT_EQ(ReportRows(*window), (std::vector<Row>{{dropped, Infected("Drop")}}));
    EXPECT_EQ(window->scannedcount(), 1);
}

TEST_F(ScanRunTest, ANewDatabaseThatCannotBeOpenedIsSaidOnceAndScansGoOnWithTheOneOpenBefore) {
    const std::string dropped = malware("drop/bad", "Drop");
    const auto window = open();
    const std::string database = appFolder + "malware.abs";
    std::filesystem::rename(database, database + ".old");
    // A 7 KiB file of 'x' replaces the database between runs, while the old file is kept under a
    // new name.
    sandbox.writeFile("app/malware.abs", std::string(7 * 1024, 'x'));
    for (int i = 0; i < 2; ++i) {
        window->dragdropDrop({dropped});
        // Both drops still find the malware with the database opened before the swap.
        EXPECT_EQ(ReportRows(*window), (std::vector<Row>{{dropped, Infected("Drop")}}));
    }
    const std::string said = "cannot open database " + database +
                             ": wrong password or not a database; the database opened before stays in use";
    const auto texts = LogTexts(*window);
    // The failure is logged and shown once, not once per drop.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Scan>" + said), 1);
    EXPECT_EQ(std::ranges::count_if(dialogs.shownTasks,
                                    [&](const auto& task) { return task.instruction.toStdString() == said; }),
              1);
}

TEST_F(ScanRunTest, ADropDuringARunStopsItAndScansTheDroppedItemsAfterItsWorkerEnded) {
    addManyProcesses();
    malware("places/Fonts/f", "Font");
    const std::string dropped = malware("drop/bad", "Drop");
    const auto window = open();
    WhileRunning(*window, [&] { window->dragdropDrop({dropped}); });
    window->startbutton->click();
    // The interrupted Smart Scan leaves no rows or lines beyond its start. Only the dropped file
    // is counted, and one dialog is shown.
    expectFinished(*window, {"Smart Scan started."}, 1, {{dropped, Infected("Drop")}});
    EXPECT_EQ(dialogs.shownTasks.size(), 1u);
}

TEST_F(ScanRunTest, ADropThatInterruptsACommandLineRunEndsTheCommandLine) {
    const std::string dropped = malware("drop/bad", "Drop");
    const auto window = open({malware("cmd/bad", "Cmd")});
    WhileRunning(*window, [&] { window->dragdropDrop({dropped}); });
    window->clshowTimer();
    // Only the drop's result was shown, without rows of the run it took over.
    EXPECT_EQ(dialogs.shownTasks.size(), 1u);
    EXPECT_EQ(ReportRows(*window), (std::vector<Row>{{dropped, Infected("Drop")}}));
    EXPECT_FALSE(window->cmdline);
    // With the command line ended, Start runs one clean Smart Scan rather than the given path.
    window->startbutton->click();
    const auto lines = ScanLines(*window);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Smart Scan started."), 1);
    EXPECT_EQ(lines.back(), "No malware detected.");
}

TEST_F(ScanRunTest, AWhitelistThatCannotBeOpenedLeavesTheWindowIdleAndIsLogged) {
    const auto window = open();
    std::filesystem::remove(liveWhitelist());
    auto& app = testing_support::GuiApp();
    app.setExceptionHandler([&](const std::string& message) { window->MadExceptionHandler1Exception(message); });
    // A real mouse click sends the exception through event dispatch to the application's handler,
    // while the direct drop call needs RunGuarded to reach the same handler.
    QTest::mouseClick(window->startbutton, Qt::LeftButton);
    EXPECT_EQ(ButtonsOf(*window), kIdle);
    desktop::RunGuarded([&] { window->dragdropDrop({file("drop/x")}); },
                        [&](const std::string& message) { window->MadExceptionHandler1Exception(message); });
    app.setExceptionHandler({});
    EXPECT_EQ(ButtonsOf(*window), kIdle);
    const std::string reason = "Debug>cannot open database " + liveWhitelist() + ": file not found";
    const auto texts = LogTexts(*window);
    // Both attempts log the same reason under "Debug", and each leaves the window idle.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), reason), 2);
}

TEST_F(ScanRunTest, ClosingTheWindowDuringARunEndsItWithoutAResult) {
    addManyProcesses();
    const auto window = open();
    WhileRunning(*window, [&] { window->close(); });
    window->startbutton->click();
    EXPECT_TRUE(window->closing);
    EXPECT_FALSE(window->isVisible());
    // Closing leaves only the start line and shows no result.
    EXPECT_EQ(ScanLines(*window), std::vector<std::string>{"Smart Scan started."});
    EXPECT_TRUE(dialogs.shownTasks.empty());
    EXPECT_TRUE(readFile(logFile()).ends_with("Session>Session ended.\r\n"));
}

// A command-line run that does not complete ends with 3 when it found
// something, else 1; the saved log has every line up to the end.
TEST_F(ScanRunTest, ACommandLineRunCutShortTellsWhatItFoundByItsExitCode) {
    const std::string bad = malware("cmd/bad", "Cmd");
    // Enough to read that the run is still going when the window acts.
    for (int i = 0; i < 2000; ++i) std::filesystem::resize_file(file("cmd/many/" + std::to_string(i), ""), 1 << 20);
    const std::string many = sandbox.dirString("cmd/many");
    enum class End { Stop, Close, Signal };
    struct Case {
        const char* name;
        End end;
        bool afterFinding;
        int exitCode;
        const char* lastLine;  // of the saved log
    } const cases[] = {
        {"Stop before any finding", End::Stop, false, common::kExitFailed, "Scan>No malware detected."},
        {"Stop after a finding", End::Stop, true, common::kExitMalwareFound, "Scan>Malware detected."},
        {"window closed after a finding", End::Close, true, common::kExitMalwareFound, "Scan>Scan stopped."},
        {"window closed before any finding", End::Close, false, common::kExitFailed, "Scan>Scan stopped."},
        {"terminated after a finding", End::Signal, true, common::kExitMalwareFound, "Scan>Scan stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = open(c.afterFinding ? std::vector<std::string>{bad, many} : std::vector<std::string>{many});
        WhileRunning(*window, [&] {
            if (c.afterFinding) {
                // Blocks inside the queued call until the first finding, from the bad file given
                // before the folder, has been counted.
                ASSERT_TRUE(testing_support::WaitFor([&] { return window->foundcount() > 0; }));
            }
            switch (c.end) {
            case End::Stop: window->stopbutton->click(); break;
            case End::Close: window->close(); break;
            case End::Signal: window->endBySignal(SIGTERM); break;
            }
        });
        window->clshowTimer();
        // Fewer than 2001 objects means the run ended before reaching all files.
        EXPECT_LT(window->scannedcount(), 2001);
        EXPECT_EQ(window->exitCode(), c.exitCode);
        const std::string log = window->sessionLog().text();
        // A stopped run still writes its count and verdict, while a closed or signalled run ends
        // with "Scan stopped.".
        EXPECT_TRUE(log.ends_with(std::string(c.lastLine) + "\r\n")) << log;
        // Closed: saved with every line, also those of the worker's last moments.
        if (c.end != End::Stop) {
            EXPECT_EQ(readFile(logFile()), log);
        }
        EXPECT_EQ(log.find(bad + ": " + Infected("Cmd")) != std::string::npos, c.afterFinding);
        // Only the signal case logs the ending signal by name.
        EXPECT_EQ(log.find("Session>Ended by signal: Terminated") != std::string::npos, c.end == End::Signal);
    }
    // Closed before its run began: the command line was not carried out.
    const auto window = open({bad});
    window->close();
    // A command line closed before its run began exits with the failure code.
    EXPECT_EQ(window->exitCode(), common::kExitFailed);
}

}  // namespace
