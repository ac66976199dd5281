#pragma once
// The scanner window's dialogs seam: the shared one plus the drive dialog.
#include <optional>
#include <string>
#include <vector>

#include "desktop/dialogs.h"
#include "desktop/unattended_dialogs.h"

namespace scanner {

using desktop::BeepKind;
using desktop::FileDialogOptions;
using desktop::TaskButtons;
using desktop::TaskDialog;
using desktop::TaskDialogContent;
using desktop::TaskIcon;
using desktop::TaskResult;

class Dialogs : public virtual desktop::Dialogs {
public:
    // The drive dialog: the checked drives sorted by path, or nullopt on Cancel.
    virtual std::optional<std::vector<std::string>> selectDrives(QWidget* owner,
                                                                 const std::vector<std::string>& drives) = 0;
};

// The real dialogs, with Tfselectdrives as the drive dialog.
class QtDialogs : public desktop::QtDialogs, public Dialogs {
public:
    std::optional<std::vector<std::string>> selectDrives(QWidget* owner,
                                                         const std::vector<std::string>& drives) override;
};

// The dialogs of a run without a desktop: the drive dialog is cancelled too.
class UnattendedDialogs : public desktop::UnattendedDialogs, public Dialogs {
public:
    std::optional<std::vector<std::string>> selectDrives(QWidget*, const std::vector<std::string>&) override {
        return std::nullopt;
    }
};

}  // namespace scanner
