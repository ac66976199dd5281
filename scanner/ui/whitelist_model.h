#pragma once
// The whitelist grid's data source: the rows of a table cursor, read in the
// table's order, with the table's fields as columns.
#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

namespace platform {
class Table;
}

namespace scanner {

class WhitelistModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The rows are read by reload(); nullptr leaves the model without rows.
    void setTable(platform::Table* table) { table_ = table; }
    // Reads every row afresh through the cursor (which it moves).
    void reload();
    // Makes the row the table's current record; false when there is no such row.
    bool seek(int row);
    // The first (or last) row whose field holds exactly the value, or -1.
    int findRow(const QString& field, const QString& value, bool last) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    platform::Table* table_ = nullptr;
    QStringList fields_;
    std::vector<QStringList> rows_;
};

}  // namespace scanner
