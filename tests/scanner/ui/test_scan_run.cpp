// Scan runs in the main window, end to end: what each kind of run scans,
// counts, reports and logs, the scan buttons at each step, Stop, Pause and
// Resume, the result's beep and dialog, and the database freshness test.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "common/md5.h"
#include "common/settings.h"
#include "common/update_records.h"
#include "scanner/core/scan_targets.h"
#include "tests/scanner/ui/window_fixture.h"

namespace {

using platform::SpecialFolder;
using scanner::BeepKind;
using testing_support::readFile;
using Row = std::pair<std::string, std::string>;  // object, verdict
constexpr std::int64_t kDay = 86'400;

// Enabled: Start, Stop, Pause, Resume, Update, Scan Options.
using Buttons = std::array<bool, 6>;
constexpr Buttons kIdle{true, false, false, false, true, true};
constexpr Buttons kRunning{false, true, true, true, false, false};

Buttons ButtonsOf(const Tfnorvask& window) {
    return {window.startbutton->isEnabled(),  window.stopbutton->isEnabled(),
            window.pausebutton->isEnabled(),  window.resumebutton->isEnabled(),
            window.checkupdatebutton->isEnabled(), window.scanoptions_groupbox->isEnabled()};
}

std::vector<Row> ReportRows(const Tfnorvask& window) {
    std::vector<Row> rows;
    for (int i = 0; i < window.report->topLevelItemCount(); ++i)
        rows.emplace_back(window.report->topLevelItem(i)->text(0).toStdString(),
                          window.report->topLevelItem(i)->text(1).toStdString());
    return rows;
}

std::string Infected(const std::string& name) { return "Infected: Trojan.Linux." + name + ".a"; }

// Runs the call on the window's thread once the current handler waits for its run.
void WhileRunning(Tfnorvask& window, std::function<void()> call) {
    QMetaObject::invokeMethod(&window, std::move(call), Qt::QueuedConnection);
}

// The special folders, each a folder of the sandbox.
const std::pair<SpecialFolder, const char*> kPlaces[] = {
    {SpecialFolder::RecycleBin, "Trash"}, {SpecialFolder::StartMenu, "StartMenu"},
    {SpecialFolder::CommonStartMenu, "CommonStartMenu"}, {SpecialFolder::Fonts, "Fonts"},
    {SpecialFolder::ProgramFiles, "ProgramFiles"}, {SpecialFolder::AppData, "AppData"},
    {SpecialFolder::System, "System"}};

class ScanRunTest : public testing_support::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setTs(scanner::LocalNowSeconds());
        for (const auto& [folder, name] : kPlaces) sandbox.dir(std::string("places/") + name);
        sandbox.dir("places/ProgramFiles/mirc");
    }

    void setTs(std::int64_t ts) const { common::Settings(appFolder).setTs(ts); }
    void setSounds(bool on) const { common::Settings(appFolder).setSounds(on); }

    std::string file(const std::string& relative, const std::string& content = "clean") const {
        return sandbox.writeFile(relative, content).string();
    }
    // A file whose digest is the record Trojan.Linux.<name>.a.
    std::string malware(const std::string& relative, const std::string& name) {
        const std::string path = file(relative, "malware " + name);
        const std::string sig = common::GetFileMD5Hex(path);
        common::MalwareDatabase database(appFolder + "malware.abs", common::DatabasePassword(appFolder), false);
        EXPECT_EQ(common::ApplyUpdateRecord(database, {"+", "Trojan", "Linux", name, "a", sig}),
                  common::UpdateResult::Added);
        digests[path] = sig;
        return path;
    }
    std::string place(const std::string& name) const { return (sandbox.root() / "places" / name).string(); }
    // The sandbox's form of a folder of the system drive.
    std::string systemPath(const std::string& absolute) const { return sandbox.root().string() + "/system" + absolute; }

    void addProcess(const std::string& image, std::uint32_t id = 0) {
        processes.push_back({id ? id : static_cast<std::uint32_t>(100 + processes.size()), image});
    }
    // Enough processes that a run is still in its process phase when the
    // window's first queued call comes.
    void addManyProcesses() {
        const std::string image = file("procs/big", std::string(64 * 1024, 'p'));
        for (int i = 0; i < 2000; ++i) addProcess(image);
    }

    // A started window whose runs see the injected processes and places.
    std::unique_ptr<Tfnorvask> open(const QStringList& arguments = {}) {
        auto window = start(arguments);
        window->processSource = [this] { return processes; };
        window->folderResolver = [this](SpecialFolder folder) -> std::string {
            if (unresolved.contains(folder)) return {};
            for (const auto& [known, name] : kPlaces)
                if (known == folder) return place(name);
            return {};
        };
        return window;
    }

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
        for (const auto& [object, verdict] : rows) lines.push_back(object + ": " + verdict + " " + digests.at(object));
        lines.push_back("Scan of " + std::to_string(scanned) + " objects completed in " +
                        window.Label5->text().toStdString());
        lines.push_back(rows.empty() ? "No malware detected." : "Malware detected.");
        return lines;
    }

    // A finished run: counters, labels, report, log and the idle window.
    void expectFinished(const Tfnorvask& window, const std::vector<std::string>& startLines, std::int32_t scanned,
                        const std::vector<Row>& rows) const {
        EXPECT_EQ(ScanLines(window), runLines(window, startLines, rows, scanned));
        EXPECT_EQ(ReportRows(window), rows);
        EXPECT_EQ(window.scannedcount(), scanned);
        EXPECT_EQ(window.Label8->text(), QString::number(scanned));
        EXPECT_EQ(window.Label13->text(), QString::number(rows.size()));
        EXPECT_EQ(ButtonsOf(window), kIdle);
        EXPECT_EQ(window.StatusText(), QStringLiteral("T51"));
        EXPECT_TRUE(window.Label10->text().isEmpty());
        EXPECT_FALSE(window.elapsed->isActive());
        EXPECT_TRUE(window.addfilebutton->isEnabled());
    }

    std::string commandLine(const QStringList& arguments) const {
        return (QStringList{QCoreApplication::applicationFilePath()} + arguments).join(QLatin1Char(' ')).toStdString();
    }

    std::vector<platform::ProcessInfo> processes;
    std::set<SpecialFolder> unresolved;
    std::map<std::string, std::string> digests;
};

TEST_F(ScanRunTest, SmartScanChecksTheProcessesThenEachPlaceInOrder) {
    addProcess(file("procs/clean"));
    addProcess(file("procs/kernel"), 8);  // low IDs are left out
    addProcess(file("procs/whitelisted"));
    const std::string badProcess = malware("procs/bad", "Proc");
    addProcess(badProcess);
    createWhitelist({sandbox.root().string() + "/procs/whitelisted"});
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
        EXPECT_EQ(dialogs.offeredDrives.size(), 1u);
        dialogs.offeredDrives.clear();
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
    const std::string spaced = file("cmd/with space");
    const std::string whitelisted = file("cmd/listed");
    createWhitelist({whitelisted});
    file("cmd/dir/inner");
    const QStringList arguments{QString::fromStdString(bad), QStringLiteral("local"), QString::fromStdString(spaced),
                                QString::fromStdString(whitelisted),
                                QString::fromStdString(sandbox.root().string() + "/cmd/missing"),
                                QString::fromStdString(sandbox.root().string() + "/cmd/dir")};

    const auto window = open(arguments);
    window->clshowTimer();
    QStringList shown = arguments;
    shown[2] = QLatin1Char('"') + shown[2] + QLatin1Char('"');
    expectFinished(*window, {"Command line scan started.", commandLine(shown)}, 5, {{bad, Infected("Cmd")}});
    EXPECT_FALSE(window->clshow->isActive());
    EXPECT_FALSE(window->cmdline);
    EXPECT_FALSE(window->silent);
}

TEST_F(ScanRunTest, SmartCommandLineScansItsShorterListWithoutTheProcesses) {
    addProcess(malware("procs/bad", "Proc"));
    unresolved = {SpecialFolder::RecycleBin};
    const std::string inUserTrash = malware(".Trash-" + std::to_string(getuid()) + "/t", "Trash");
    std::filesystem::rename(sandbox.root() / inUserTrash.substr(sandbox.root().string().size() + 1),
                            systemPath("/.Trash-" + std::to_string(getuid())));
    malware("places/AppData/a", "AppData");
    malware("system/mirc/c", "FixedIrc");
    const std::string inFonts = malware("places/Fonts/f", "Font");

    const auto window = open({QStringLiteral("/smart")});
    window->clshowTimer();
    // Places: the two trash folders of the system drive (one missing), the
    // Start menus, Fonts, Program Files' IRC folder and the system folder.
    const std::string userTrash = systemPath("/.Trash-" + std::to_string(getuid())) + "/t";
    EXPECT_EQ(ReportRows(*window), (std::vector<Row>{{userTrash, Infected("Trash")}, {inFonts, Infected("Font")}}));
    EXPECT_EQ(window->scannedcount(), 7);
    EXPECT_TRUE(window->silent);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
