// Start-up and shutdown of the main window.
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "common/app_paths.h"
#include "common/malware_db.h"
#include "scanner/core/scan_worker.h"
#include "common/secrets.h"
#include "common/settings.h"
#include "common/whitelist.h"
#include "common/date_time_text.h"
#include "common/product_info.h"
#include "scanner/core/environment_lines.h"
#include "scanner/core/product_info.h"
#include "scanner/ui/fnorvask.h"
#include "platform/window_messages.h"
#include "scanner/ui/whitelist_model.h"

namespace {

// A list's or the log's font becomes "Calibri", two points larger, when that
// font is installed and not already in use.
void ApplyContentFont(QWidget* control) {
    const QString calibri = QStringLiteral("Calibri");
    QFont font = control->font();
    // The family test ignores case, so a control already set to "calibri" is left alone. A second
    // call on the same control therefore does not add another two points.
    if (font.family().compare(calibri, Qt::CaseInsensitive) == 0 ||
        !QFontDatabase::families().contains(calibri, Qt::CaseInsensitive))
        return;
    font.setFamily(calibri);
    // A 9-point font becomes 11 points.
    font.setPointSizeF(font.pointSizeF() + 2);
    control->setFont(font);
}

// Only an exact, case-sensitive match counts, so "/Update" is not silent. Only the first argument
// is tested, at FormCreate.
bool IsSilentSwitch(const std::string& argument) { return argument == "/update" || argument == "/smart"; }

}  // namespace

std::string Tfnorvask::GetProgramVersion() { return std::string(common::kProductVersion); }

std::string Tfnorvask::logFileName() const { return common::UserAppFile(appFolder_, "norvask.log"); }

// The windowless flag is set before anything is shown. FormShow runs through guard, and only
// afterwards is the unattended outcome judged.
void Tfnorvask::showAtStart() {
    // A second start is told that there is no window to bring forward.
    classEndpoint_->setWindowless(unattended);
    if (!unattended) show();
    guard([this] { FormShow(); });
    // Unattended, a start-up that armed no run has nothing left to do.
    if (unattended && !endRequested_ && !clshow->isActive()) {
        // close() reaches closeEvent, which for an unattended start queues the application's quit.
        outcome_.fail();
        close();
    }
}

void Tfnorvask::FormCreate() {
    if (!arguments_.empty() && IsSilentSwitch(arguments_.front())) setWindowState(Qt::WindowMinimized);

    std::error_code ignored;
    // The error_code overload keeps a missing log file from throwing, so every session starts with
    // an empty log.
    std::filesystem::remove(logFileName(), ignored);
    logfile->clear();

    for (QWidget* control : std::initializer_list<QWidget*>{report, zipView, logfile}) ApplyContentFont(control);
    PageControl1->setCurrentIndex(0);
    processlist.clear();
    scanlist.clear();

    // appFolder_ is joined without a separator, so it must already end in one.
    malwareFileName_ = appFolder_ + "malware.abs";

    openQuarantine();
}

void Tfnorvask::FormShow() {
    // The flag stays true while the options and lists are filled, and is cleared at the end of
    // this method.
    loading = true;
    LoadLanguageTexts();
    // Any argument at all counts. openDatabases then turns to the scan page and starts clshow.
    cmdline = !arguments_.empty();
    const scanner::EnvironmentFacts environment = scanner::ReadEnvironmentFacts();

    AddLogLine("Session", "Started");
    AddLogLine("Startup", std::string(scanner::kProductDescription) + " " + GetProgramVersion());
    for (const auto& line : scanner::EnvironmentLines(environment)) AddLogLine("Startup", line);
    AddLogLine("Startup", "Malware Database: " + malwareFileName_);
    whitelistFileName_ = common::GetUserDataFolder() + "whitelist.abs";
    AddLogLine("Startup", "Whitelist Database: " + whitelistFileName_);

    const common::Settings settings(appFolder_);
    lastupdate->setText(QString::fromStdString(common::LastUpdateText(settings.ts())));
    readOptions();
    fillLanguageList();
    // This runs before the existence check below, so that check sees the user's whitelist file as
    // this call leaves it.
    common::SeedUserWhitelist(whitelistFileName_, appFolder_ + "whitelist.abs");

    // Both files must exist. Otherwise ShowDatabaseMissing, called without failure text, names the
    // missing one.
    if (std::filesystem::exists(malwareFileName_) && std::filesystem::exists(whitelistFileName_))
        openDatabases();
    else
        ShowDatabaseMissing();
    loading = false;
}

void Tfnorvask::openDatabases() {
    // The same password opens both the malware and the whitelist database.
    const std::string password = common::DatabasePassword(appFolder_);
    std::string version;
    std::int64_t entries = 0;
    try {
        // Read-only for every user: only the database update writes the file, by replacing it.
        database = std::make_unique<common::MalwareDatabase>(malwareFileName_, password, true);
        version = database->version();
        entries = database->recordCount();
    } catch (const platform::DatabaseError& e) {
        database.reset();
        // After a failure, database is reset so no half-open database stays. The labels, the
        // whitelist, the scan start and the title change are all skipped.
        return ShowDatabaseMissing(e.what());
    }
    AddLogLine("Startup", "Malware Database Version " + version);
    dbver2->setText(QString::fromStdString(version));
    entries2->setText(QString::number(entries));
    whitelistdb = std::make_unique<common::WhitelistDatabase>(whitelistFileName_, password);
    whitelistds->setTable(&whitelistdb->table());
    refreshWhitelistView([] { return 0; });

    // On a command-line run, clshow is started. showAtStart reads clshow->isActive() to tell
    // whether the unattended run has anything left to do.
    if (cmdline) {
        PageControl1->setCurrentWidget(scanpage);
        clshow->start();
    }
    ShowHomePage();
    // A window titled "Scanner" becomes "Scanner v" followed by the version.
    setWindowTitle(QStringLiteral("%1 v%2").arg(windowTitle(), QString::fromStdString(GetProgramVersion())));
}

void Tfnorvask::ShowDatabaseMissing(const std::string& failure) {
    // If the malware file exists, the whitelist is the one missing. When both are missing, the
    // malware file is named.
    const std::string& missing = std::filesystem::exists(malwareFileName_) ? whitelistFileName_ : malwareFileName_;
    ShowTask(text(97), text(98), QString::fromStdString(failure.empty() ? missing : failure), scanner::TaskIcon::Error,
             scanner::TaskButtons::Ok);
    // endRequested_ makes closeEvent skip FormClose, and showAtStart skips its own failure and
    // close.
    endRequested_ = true;
    outcome_.fail();
    if (unattended) savelogTimer();  // no one saw the dialog: the log tells
}

void Tfnorvask::closeEvent(QCloseEvent* event) {
    if (!endRequested_) guard([this] { FormClose(); });
    event->accept();
    // A window never shown does not end the application by closing.
    if (unattended) QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// The order matters. The save timer stops first, closing makes a running update throw
// UpdateInterrupted at its next message pump, the scan and download end, and the log is saved
// last.
void Tfnorvask::FormClose() {
    savelog->stop();
    closing = true;
    if (worker_) worker_->setClosing(true);
    StopScan();
    WebCopy1.cancel();  // a running update ends with its download
    AddLogLine("Session", "Session ended.");
    savelogTimer();
}

void Tfnorvask::Exit1Click() { close(); }

void Tfnorvask::activateFromSecondStart() {
    // A minimized window is restored before raise and activateWindow, which alone would not
    // unminimize it.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}
