#include "scanner/ui/scripted_dialogs.h"

namespace scanner {

TaskResult ScriptedDialogs::execute(QWidget*, const TaskDialogContent& dialog) {
    shownTasks.push_back(dialog);
    if (taskAnswers.empty()) return dialog.buttons == TaskButtons::YesNo ? TaskResult::No : TaskResult::Ok;
    const TaskResult answer = taskAnswers.front();
    taskAnswers.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::nextFileAnswer(const FileDialogOptions& options) {
    shownFileDialogs.push_back(options);
    if (fileAnswers.empty()) return std::nullopt;
    const bool chosen = fileAnswers.front().has_value();
    const QString path = fileAnswers.front().value_or(QString());
    fileAnswers.pop_front();
    if (!chosen) return std::nullopt;
    return path;
}

std::optional<QString> ScriptedDialogs::saveFile(QWidget*, const FileDialogOptions& options) {
    return nextFileAnswer(options);
}

std::optional<QString> ScriptedDialogs::openFile(QWidget*, const FileDialogOptions& options) {
    return nextFileAnswer(options);
}

std::optional<QString> ScriptedDialogs::browseFolder(QWidget*, const FileDialogOptions& options) {
    return nextFileAnswer(options);
}

void ScriptedDialogs::beep(BeepKind kind) { beeps.push_back(kind); }

void ScriptedDialogs::showInFileManager(QWidget*, const QString& path) { shownItems.push_back(path); }

std::optional<std::vector<std::string>> ScriptedDialogs::selectDrives(QWidget*, const std::vector<std::string>& drives) {
    offeredDrives.push_back(drives);
    if (driveAnswers.empty()) return std::nullopt;
    auto answer = driveAnswers.front();
    driveAnswers.pop_front();
    return answer;
}

}  // namespace scanner
