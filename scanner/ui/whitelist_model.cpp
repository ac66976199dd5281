/*
 * Keeps an in-memory copy of a table cursor's rows for a grid view. reload() is the only method
 * that reads field values: it walks the cursor once and stores every field as a string, and the
 * view methods answer from that copy. seek() walks the same cursor again to put the table on a
 * shown row, so it matches only while the table's order is the one reload() read.
 */
#include "scanner/ui/whitelist_model.h"

#include "platform/database.h"

namespace scanner {

void WhitelistModel::reload() {
    // Views drop their indexes before the rows are cleared, and re-read everything after
    // endResetModel.
    beginResetModel();
    fields_.clear();
    rows_.clear();
    if (table_) {
        std::vector<std::string> names = table_->fieldNames();
        for (const auto& name : names) fields_.push_back(QString::fromStdString(name));
        for (table_->first(); !table_->eof(); table_->next()) {
            QStringList row;
            for (const auto& name : names) row.push_back(QString::fromStdString(table_->field(name)));
            rows_.push_back(std::move(row));
        }
    }
    endResetModel();
}

bool WhitelistModel::seek(int row) {
    if (!table_ || row < 0 || row >= rowCount()) return false;
    // The cursor is only stepped forward here, so seeking restarts at the first record: row 3
    // takes three next() calls.
    table_->first();
    for (int i = 0; i < row && !table_->eof(); ++i) table_->next();
    // False if the table has fewer records than the cached rows, for example after it changed
    // since reload().
    return !table_->eof();
}

int WhitelistModel::findRow(const QString& field, const QString& value, bool last) const {
    qsizetype column = 0;
    while (column < fields_.size() && fields_[column].compare(field, Qt::CaseInsensitive) != 0) ++column;
    if (column == fields_.size()) return -1;
    const int count = rowCount();
    for (int i = 0; i < count; ++i) {
        // With last set, i = 0 maps to row count - 1, so the scan runs from the bottom up.
        const int row = last ? count - 1 - i : i;
        if (rows_[static_cast<std::size_t>(row)][column] == value) return row;
    }
    return -1;
}

int WhitelistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int WhitelistModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant WhitelistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    return rows_[static_cast<std::size_t>(index.row())][index.column()];
}

QVariant WhitelistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return fields_.value(section);
    return {};
}

}  // namespace scanner

