// The report list: rows, count, save, clear, Select All and showing an
// object in the file manager.
#include <QCheckBox>
#include <QLabel>
#include <QTreeWidget>

#include "scanner/core/report_file.h"
#include "scanner/ui/fnorvask.h"

namespace {

// The caption shows the path decoded; these roles keep what goes back to the
// file system.
constexpr int kObjectRole = Qt::UserRole;
// The second role on column 0 holds the digest, next to the object's path.
constexpr int kDigestRole = Qt::UserRole + 1;

// The length is passed explicitly, so bytes after an embedded null are kept.
QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The roles keep the raw bytes, so reportObject and reportDigest return exactly what the scan gave
// even where the texts decode them. The count label is updated for each row added.
void Tfnorvask::AddReportItem(const std::string& object, const std::string& verdict, const std::string& md5Hex) {
    auto* item = new QTreeWidgetItem(report, {QString::fromStdString(object), QString::fromStdString(verdict)});
    item->setData(0, kObjectRole, Bytes(object));
    item->setData(0, kDigestRole, Bytes(md5Hex));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    updateReportCount();
}

std::string Tfnorvask::reportObject(const QTreeWidgetItem* row) {
    return row->data(0, kObjectRole).toByteArray().toStdString();
}

std::string Tfnorvask::reportDigest(const QTreeWidgetItem* row) {
    return row->data(0, kDigestRole).toByteArray().toStdString();
}

void Tfnorvask::updateReportCount() {
    // Shows the number of rows, then the word from text(74).
    reportitemcount->setText(QStringLiteral("%1 %2").arg(report->topLevelItemCount()).arg(text(74)));
}

// Saves the displayed texts, not the bytes kept in the roles.
std::vector<scanner::ReportRow> Tfnorvask::reportRows() const {
    std::vector<scanner::ReportRow> rows;
    for (int i = 0; i < report->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = report->topLevelItem(i);
        rows.push_back({item->text(0).toStdString(), item->text(1).toStdString()});
    }
    return rows;
}

void Tfnorvask::savereportbuttonClick() {
    const auto rows = reportRows();
    saveToChosenFile(SaveDialog1, [&rows](const std::string& path) { scanner::SaveReport(path, rows); });
}

void Tfnorvask::clearreportbuttonClick() {
    // clear deletes every row, so any row pointer held elsewhere is no longer valid.
    report->clear();
    updateReportCount();
}

void Tfnorvask::selectallreportcbClick() {
    const Qt::CheckState state = selectallreportcb->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < report->topLevelItemCount(); ++i) report->topLevelItem(i)->setCheckState(0, state);
}

// Only the first selected row is shown, and what is passed is its displayed path.
void Tfnorvask::showSelectedReportItem() {
    const auto selected = report->selectedItems();
    if (selected.isEmpty()) return;
    dialogs_.showInFileManager(this, selected.constFirst()->text(0));
}

void Tfnorvask::reportDblClick() { showSelectedReportItem(); }

void Tfnorvask::JumptoLocation1Click() { showSelectedReportItem(); }
