#pragma once
// The scanner window's dialogs answered from queues, the drive dialog too.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "desktop/scripted_dialogs.h"
#include "scanner/ui/dialogs.h"

namespace scanner {

class ScriptedDialogs : public desktop::ScriptedDialogs, public Dialogs {
public:
    // Drive dialog answers; without one the dialog is cancelled.
    std::deque<std::optional<std::vector<std::string>>> driveAnswers;
    std::vector<std::vector<std::string>> offeredDrives;

    std::optional<std::vector<std::string>> selectDrives(QWidget* owner,
                                                         const std::vector<std::string>& drives) override;
};

}  // namespace scanner
