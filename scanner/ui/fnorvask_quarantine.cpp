// Repair of findings into the quarantine archive, and the Quarantine tab:
// restore, delete, Select All and the list of entries.
#include <QCheckBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QTreeWidget>
#include <map>
#include <set>
#include <sys/stat.h>
#include <stdexcept>
#include <utility>

#include "common/app_paths.h"
#include "common/secrets.h"
#include "platform/registry.h"
#include "scanner/core/autostart_repair.h"
#include "scanner/core/object_processes.h"
#include "scanner/core/quarantine_archive.h"
#include "scanner/core/quarantine_list.h"
#include "scanner/ui/fnorvask.h"
#include "scanner/ui/fquarantine.h"

namespace {

// A row of zipView: the list keeps its rows in the text order of the Date column.
class QuarantineItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Whatever column the view sorts by, rows compare only by their column 0 (Date) texts through
    // QuarantineRowLess.
    bool operator<(const QTreeWidgetItem& other) const override {
        return scanner::QuarantineRowLess(text(0), other.text(0));
    }
};

// Collects the top-level rows whose column 0 is checked, top to bottom; the result is empty when
// none is checked. Callers delete rows from it, so the pointers hold only until the list changes.
std::vector<QTreeWidgetItem*> CheckedRows(const QTreeWidget* list) {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked) rows.push_back(list->topLevelItem(i));
    return rows;
}

}  // namespace

// The callbacks are wired before any store can happen, so every file moved in later gets its row;
// the entries already in the archive are listed once, by ZipForge1AfterOpen.
void Tfnorvask::openQuarantine() {
    ZipForge1 = std::make_unique<scanner::QuarantineArchive>(common::UserAppFile(appFolder_, "quarantine.zip"),
                                                             common::QuarantinePassword(appFolder_));
    // A non-empty keptAside names the file the old one at the archive path was kept as; the log
    // records both names.
    if (!ZipForge1->keptAside().empty())
        AddLogLine("Quarantine", ZipForge1->path() + " was no valid archive: kept as " + ZipForge1->keptAside());
    // Each stored file adds a row, and ZipForge1StoreFile leaves its pointer in storedRow_ for
    // RepairbuttonClick to take.
    ZipForge1->onStoreFile = [this](const std::string& name) { ZipForge1StoreFile(name); };
    ZipForge1->onProgress = [this](double percent) { ZipForge1OverallProgress(percent); };
    ZipForge1->onFailure = [this](const std::string& file, const std::string& error) {
        ZipForge1ProcessFileFailure(file, error);
    };
    ZipForge1AfterOpen();
}

// Throws when openQuarantine has not set ZipForge1, so every caller past this point may use the
// archive without a null check.
scanner::QuarantineArchive& Tfnorvask::quarantine() {
    if (!ZipForge1) throw std::runtime_error("The quarantine archive is not open.");
    return *ZipForge1;
}

// MakeQuarantineRow turns the entry name and time into the Date, File and Folder texts. The row
// starts unchecked and is returned so that a caller can delete it again.
QTreeWidgetItem* Tfnorvask::addQuarantineRow(const std::string& entryName, const QDateTime& when) {
    const scanner::QuarantineRow row = scanner::MakeQuarantineRow(entryName, when);
    auto* item = new QuarantineItem(QStringList{QString::fromStdString(row.date), QString::fromStdString(row.filename),
                                                QString::fromStdString(row.folder)});
    // The texts show the name decoded; the entry is found by its bytes.
    item->setData(1, Qt::UserRole, QByteArray(entryName.data(), static_cast<qsizetype>(entryName.size())));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    zipView->addTopLevelItem(item);
    return item;
}

void Tfnorvask::ZipForge1AfterOpen() {
    for (const auto& entry : quarantine().entries())
        addQuarantineRow(entry.name, scanner::DosDateTimeToLocal(entry.dosDateTime));
}

// The row is dated now, not by the entry's own DOS time as at open.
void Tfnorvask::ZipForge1StoreFile(const std::string& fileName) {
    storedRow_ = addQuarantineRow(fileName, QDateTime::currentDateTime());
}

// The percent is rounded to the bar's whole steps, e.g. 42.6 shows as 43.
void Tfnorvask::ZipForge1OverallProgress(double progress) {
    fquarantine->Progress->setValue(qRound(progress));
    // Long batches keep the windows painted; no click reaches a handler meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Tfnorvask::ZipForge1ProcessFileFailure(const std::string& fileName, const std::string& error) {
    AddLogLine("Quarantine", fileName + ": " + error);
}

// Hide's destructor hides the progress window when batch returns or throws, and the batch's result
// is passed back unchanged.
template <typename Batch>
auto Tfnorvask::runQuarantineBatch(const Batch& batch) {
    fquarantine->showCentred();
    struct Hide {
        Tfquarantine* window;
        ~Hide() { window->hide(); }
    } hide{fquarantine};
    return batch();
}

// Checked report rows give a path and digest each. Nothing happens when none is checked, and
// nothing is changed while the archive is read-only or the user answers No.
void Tfnorvask::RepairbuttonClick() {
    struct Object {
        std::string path, md5Hex;
    };
    std::vector<Object> objects;
    for (const QTreeWidgetItem* row : CheckedRows(report)) objects.push_back({reportObject(row), reportDigest(row)});
    if (objects.empty()) return;
    if (!quarantine().writable()) {
        ShowTask(text(64), QStringLiteral("The quarantine archive is open for reading only: another copy of the "
                                          "program uses it. Nothing was changed."),
                 {}, scanner::TaskIcon::Error, scanner::TaskButtons::Ok);
        return;
    }
    if (ShowTask(text(64), text(65), {}, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;

    // A path in either set keeps its report row, still checked.
    std::set<std::string> notMoved;
    std::map<std::string, std::string> notRemoved;  // stored, still on disk: path and reason
    fquarantine->showCentred();
    for (const Object& object : objects) {
        // Only the content the scan found is acted on: a file changed or
        // swapped since is left alone, with its processes and autostart places.
        auto finding = scanner::OpenFinding(object.path, object.md5Hex, scanner::kQuarantineSizeLimit);
        if (!finding) {
            // A file that is gone is in neither set, so its checked report row is deleted below as
            // if it had been handled.
            if (finding.error().gone) continue;
            AddLogLine("Quarantine", object.path + ": not moved: " + finding.error().reason);
            notMoved.insert(object.path);
            continue;
        }
        // A set, so when both paths are equal the process, autostart and settings steps run once.
        const std::set<std::string> places = {object.path, finding->path};
        // The process list is taken once per object, before any of its processes is ended.
        const auto processes = platform::listProcesses(*processSource);
        for (const std::string& place : places) {
            for (const std::uint32_t id : scanner::ProcessesOfObject(processes, place)) processSource->terminate(id);
            scanner::RemoveRunEntries(place);
            scanner::CleanStartupFolders(place);
            scanner::RepairSystemSettings(place);
        }
        AddLogLine("Quarantine", object.path);
        const auto moved = quarantine().move(*finding);
        // Takes the row the store callback just added and clears storedRow_, so a later object
        // that stores nothing cannot reuse it; null when nothing was stored.
        QTreeWidgetItem* const added = std::exchange(storedRow_, nullptr);
        // NotRemoved: the content is in the archive, so its quarantine row stays, but the file is
        // still on disk.
        if (moved == scanner::QuarantineArchive::MoveResult::NotRemoved) {
            // Recorded as Windows keeps it, though nothing here acts at a restart.
            platform::registry::scheduleDeleteAtRestart(finding->path);
            notRemoved.emplace(object.path, quarantine().lastFailure());
        } else if (moved == scanner::QuarantineArchive::MoveResult::Failed) {
            notMoved.insert(object.path);
            // Deleting the row also takes it out of zipView; when no row was added this deletes
            // null and does nothing.
            delete added;  // the archive did not take it in: no row
        }
    }

    // The bar now counts report rows, and its value runs down to 0 as the loop goes.
    fquarantine->Progress->setMaximum(report->topLevelItemCount());
    // The loop walks from the bottom, so deleting a row never shifts the indices of rows not yet
    // visited.
    for (int i = report->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = report->topLevelItem(i);
        const std::string object = reportObject(row);
        if (row->checkState(0) == Qt::Checked && !notMoved.contains(object) && !notRemoved.contains(object))
            delete row;
        fquarantine->Progress->setValue(i);
        // Unlike the archive's progress callback, this lets user input through while rows are
        // removed.
        QCoreApplication::processEvents();
    }
    updateReportCount();
    // The archive's callbacks report percentages, so the bar goes back to a maximum of 100.
    fquarantine->Progress->setMaximum(100);
    fquarantine->hide();

    QStringList content;
    if (!notRemoved.empty()) {
        content << QStringLiteral("Stored in quarantine but still on disk, as they could not be removed (left "
                                  "checked in the report):");
        for (const auto& [path, reason] : notRemoved) content << QString::fromStdString(path + ": " + reason);
    }
    if (!notMoved.empty()) {
        content << QStringLiteral("Not moved: changed or replaced since the scan, or not stored (left checked in "
                                  "the report):");
        for (const std::string& path : notMoved) content << QString::fromStdString(path);
    }
    // With 3 checked objects, of which 1 vanished before the move and 2 were stored and removed,
    // both sets are empty and the run counts as complete.
    const bool complete = notMoved.empty() && notRemoved.empty();
    ShowTask(text(64),
             complete ? text(66) : QStringLiteral("Not every checked object was moved into quarantine."),
             content.join(QLatin1Char('\n')), complete ? scanner::TaskIcon::Information : scanner::TaskIcon::Warning,
             scanner::TaskButtons::Ok);
}

// The exact entry name as bytes, as addQuarantineRow stored it; the row's texts may differ from
// it.
std::string Tfnorvask::quarantineRowEntry(const QTreeWidgetItem* row) {
    return row->data(1, Qt::UserRole).toByteArray().toStdString();
}

// After the Yes, restore runs even when no row is checked; it then gets an empty list.
void Tfnorvask::qrestorebuttonClick() {
    if (ShowTask(text(68), text(69), {}, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;
    const auto rows = CheckedRows(zipView);
    std::vector<std::string> names;
    std::set<std::string> replaceable;
    for (const QTreeWidgetItem* row : rows) {
        names.push_back(quarantineRowEntry(row));
        const auto [folder, filename] = scanner::SplitEntryName(names.back());
        AddLogLine("Restore", filename + " -> " + scanner::RestoreBaseFolder(folder));
        // A file that stands at the name now is the user's: replaced only when the user says so.
        struct stat st {};
        if (::lstat(names.back().c_str(), &st) == 0 &&
            dialogs_.execute(this, {text(68), QStringLiteral("A file with this name already exists. Replace it?"),
                                    QString::fromStdString(names.back()), scanner::TaskIcon::Question,
                                    scanner::TaskButtons::YesNo, true}) == scanner::TaskResult::Yes)
            replaceable.insert(names.back());
    }
    // results is parallel to names and rows: results[i] belongs to rows[i].
    const auto results = runQuarantineBatch([&] { return quarantine().restore(names, replaceable); });
    using Result = scanner::QuarantineArchive::RestoreResult;
    QStringList failed, kept, notRemoved, missing;
    // Restored and Missing rows stay checked and are dropped from the list below, since the
    // archive no longer holds their entry. Every other result unchecks the row so that it stays.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString name = QString::fromStdString(names[i]);
        switch (results[i]) {
        case Result::Restored: continue;
        case Result::Missing: missing << name; continue;
        case Result::Kept:
            kept << name;
            AddLogLine("Restore", names[i] + ": kept, the file there left as it is");
            break;
        case Result::NotRemoved: notRemoved << name; break;
        case Result::Failed:
        case Result::Refused: failed << name; break;
        }
        rows[i]->setCheckState(0, Qt::Unchecked);  // its entry is still there
    }
    deleteCheckedQuarantineRows();
    QStringList content = failed;
    if (!kept.isEmpty()) content << QStringLiteral("Kept in quarantine, the existing file left as it is:") << kept;
    addArchiveMismatches(content, QStringLiteral("Restored, but still in quarantine"), notRemoved, missing);
    // Failures pick the heading first; otherwise any kept, unremoved or missing entry gives the
    // partial message. Kept alone still gets the Information icon, because warn leaves it out.
    const QString instruction = !failed.isEmpty() ? QStringLiteral("These files could not be restored:")
                                : !content.isEmpty()
                                    ? QStringLiteral("Not every checked file was restored and removed from quarantine.")
                                    : text(70);
    const bool warn = !failed.isEmpty() || !notRemoved.isEmpty() || !missing.isEmpty();
    ShowTask(text(68), instruction, content.join(QLatin1Char('\n')),
             warn ? scanner::TaskIcon::Warning : scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
}

// Missing entries are both reported and dropped from the list, since they stay checked. Only
// Failed rows are unchecked and kept.
void Tfnorvask::qdeletebuttonClick() {
    if (ShowTask(text(71), text(72), {}, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;
    const auto rows = CheckedRows(zipView);
    std::vector<std::string> names;
    for (const QTreeWidgetItem* row : rows) names.push_back(quarantineRowEntry(row));
    const auto results = runQuarantineBatch([&] { return quarantine().remove(names); });
    using Result = scanner::QuarantineArchive::RemoveResult;
    QStringList notRemoved, missing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (results[i] == Result::Missing) missing << QString::fromStdString(names[i]);
        if (results[i] != Result::Failed) continue;
        notRemoved << QString::fromStdString(names[i]);
        rows[i]->setCheckState(0, Qt::Unchecked);  // its entry is still there
    }
    deleteCheckedQuarantineRows();
    QStringList content;
    addArchiveMismatches(content, QStringLiteral("Still in quarantine"), notRemoved, missing);
    if (content.isEmpty())
        ShowTask(text(71), text(73), {}, scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
    else
        ShowTask(text(71), QStringLiteral("Not every checked file was deleted."), content.join(QLatin1Char('\n')),
                 scanner::TaskIcon::Warning, scanner::TaskButtons::Ok);
}

// Deleting a QTreeWidgetItem removes it from zipView; the walk runs from the last row to the
// first.
void Tfnorvask::deleteCheckedQuarantineRows() {
    const auto rows = CheckedRows(zipView);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete *it;
}

// lastFailure is read when the list is built, so it names the archive's most recent failed write.
// Each heading is added only when its list has names.
void Tfnorvask::addArchiveMismatches(QStringList& content, const QString& stayedTitle, const QStringList& stayed,
                                     const QStringList& missing) {
    if (!stayed.isEmpty())
        content << stayedTitle + QStringLiteral(", as the archive could not be rewritten (") +
                       QString::fromStdString(quarantine().lastFailure()) + QStringLiteral("):")
                << stayed;
    if (!missing.isEmpty()) content << QStringLiteral("Not in the quarantine archive (never stored or gone since):") << missing;
}

// Every row takes the box's state, so rows checked by hand are unchecked when the box is cleared.
void Tfnorvask::selectallquarantinecbClick() {
    const Qt::CheckState state = selectallquarantinecb->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < zipView->topLevelItemCount(); ++i) zipView->topLevelItem(i)->setCheckState(0, state);
}
