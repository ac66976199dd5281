// The Update button: the program update, then the database update.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>

#include "common/app_paths.h"
#include "common/date_time_text.h"
#include "common/malware_db.h"
#include "common/md5.h"
#include "common/secrets.h"
#include "common/settings.h"
#include "platform/internet_settings.h"
#include "scanner/core/database_update.h"
#include "scanner/core/product_info.h"
#include "scanner/core/program_update.h"
#include "scanner/ui/fdbupdating.h"
#include "scanner/ui/fnorvask.h"
#include "scanner/ui/webcopy_dialog.h"

namespace {

constexpr const char* kCategory = "Update";

// The window closed while an update ran: the run ends where it stands.
struct UpdateInterrupted {};

// Whole-transfer deadlines of the update's downloads.
constexpr int kUpdateInfoDeadlineMs = 60'000;
constexpr int kLargeDownloadDeadlineMs = 15 * 60'000;

}  // namespace

void Tfnorvask::checkupdatebuttonClick() {
    // One update at a time: a click while one runs (its downloads let
    // messages run) does nothing.
    if (updating_) return;
    updating_ = true;
    checkupdatebutton->setEnabled(false);
    try {
        runUpdate();
        // The command line's update has had its run; a part that failed has said so.
        if (cmdline && scanner::DecideRunKind(arguments_) == scanner::RunKind::Update) outcome_.updateCompleted();
    } catch (const UpdateInterrupted&) {
        // The close step has saved the log already: saved again with this line.
        AddLogLine(kCategory, "Update did not complete.");
        savelogTimer();
    } catch (...) {
        updating_ = false;
        checkupdatebutton->setEnabled(true);
        throw;
    }
    updating_ = false;
    if (closing || endRequested_) return;
    checkupdatebutton->setEnabled(true);
    if (silent) close();
}

void Tfnorvask::runUpdate() {
    if (!common::UpdateServerConfigured(appFolder_)) {
        AddLogLine(kCategory, scanner::kNoUpdateServer);
        if (!silent) ShowMessage(QString::fromUtf8(scanner::kNoUpdateServer));
        if (silent) cancelSilentUpdate();
        return;
    }
    UpdateProgram();
    if (endRequested_) return;
    UpdateDatabase();
}

void Tfnorvask::letUpdateMessagesRun() {
    QCoreApplication::processEvents();
    if (closing) throw UpdateInterrupted();
}

std::string Tfnorvask::DetectProxy() {
    const auto server = platform::internet_settings::enabledProxyServer();
    if (!server) {
        AddLogLine(kCategory, "No Proxy Detected");
        return {};
    }
    AddLogLine(kCategory, "Proxy Detected");
    AddLogLine(kCategory, *server);
    return *server;
}

void Tfnorvask::WebCopy1ErrorInfo(int /*errorCode*/, const std::string& errorInfo) { AddLogLine(kCategory, errorInfo); }

void Tfnorvask::WebCopy1URLNotFound(const std::string& url) { AddLogLine(kCategory, "URL not found: " + url); }

void Tfnorvask::download(const platform::WebCopyItem& item, bool progressDialog) {
    if (closing) throw UpdateInterrupted();
    WebCopy1.extraCaFile = common::ExtraCaFile(appFolder_);
    WebCopy1.items = {item};
    std::unique_ptr<scanner::WebCopyDialog> dialog;
    if (progressDialog) {
        dialog = std::make_unique<scanner::WebCopyDialog>(WebCopy1, this);
        dialog->show();
    }
    WebCopy1.execute();
    if (closing) throw UpdateInterrupted();
}

// A plain message box, captioned with the application title.
void Tfnorvask::ShowMessage(const QString& message) {
    dialogs_.execute(this, {QString::fromUtf8(scanner::kProductDescription.data(),
                                              static_cast<qsizetype>(scanner::kProductDescription.size())),
                            message, QString(), scanner::TaskIcon::None, scanner::TaskButtons::Ok});
}

// A silent run that applied no update file: the database stays as it was,
// and the program's exit code says that the run failed.
void Tfnorvask::cancelSilentUpdate() {
    AddLogLine(kCategory, "Database update canceled");
    outcome_.fail();
}

// A database update that applied no update file: the message says why (a
// silent run shows none, and its progress window stays until the program
// ends); ts and the labels stay as they were.
void Tfnorvask::cancelDatabaseUpdate(const QString& message) {
    if (!silent) {
        closeProgressWindow();
        ShowMessage(message);
    }
    checkupdatebutton->setEnabled(true);
    unsetCursor();
    if (silent)
        cancelSilentUpdate();
    else
        AddLogLine(kCategory, "Database update canceled");
}

// The database update failed at the step named in cause, before a new version
// was in place.
void Tfnorvask::failDatabaseUpdate(const std::string& cause) {
    const std::string line = "Database update failed: " + cause;
    AddLogLine(kCategory, line);
    cancelDatabaseUpdate(QString::fromStdString(line));
}

void Tfnorvask::UpdateProgram() {
    // The update uses the malware database only after the scan's worker has ended.
    stopAndWaitForWorker();
    AddLogLine(kCategory, "Program update started");
    // The downloads go where this user may write: the application folder, or a per-user copy of its files.
    const std::string installer = common::UserAppFile(appFolder_, scanner::kInstallerName);
    const std::string backup = common::UserAppFile(appFolder_, scanner::kInstallerBackupName);
    const std::string updateInfo = common::UserAppFile(appFolder_, scanner::kUpdateInfoName);
    const std::string folder = common::WritableAppFolder(appFolder_);
    const std::string host = common::UpdateServerHost(appFolder_);
    const std::string localHash = common::GetFileMD5Hex(installer);
    AddLogLine(kCategory, "Local hash: " + localHash);

    WebCopy1.proxy = DetectProxy();
    download({QString::fromStdString(scanner::ProgramUpdateUrl(host, scanner::kUpdateInfoName)), folder, {},
              scanner::kUpdateInfoLimit, kUpdateInfoDeadlineMs},
             false);
    const std::string remoteHash = scanner::ReadRemoteHash(updateInfo);

    if (remoteHash == localHash) {
        AddLogLine(kCategory, "No new program.");
    } else {
        scanner::CopyIfPresent(installer, backup);
        AddLogLine(kCategory, "Getting new program.");
        std::error_code ignored;
        const bool hadInstaller = std::filesystem::exists(installer, ignored);
        setEnabled(false);
        try {
            download({QString::fromStdString(scanner::ProgramUpdateUrl(host, scanner::kInstallerName)), folder, {},
                      scanner::kInstallerLimit, kLargeDownloadDeadlineMs},
                     true);
        } catch (const UpdateInterrupted&) {
            setEnabled(true);
            throw;
        }
        setEnabled(true);
        if (!std::filesystem::exists(installer)) scanner::CopyIfPresent(backup, installer);
        const std::string newHash = common::GetFileMD5Hex(installer);
        AddLogLine(kCategory, "New Local hash: " + newHash);
        if (scanner::InstallerVerified(newHash, remoteHash)) {
            if (!silent)
                ShowTask(text(107), text(109), text(110), scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
            scanner::StartInstaller(installer, appFolder_);
            endRequested_ = true;
            endProgram();
            return;
        }
        // A refused installer does not stay: the previous one comes back, or none is left.
        if (hadInstaller)
            scanner::CopyIfPresent(backup, installer);
        else
            std::filesystem::remove(installer, ignored);
        AddLogLine(kCategory, "Bad update. Local: " + newHash + " Remote: " + remoteHash);
        if (!silent) ShowTask(text(107), text(108), QString(), scanner::TaskIcon::Warning, scanner::TaskButtons::Ok);
    }
    AddLogLine(kCategory, "Program update complete");
}

void Tfnorvask::UpdateDatabase() {
    AddLogLine(kCategory, "Starting database update");
    checkupdatebutton->setEnabled(false);
    if (!platform::Database::writable(malwareFileName_)) {
        const std::string refusal = "The database update needs write access to " + malwareFileName_;
        AddLogLine(kCategory, refusal);
        cancelDatabaseUpdate(QString::fromStdString(refusal));
        return;
    }
    // Only a package that this run fetches is applied: one that an earlier
    // run left goes first.
    const std::string folder = common::WritableAppFolder(appFolder_);
    std::error_code error;
    if (!std::filesystem::remove(folder + scanner::kUpdatePackageName, error) && error)
        return failDatabaseUpdate("cannot remove " + folder + scanner::kUpdatePackageName + ": " + error.message());

    WebCopy1.proxy = DetectProxy();
    const std::string url = scanner::DatabaseUpdateUrl(common::UpdateServerHost(appFolder_), database->version());
    download({QString::fromStdString(url), folder, scanner::kUpdatePackageName, scanner::kUpdatePackageLimit,
              kLargeDownloadDeadlineMs},
             true);

    fdbupdating = new Tfdbupdating(this);
    fdbupdating->show();
    try {
        applyDatabaseUpdate();
    } catch (...) {
        // A failure while records are applied ends the run with the window usable again.
        reopenChangedDatabase();  // the records applied before it
        closeProgressWindow();
        unsetCursor();
        checkupdatebutton->setEnabled(true);
        throw;
    }
}

void Tfnorvask::closeProgressWindow() {
    delete fdbupdating;
    fdbupdating = nullptr;
}

void Tfnorvask::applyDatabaseUpdate() {
    const std::string folder = common::WritableAppFolder(appFolder_);
    const std::string package = folder + scanner::kUpdatePackageName;
    const scanner::UnpackFolder unpackFolder(folder);
    scanner::UnpackResult unpacked;
    if (!unpackFolder.path().empty())
        unpacked = scanner::UnpackUpdatePackage(package, common::UpdatePassword(appFolder_), unpackFolder.path());
    std::error_code ignored;
    std::filesystem::remove(package, ignored);
    setCursor(Qt::WaitCursor);
    if (!unpacked.failure.empty()) return failDatabaseUpdate(unpacked.failure);

    const std::string updateFile =
        unpackFolder.path().empty() ? std::string() : scanner::FindUpdateFile(unpackFolder.path());
    if (updateFile.empty()) return cancelDatabaseUpdate(text(108));
    const std::vector<std::string> lines = scanner::ReadTextLines(updateFile);
    std::filesystem::remove(updateFile, ignored);
    const std::string newVersion = lines.empty() ? std::string() : lines.front();
    if (newVersion.empty() && !silent) {
        closeProgressWindow();
        ShowMessage(text(112));
        common::Settings(appFolder_).setTs(common::LocalNowSeconds());
        lastupdate->setText(QString::fromStdString(common::DefaultDateTimeText(QDateTime::currentDateTime())));
        unsetCursor();
        checkupdatebutton->setEnabled(true);
        AddLogLine(kCategory, "No database update found");
        return;
    }
    scanner::UpdateCounts counts;
    try {
        counts = scanner::ApplyUpdateFile(
            malwareFileName_, common::DatabasePassword(appFolder_), lines, newVersion,
            [this](int percent) {
                fdbupdating->dbupdateprog2->setValue(percent);
                letUpdateMessagesRun();
            },
            [this] { letUpdateMessagesRun(); });
    } catch (const std::runtime_error& e) {
        reopenChangedDatabase();  // the records put in place before the failure
        return failDatabaseUpdate(e.what());
    }
    reopenChangedDatabase();
    if (!silent) {
        closeProgressWindow();
        ShowMessage(text(113));
    }

    common::Settings(appFolder_).setTs(common::LocalNowSeconds());
    checkupdatebutton->setEnabled(true);
    unsetCursor();
    dbver2->setText(QString::fromStdString(database->version()));
    entries2->setText(QString::number(database->recordCount()));
    lastupdate->setText(QString::fromStdString(common::DefaultDateTimeText(QDateTime::currentDateTime())));
    AddLogLine(kCategory, "Entries added: " + std::to_string(counts.added));
    AddLogLine(kCategory, "Entries removed: " + std::to_string(counts.removed));
    AddLogLine(kCategory, "Database update complete");
}
