// Repair of findings into the quarantine archive, and the Quarantine tab:
// restore, delete, Select All and the list of entries.
#include <QCheckBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QTreeWidget>
#include <filesystem>
#include <stdexcept>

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
    bool operator<(const QTreeWidgetItem& other) const override {
        return scanner::QuarantineRowLess(text(0), other.text(0));
    }
};

std::vector<QTreeWidgetItem*> CheckedRows(const QTreeWidget* list) {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked) rows.push_back(list->topLevelItem(i));
    return rows;
}

}  // namespace

void Tfnorvask::openQuarantine() {
    ZipForge1 = std::make_unique<scanner::QuarantineArchive>(common::UserAppFile(appFolder_, "quarantine.zip"),
                                                             common::QuarantinePassword(appFolder_));
    ZipForge1->onStoreFile = [this](const std::string& name) { ZipForge1StoreFile(name); };
    ZipForge1->onProgress = [this](double percent) { ZipForge1OverallProgress(percent); };
    ZipForge1->onFailure = [this](const std::string& file, const std::string& error) {
        ZipForge1ProcessFileFailure(file, error);
    };
    ZipForge1AfterOpen();
}

scanner::QuarantineArchive& Tfnorvask::quarantine() {
    if (!ZipForge1) throw std::runtime_error("The quarantine archive is not open.");
    return *ZipForge1;
}

void Tfnorvask::addQuarantineRow(const std::string& entryName, const QDateTime& when) {
    const scanner::QuarantineRow row = scanner::MakeQuarantineRow(entryName, when);
    auto* item = new QuarantineItem(QStringList{QString::fromStdString(row.date), QString::fromStdString(row.filename),
                                                QString::fromStdString(row.folder)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    zipView->addTopLevelItem(item);
}

void Tfnorvask::ZipForge1AfterOpen() {
    for (const auto& entry : quarantine().entries())
        addQuarantineRow(entry.name, scanner::DosDateTimeToLocal(entry.dosDateTime));
}

void Tfnorvask::ZipForge1StoreFile(const std::string& fileName) {
    addQuarantineRow(fileName, QDateTime::currentDateTime());
}

void Tfnorvask::ZipForge1OverallProgress(double progress) { fquarantine->Progress->setValue(qRound(progress)); }

void Tfnorvask::ZipForge1ProcessFileFailure(const std::string& fileName, const std::string& error) {
    AddLogLine("Quarantine", fileName + ": " + error);
}

void Tfnorvask::RepairbuttonClick() {
    std::vector<std::string> objects;
    for (const QTreeWidgetItem* row : CheckedRows(report)) objects.push_back(row->text(0).toStdString());
    if (objects.empty()) return;
    if (ShowTask(text(64), text(65), {}, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;

    bool restart = false;
    fquarantine->showCentred();
    for (const std::string& object : objects) {
        for (const std::uint32_t id : scanner::ProcessesOfObject(platform::listProcesses(*processSource), object))
            processSource->terminate(id);
        scanner::RemoveRunEntries(object);
        scanner::CleanStartupFolders(object);
        scanner::RepairSystemSettings(object);
        AddLogLine("Quarantine", object);
        quarantine().move(object);
        std::error_code ec;
        if (std::filesystem::exists(object, ec)) {
            platform::registry::scheduleDeleteAtRestart(object);
            restart = true;
        }
    }

    fquarantine->Progress->setMaximum(report->topLevelItemCount());
    for (int i = report->topLevelItemCount() - 1; i >= 0; --i) {
        if (report->topLevelItem(i)->checkState(0) == Qt::Checked) delete report->topLevelItem(i);
        fquarantine->Progress->setValue(i);
        QCoreApplication::processEvents();
    }
    updateReportCount();
    fquarantine->Progress->setMaximum(100);
    fquarantine->hide();

    ShowTask(text(64), text(66), restart ? text(67) : QString(), scanner::TaskIcon::Information,
             scanner::TaskButtons::Ok);
}

void Tfnorvask::qrestorebuttonClick() {
    if (ShowTask(text(68), text(69), {}, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;
    for (const QTreeWidgetItem* row : CheckedRows(zipView)) {
        const std::string folder = row->text(2).toStdString();
        const std::string filename = row->text(1).toStdString();
        AddLogLine("Restore", filename + " -> " + scanner::RestoreBaseFolder(folder));
        quarantine().restore(scanner::EntryNameOfRow(folder, filename));
    }
    deleteCheckedQuarantineRows();
    ShowTask(text(68), text(70), {}, scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
}

void Tfnorvask::qdeletebuttonClick() {
    if (ShowTask(text(71), text(72), {}, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;
    for (const QTreeWidgetItem* row : CheckedRows(zipView))
        quarantine().remove(scanner::EntryNameOfRow(row->text(2).toStdString(), row->text(1).toStdString()));
    deleteCheckedQuarantineRows();
    ShowTask(text(71), text(73), {}, scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
}

void Tfnorvask::deleteCheckedQuarantineRows() {
    const auto rows = CheckedRows(zipView);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete *it;
}

void Tfnorvask::selectallquarantinecbClick() {
    const Qt::CheckState state = selectallquarantinecb->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < zipView->topLevelItemCount(); ++i) zipView->topLevelItem(i)->setCheckState(0, state);
}
