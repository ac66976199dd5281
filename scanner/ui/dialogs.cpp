/*
 * Shows the drive dialog modally and returns its checked drives only when it was accepted, else
 * nullopt.
 */
#include "scanner/ui/dialogs.h"

#include "scanner/ui/fselectdrives.h"

namespace scanner {

std::optional<std::vector<std::string>> QtDialogs::selectDrives(QWidget* owner, const std::vector<std::string>& drives) {
    Tfselectdrives dialog(drives, owner);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.checkedDrives();
}

}  // namespace scanner
