/*
 * Fake dialogs for headless runs. Each call records what it was asked to show, then takes its
 * answer from the front of a queue, using a default once the queue is empty. The save, open and
 * folder dialogs share one queue and one record, in call order.
 */
#include "desktop/scripted_dialogs.h"

#include <QDialog>

namespace desktop {

TaskResult ScriptedDialogs::execute(QWidget*, const TaskDialogContent& dialog) {
    // The dialog is recorded before whileShown runs, so the callback already sees it in
    // shownTasks.
    shownTasks.push_back(dialog);
    if (whileShown) whileShown();
    // With the queue empty, the answer mimics dismissing the box: No for a Yes/No question, Ok
    // otherwise.
    return TakeAnswer(taskAnswers, dialog.buttons == TaskButtons::YesNo ? TaskResult::No : TaskResult::Ok);
}

std::optional<QString> ScriptedDialogs::nextFileAnswer(const FileDialogOptions& options) {
    shownFileDialogs.push_back(options);
    // The empty optional fallback is the same answer as a cancelled dialog.
    return TakeAnswer(fileAnswers, {});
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

void ScriptedDialogs::openExternal(QWidget*, const QString& target) { openedExternally.push_back(target); }

void ScriptedDialogs::showModal(QDialog& dialog) { shownModals.push_back(dialog.objectName()); }

}  // namespace desktop
