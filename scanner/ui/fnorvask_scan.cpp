// The scan side of the window: Start, drops, Stop, Pause and Resume, the
// result step, and what a scan produces.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/malware_db.h"
#include "common/secrets.h"
#include "common/settings.h"
#include "platform/mounts.h"
#include "scanner/core/scan_worker.h"
#include "scanner/ui/fnorvask.h"

namespace {

// The process's working folder; empty when it has none (it was deleted).
std::string WorkingFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

// A command-line argument as a shell would need it to read it back.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \"") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

scanner::ScanWorker& Tfnorvask::worker() {
    if (!worker_) {
        if (!database) throw std::runtime_error("The malware database is not open.");
        worker_ = std::make_unique<scanner::ScanWorker>(*database, scanWhitelist(), *this, scanoptions);
    }
    return *worker_;
}

std::int32_t Tfnorvask::scannedcount() const { return worker_ ? worker_->scannedcount() : 0; }
std::int32_t Tfnorvask::foundcount() const { return worker_ ? worker_->foundcount() : 0; }

void Tfnorvask::setScanButtons(bool start, bool stop, bool pause, bool resume) {
    startbutton->setEnabled(start);
    stopbutton->setEnabled(stop);
    pausebutton->setEnabled(pause);
    resumebutton->setEnabled(resume);
}

std::string Tfnorvask::commandLineText() const {
    std::string text = Quoted(QCoreApplication::applicationFilePath().toStdString());
    for (const std::string& argument : arguments_) text += ' ' + Quoted(argument);
    return text;
}

void Tfnorvask::stopAndWaitForWorker() {
    StopScan();
    if (worker_ && worker_->running()) {
        // Sleeps between window messages rather than spinning: the worker
        // runs at background priority and needs the processor to end.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (!worker_->running()) loop.quit();
        });
        poll.start(20);
        loop.exec();
    }
    if (worker_) worker_->wait();
}

bool Tfnorvask::runWorkerAndWait(bool commandLineScan) {
    const int generation = ++runGeneration_;
    scanner::ScanJob job;
    job.processlist = processlist;
    job.scanlist = scanlist;
    job.cmdline = cmdline;
    job.starttime = starttime;
    job.timeWords = texts_.timeWords();
    if (commandLineScan) job.outcome = &outcome_;

    QEventLoop loop;
    worker().setFinished([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    if (worker().start(std::move(job))) loop.exec();
    // The loop also ends when the application quits: the worker must be gone
    // before the loop it reports to.
    if (worker().running()) worker().stop();
    worker().wait();
    worker().setFinished({});
    showScanStatus();
    return generation == runGeneration_ && !closing;
}

// A database too old refuses the run, unless no update server is configured
// that could renew it: the run then goes on and the log says so.
bool Tfnorvask::freshEnoughToScan() {
    const std::int64_t ts = common::Settings(appFolder_).ts(), now = common::LocalNowSeconds();
    if (!scanner::FreshnessRefuses(ts, now)) return true;
    if (!common::UpdateServerConfigured(appFolder_)) {
        AddLogLine("Scan", scanner::StaleDatabaseLine(ts, now));
        return true;
    }
    ShowTask(text(92), text(93), QString(), scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
    PageControl1->setCurrentIndex(1);
    return false;
}

// An update that another run (another user's, say) put in place: the run
// uses it, and the Update tab shows it.
void Tfnorvask::reopenChangedDatabase() {
    if (!database) return;
    std::string failure;
    if (database->reopenIfChanged(&failure)) {
        dbver2->setText(QString::fromStdString(database->version()));
        entries2->setText(QString::number(database->recordCount()));
    } else if (!failure.empty()) {
        const std::string line = failure + "; the database opened before stays in use";
        AddLogLine("Scan", line);
        if (!silent) ShowMessage(QString::fromStdString(line));
    }
}

void Tfnorvask::startbuttonClick() {
    stopAndWaitForWorker();
    unexamined_.clear();

    const scanner::RunKind kind = scanner::DecideRunKind(arguments_);
    if (cmdline && kind != scanner::RunKind::Paths) silent = true;

    if (!silent && !freshEnoughToScan()) return;
    reopenChangedDatabase();

    // The run's databases open before the window shows a run, so that a
    // failure leaves it idle.
    if (!cmdline || kind != scanner::RunKind::Update) worker();
    setScanButtons(false, true, true, true);
    checkupdatebutton->setEnabled(false);
    if (cmdline) {
        AddLogLine("Scan", "Command line scan started.");
        AddLogLine("Scan", commandLineText());
        scanlist.clear();
        switch (kind) {
        case scanner::RunKind::Update:
            checkupdatebutton->setEnabled(true);
            PageControl1->setCurrentWidget(updatetab);
            checkupdatebuttonClick();
            return;
        case scanner::RunKind::Smart:
            AddLogLine("Scan", "Smart Scan started (cmdline).");
            scanlist = scanner::SmartScanPlaces(true, folderResolver);
            break;
        case scanner::RunKind::Paths:
            scanlist = scanner::PathRunTargets(arguments_, WorkingFolder());
            unexamined_ = scanner::UnexaminedPaths(scanlist);
            for (const auto& unexamined : unexamined_) AddLogLine("Scan", unexamined.logText);
            break;
        }
    } else if (fullscanbutton->isChecked()) {
        AddLogLine("Scan", "Full scan started.");
        const auto drives = dialogs_.selectDrives(this, platform::mountedFileSystems());
        if (!drives) {
            setScanButtons(true, false, false, false);
            checkupdatebutton->setEnabled(true);
            return;
        }
        BuildProcessList();
        scanlist = *drives;
    } else {
        AddLogLine("Scan", "Smart Scan started.");
        BuildProcessList();
        scanlist = scanner::SmartScanPlaces(false, folderResolver);
    }

    scanoptions_groupbox->setEnabled(false);
    SetStatusText(QString());
    clearreportbuttonClick();
    starttime = std::chrono::steady_clock::now();
    elapsed->start();
    DetachWhitelistView();
    if (cmdline) outcome_.setUnexamined(unexamined_.size());
    const bool ownResult = runWorkerAndWait(cmdline);
    if (closing) return endCutShort(cmdline);

    ReattachWhitelistView();
    checkupdatebutton->setEnabled(true);
    scanoptions_groupbox->setEnabled(true);
    elapsed->stop();
    // A newer run that took over (a drop) has shown its own result.
    if (ownResult) {
        if (!resultStep(false)) return;  // a silent run closed the window
        showIdle();
    }
    // Also after a takeover: the command line has had its run.
    cmdline = false;
}

void Tfnorvask::dragdropDrop(const std::vector<std::string>& paths) {
    stopAndWaitForWorker();
    unexamined_.clear();
    reopenChangedDatabase();
    worker();

    SetStatusText(QString());
    clearreportbuttonClick();
    starttime = std::chrono::steady_clock::now();
    processlist.clear();
    scanlist = paths;
    DetachWhitelistView();
    startbutton->setEnabled(false);
    stopbutton->setEnabled(true);
    pausebutton->setEnabled(true);
    if (!runWorkerAndWait(false)) {
        if (closing) endCutShort(false);
        return;
    }

    ReattachWhitelistView();
    elapsed->stop();
    resultStep(true);
    showIdle();
}

void Tfnorvask::showIdle() {
    SetStatusText(text(51));
    scanoptions_groupbox->setEnabled(true);
    Label10->clear();
    setScanButtons(true, false, false, false);
}

bool Tfnorvask::resultStep(bool dropScan) {
    const std::int32_t found = foundcount();
    AddLogLine("Scan", QStringLiteral("Scan of %1 objects completed in %2").arg(scannedcount()).arg(Label5->text()).toStdString());
    if (found == 0 && !unexamined_.empty()) {
        // A given path that could not be examined is not a clean result.
        const QString verdict =
            QStringLiteral("Scan incomplete: %1 of the given paths could not be examined.").arg(unexamined_.size());
        AddLogLine("Scan", verdict.toStdString());
        if (sounds) dialogs_.beep(scanner::BeepKind::Exclamation);
        QStringList lines;
        for (const auto& unexamined : unexamined_) lines << QString::fromStdString(unexamined.logText);
        ShowTask(text(60), verdict, lines.join(QLatin1Char('\n')), scanner::TaskIcon::Warning, scanner::TaskButtons::Ok);
        return true;
    }
    if (found == 0) {
        AddLogLine("Scan", "No malware detected.");
        if (dropScan || !silent) dialogs_.beep(scanner::BeepKind::Default);
        if (!dropScan && silent) {
            close();
            return false;
        }
        ShowTask(text(60), text(61), QString(), scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
        return true;
    }
    AddLogLine("Scan", "Malware detected.");
    if (sounds) dialogs_.beep(scanner::BeepKind::Exclamation);
    ShowTask(text(60), text(62), text(63), scanner::TaskIcon::Warning, scanner::TaskButtons::Ok);
    PageControl1->setCurrentWidget(reportpage);
    return true;
}

void Tfnorvask::clshowTimer() {
    clshow->stop();
    if (!unattended) return startbuttonClick();
    bool failed = true;
    guard([this, &failed] {
        startbuttonClick();
        failed = false;
    });
    // Nobody can go on from the window: the program ends with its run.
    if (closing) return;
    if (failed) outcome_.fail();
    close();
}

// The window closed while a run's worker ran: the close step saved the log
// then, so lines that the worker wrote while it ended are saved now, after a
// line that says that the command line's scan was stopped.
void Tfnorvask::endCutShort(bool commandLineScan) {
    if (commandLineScan) AddLogLine("Scan", "Scan stopped.");
    savelogTimer();
}

void Tfnorvask::endBySignal(int signalNumber) {
    if (closing) return;
    AddLogLine("Session", std::string("Ended by signal: ") + strsignal(signalNumber));
    close();
    // Also ends a dialog that waits for a person, which would keep the program.
    QCoreApplication::exit(0);
}

void Tfnorvask::StopScan() {
    if (worker_) worker_->stop();
    elapsed->stop();
}

void Tfnorvask::stopbuttonClick() {
    StopScan();
    AddLogLine("Scan", "Scan stopped.");
    SetStatusText(text(94));
    setScanButtons(true, false, false, false);
}

void Tfnorvask::pausebuttonClick() {
    setScanButtons(false, true, false, true);
    SetStatusText(text(52));
    elapsed->stop();
    if (worker_) worker_->pause();
}

void Tfnorvask::resumebuttonClick() {
    stopbutton->setEnabled(true);
    pausebutton->setEnabled(true);
    SetStatusText(text(95));
    elapsed->start();
    if (worker_) worker_->resume();
}

void Tfnorvask::elapsedTimer() {
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - starttime);
    Label5->setText(QString::fromStdString(scanner::FormatElapsed(span, texts_.timeWords())));
}

void Tfnorvask::BuildProcessList() { processlist = scanner::BuildProcessList(platform::listProcesses(*processSource)); }

void Tfnorvask::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Tfnorvask::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    // The scan runs after the drop has been answered.
    if (!paths.empty()) post([this, paths] { dragdropDrop(paths); });
}

void Tfnorvask::addReportItem(const std::string& object, const std::string& verdict, const std::string& md5Hex) {
    // A row still queued when a newer run began belongs to the run it took over.
    post([this, run = runGeneration_.load(), object, verdict, md5Hex] {
        if (run == runGeneration_) AddReportItem(object, verdict, md5Hex);
    });
}

void Tfnorvask::addLogLine(const std::string& category, const std::string& text) { AddLogLine(category, text); }

void Tfnorvask::setCurrentObject(const std::string& text) { wakeScanStatus(scanStatus_.setCurrentObject(text)); }

void Tfnorvask::setCounts(std::int32_t scanned, std::int32_t found) {
    wakeScanStatus(scanStatus_.setCounts(scanned, found));
}

void Tfnorvask::setElapsedText(const std::string& text) {
    post([this, text = QString::fromStdString(text)] { Label5->setText(text); });
}

void Tfnorvask::setFileProgress(int percent) { wakeScanStatus(scanStatus_.setFileProgress(percent)); }

void Tfnorvask::setArchiveProgress(int percent) { wakeScanStatus(scanStatus_.setArchiveProgress(percent)); }

void Tfnorvask::wakeScanStatus(bool firstChange) {
    if (firstChange) post([this] { scanStatusTimer_->start(); });
}

void Tfnorvask::showScanStatus() {
    const auto status = scanStatus_.take();
    if (!status) return;
    const QString object = QString::fromStdString(status->object);
    Label10->setText(Label10->fontMetrics().elidedText(object, Qt::ElideMiddle, Label10->width()));
    Label8->setNum(status->scanned);
    Label13->setNum(status->found);
    fileprogress->setValue(status->fileProgress);
    progressbar->setValue(status->archiveProgress);
}

void Tfnorvask::disableElapsedTimer() {
    post([this] { elapsed->stop(); });
}
