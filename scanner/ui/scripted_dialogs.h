#pragma once
// Dialogs answered from queues, recording what was shown: the window's flows
// run headless with it.
#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "scanner/ui/dialogs.h"

namespace scanner {

class ScriptedDialogs : public Dialogs {
public:
    // Answers taken in order. Without a queued answer a task dialog answers
    // Ok (or No when it asks Yes/No) and a file or folder dialog is cancelled.
    std::deque<TaskResult> taskAnswers;
    std::deque<std::optional<QString>> fileAnswers;  // save, open and folder dialogs alike

    std::vector<TaskDialogContent> shownTasks;
    std::vector<FileDialogOptions> shownFileDialogs;
    std::vector<BeepKind> beeps;
    std::vector<QString> shownItems;
    std::vector<QString> openedExternally;
    std::vector<QString> shownModals;  // the dialogs' object names
    // Drive dialog answers; without one the dialog is cancelled.
    std::deque<std::optional<std::vector<std::string>>> driveAnswers;
    std::vector<std::vector<std::string>> offeredDrives;

    TaskResult execute(QWidget* owner, const TaskDialogContent& dialog) override;
    std::optional<QString> saveFile(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> openFile(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> browseFolder(QWidget* owner, const FileDialogOptions& options) override;
    void beep(BeepKind kind) override;
    void showInFileManager(QWidget* owner, const QString& path) override;
    void openExternal(QWidget* owner, const QString& target) override;
    void showModal(QDialog& dialog) override;
    std::optional<std::vector<std::string>> selectDrives(QWidget* owner,
                                                         const std::vector<std::string>& drives) override;

private:
    std::optional<QString> nextFileAnswer(const FileDialogOptions& options);
};

}  // namespace scanner
