/*
 * Answers the drive dialog from a queue: each call records the drives offered, then takes the next
 * queued answer, or a cancel when none is left.
 */
#include "scanner/ui/scripted_dialogs.h"

namespace scanner {

std::optional<std::vector<std::string>> ScriptedDialogs::selectDrives(QWidget*, const std::vector<std::string>& drives) {
    offeredDrives.push_back(drives);
    return TakeAnswer(driveAnswers, {});
}

}  // namespace scanner
