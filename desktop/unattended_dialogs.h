#pragma once
// Dialogs of a run that nobody watches: nothing is shown or waited for. What
// a task dialog would say goes to tell (the program's log); it answers Ok,
// or No when it asks Yes/No; file and folder dialogs are cancelled.
#include <functional>

#include "desktop/dialogs.h"

namespace desktop {

class UnattendedDialogs : public virtual Dialogs {
public:
    std::function<void(const QString& line)> tell;

    TaskResult execute(QWidget* owner, const TaskDialogContent& dialog) override;
    std::optional<QString> saveFile(QWidget*, const FileDialogOptions&) override { return std::nullopt; }
    std::optional<QString> openFile(QWidget*, const FileDialogOptions&) override { return std::nullopt; }
    std::optional<QString> browseFolder(QWidget*, const FileDialogOptions&) override { return std::nullopt; }
    void beep(BeepKind) override {}
    void showInFileManager(QWidget*, const QString&) override {}
    void openExternal(QWidget*, const QString&) override {}
    void showModal(QDialog&) override {}
};

// The one line that stands for a task dialog: "title: instruction content".
QString TaskDialogLine(const TaskDialogContent& dialog);

}  // namespace desktop
