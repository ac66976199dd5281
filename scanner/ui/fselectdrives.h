#pragma once
// The drive dialog of Full Scan: the mounted file systems with check boxes.
#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

class Tfselectdrives : public QDialog {
    Q_OBJECT
public:
    // drives: the mount points to offer, listed sorted by path.
    explicit Tfselectdrives(const std::vector<std::string>& drives, QWidget* parent = nullptr);

    // The paths of the checked drives, sorted by path.
    std::vector<std::string> checkedDrives() const;

    QListWidget* JamDriveList1 = nullptr;
    QPushButton* Button1 = nullptr;  // "&Ok"
    QPushButton* Button2 = nullptr;  // "&Cancel", the default button
};
