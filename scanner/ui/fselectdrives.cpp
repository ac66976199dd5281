/*
 * Builds the Full Scan drive dialog from a list of mount points, shown sorted with unchecked check
 * boxes. Ok accepts and Cancel rejects. checkedDrives reads back the ticked entries in list order,
 * so its result is sorted too.
 */
#include "scanner/ui/fselectdrives.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

Tfselectdrives::Tfselectdrives(const std::vector<std::string>& drives, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fselectdrives"));
    setWindowTitle(QStringLiteral("Select Drive(s) to Scan"));
    setFixedSize(500, 233);

    JamDriveList1 = new QListWidget(this);
    JamDriveList1->setFixedHeight(190);
    JamDriveList1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // std::sort orders by bytes, so "/home" comes before "/mnt". Duplicate paths stay as separate
    // entries.
    std::vector<std::string> sorted = drives;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& drive : sorted) {
        auto* item = new QListWidgetItem(QString::fromStdString(drive), JamDriveList1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }

    Button1 = new QPushButton(QStringLiteral("&Ok"), this);
    Button2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button1->setAutoDefault(false);
    // Cancel is the default button, so Enter rejects the dialog. Ok is also kept from becoming the
    // default when it has focus.
    Button2->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(JamDriveList1);
    layout->addLayout(buttons);
}

std::vector<std::string> Tfselectdrives::checkedDrives() const {
    std::vector<std::string> result;
    for (int i = 0; i < JamDriveList1->count(); ++i) {
        const QListWidgetItem* item = JamDriveList1->item(i);
        // Only the check state counts. A selected but unchecked drive is left out.
        if (item->checkState() == Qt::Checked) result.push_back(item->text().toStdString());
    }
    return result;  // the list's order: sorted by path
}
