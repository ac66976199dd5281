// The whitelist tab: grid and navigator, Add File, Add Folder, Remove,
// Clear, and the report's Add to Whitelist.
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <stdexcept>

#include "common/secrets.h"
#include "common/whitelist.h"
#include "scanner/ui/fnorvask.h"
#include "scanner/ui/whitelist_model.h"

namespace {

constexpr const char* kFilePath = "filepath";
// The same field name is kept both as a C string, for table calls, and as a QString, for lookups
// in the model.
const QString kFilePathField = QString::fromUtf8(kFilePath);

}  // namespace

// This throws when openDatabases never created whitelistdb, for example when a database file was
// missing or failed to open.
platform::Table& Tfnorvask::openWhitelistTable() {
    if (!whitelistdb) throw std::runtime_error("The whitelist database is not open");
    return whitelistdb->table();
}

// This opens a second connection to the same whitelist file on the first call and keeps it. It is
// separate from whitelistdb, which the tab uses.
common::WhitelistDatabase& Tfnorvask::scanWhitelist() {
    if (!scanWhitelist_)
        scanWhitelist_ = std::make_unique<common::WhitelistDatabase>(whitelistFileName_, common::DatabasePassword(appFolder_));
    return *scanWhitelist_;
}

int Tfnorvask::currentWhitelistRow() const {
    const QModelIndex index = whitelistgrid->currentIndex();
    // The row is mapped through the sort proxy to the source model's row. It is -1 when no cell is
    // current.
    return index.isValid() ? whitelistsort_->mapToSource(index).row() : -1;
}

// currentRow is called only after reload, so it looks up rows in fresh data. Its result is
// clamped: -1 gives 0, and 12 with 10 rows gives 9. The row is then mapped back to sorted order to
// be selected.
void Tfnorvask::refreshWhitelistView(const std::function<int()>& currentRow) {
    if (whitelistDetached_) return;
    whitelistds->reload();
    const int count = whitelistds->rowCount();
    if (count == 0) return;
    const int row = std::clamp(currentRow(), 0, count - 1);
    whitelistgrid->selectRow(whitelistsort_->mapFromSource(whitelistds->index(row, 0)).row());
}

void Tfnorvask::whitelistnavClick(QToolButton* button) {
    const QString name = button->objectName();
    // Refresh rereads the table and keeps the current source row. The other buttons move in the
    // grid's sorted order.
    if (name == QStringLiteral("Refresh")) {
        openWhitelistTable().refresh();
        const int row = currentWhitelistRow();
        refreshWhitelistView([row] { return row; });
        return;
    }
    const int count = whitelistsort_->rowCount();
    if (count == 0) return;
    const int row = whitelistgrid->currentIndex().row();
    // Any name other than First, Prior or Next goes to the last row. With no current row, Prior
    // gives 0, and so does Next, since -1 + 1 = 0.
    int target = count - 1;  // Last
    if (name == QStringLiteral("First"))
        target = 0;
    else if (name == QStringLiteral("Prior"))
        target = std::max(row - 1, 0);
    else if (name == QStringLiteral("Next"))
        target = std::min(row + 1, count - 1);
    whitelistgrid->selectRow(target);
}

void Tfnorvask::appendWhitelistRow(const std::string& path) {
    platform::Table& table = openWhitelistTable();
    table.append();
    table.setField(kFilePath, path);
    table.post();
    const QString value = QString::fromStdString(path);
    // value is captured by reference, which holds because refreshWhitelistView calls the lambda
    // before returning.
    refreshWhitelistView([this, &value] { return whitelistds->findRow(kFilePathField, value, true); });
}

void Tfnorvask::addWhitelistEntry(const std::string& path, int alreadyListedText) {
    // When locate finds the path, that row is selected and the "already listed" text is shown
    // instead of a second row being added.
    if (openWhitelistTable().locate(kFilePath, path)) {
        const QString value = QString::fromStdString(path);
        refreshWhitelistView([this, &value] { return whitelistds->findRow(kFilePathField, value, false); });
        ShowTask(text(82), text(alreadyListedText), QString(), scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
        return;
    }
    appendWhitelistRow(path);
}

void Tfnorvask::addfilebuttonClick() {
    const auto chosen = dialogs_.openFile(this, AddFileOpenDialog);
    if (!chosen || chosen->isEmpty()) return;
    addWhitelistEntry(chosen->toStdString(), 83);
}

void Tfnorvask::addfolderbuttonClick() {
    const auto chosen = dialogs_.browseFolder(this, addfolderdialog);
    if (!chosen || chosen->isEmpty()) return;
    std::string folder = chosen->toStdString();
    // Folder entries end in '/': "/home/u/docs" becomes "/home/u/docs/", so choosing the same
    // folder again matches at locate. chosen is not empty, so back() has a character.
    if (folder.back() != '/') folder += '/';
    addWhitelistEntry(folder, 84);
}

void Tfnorvask::whitelistremovebuttonClick() {
    platform::Table& table = openWhitelistTable();
    // With no current row, row 0 is offered. If seek fails, the question shows no path.
    const int row = std::max(currentWhitelistRow(), 0);
    const QString content = whitelistds->seek(row) ? QString::fromStdString(table.field(kFilePath)) : QString();
    if (ShowTask(text(85), text(86), content, scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;
    // seek is called again after the dialog, so that remove acts on the row named in the question.
    whitelistds->seek(row);
    table.remove();  // an empty table fails here
    // Reselecting the same index shows the row that moved up, or the last row after clamping.
    refreshWhitelistView([row] { return row; });
}

void Tfnorvask::whitelistclearbuttonClick() {
    platform::Table& table = openWhitelistTable();
    if (ShowTask(text(79), text(80), text(81), scanner::TaskIcon::Question, scanner::TaskButtons::YesNo) !=
        scanner::TaskResult::Yes)
        return;
    whitelistdb->ClearWhitelist();  // an empty table fails here
    table.refresh();
    refreshWhitelistView([] { return 0; });
}

void Tfnorvask::AddtoWhitelist1Click() {
    const auto selected = report->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* item = selected.constFirst();
    appendWhitelistRow(reportObject(item));
    ShowTask(text(90), text(91), QString(), scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
    // The row may have gone while the notice was open.
    const int index = report->indexOfTopLevelItem(item);
    // The item is deleted only when it is still a top-level item of the report. The count is
    // updated in either case.
    if (index >= 0) delete report->takeTopLevelItem(index);
    updateReportCount();
}

void Tfnorvask::DetachWhitelistView() {
    whitelistDetached_ = true;
    // While detached, refreshes are skipped and the three edit buttons are disabled. Clear stays
    // enabled.
    for (QPushButton* button : {addfilebutton, addfolderbutton, whitelistremovebutton}) button->setEnabled(false);
}

void Tfnorvask::ReattachWhitelistView() {
    whitelistDetached_ = false;
    for (QPushButton* button : {addfilebutton, addfolderbutton, whitelistremovebutton}) button->setEnabled(true);
    // On reattach, the edit buttons are enabled again and the view is reloaded at the current
    // source row.
    const int row = currentWhitelistRow();
    refreshWhitelistView([row] { return row; });
}
