/*
 * Carries the start-failure messages and the real Qt side of the Dialogs seam. Task dialogs become
 * a QMessageBox and file and folder choices a QFileDialog, each built on the stack, run modally
 * with exec and then discarded. Beeps try the sound theme first and fall back to
 * QApplication::beep. Showing an item in the file manager and opening external targets are handed
 * to the file_manager functions.
 */
#include "desktop/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <ostream>

#include "desktop/file_manager.h"

namespace desktop {

namespace {

// Error maps to Critical; None, and any value not listed, falls through to NoIcon after the
// switch.
QMessageBox::Icon MessageIcon(TaskIcon icon) {
    switch (icon) {
    case TaskIcon::Information: return QMessageBox::Information;
    case TaskIcon::Warning: return QMessageBox::Warning;
    case TaskIcon::Error: return QMessageBox::Critical;
    case TaskIcon::Question: return QMessageBox::Question;
    case TaskIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

std::optional<QString> RunFileDialog(QFileDialog& dialog) {
    // A rejected dialog or an empty selection gives nullopt; otherwise the first selected path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

void ShowStartFailure(const std::string& program, const std::string& message, Dialogs& dialogs) {
    dialogs.execute(nullptr, {QString::fromStdString(program), QString::fromStdString(message), QString(),
                              TaskIcon::Error, TaskButtons::Ok});
}

void SayStartFailed(const std::string& program, const std::string& message, Dialogs* dialogs, std::ostream& errors) {
    // The line is written before the dialog, whose exec blocks until dismissed, so the text is out
    // even while the box is still open.
    errors << program << ": " << message << '\n';
    if (dialogs) ShowStartFailure(program, message, *dialogs);
}

TaskResult QtDialogs::execute(QWidget* owner, const TaskDialogContent& dialog) {
    QMessageBox box(owner);
    box.setWindowTitle(dialog.title);
    box.setText(dialog.instruction);
    box.setInformativeText(dialog.content);
    box.setIcon(MessageIcon(dialog.icon));
    if (dialog.buttons == TaskButtons::YesNo) {
        // Escape and closing the box count as No; defaultNo decides which button Return presses.
        // Any result other than Yes maps to No.
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        box.setDefaultButton(dialog.defaultNo ? QMessageBox::No : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? TaskResult::Yes : TaskResult::No;
    }
    // Every other button set shows a single Ok and returns Ok however the box was closed.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return TaskResult::Ok;
}

std::optional<QString> QtDialogs::saveFile(QWidget* owner, const FileDialogOptions& options) {
    QFileDialog dialog(owner, options.title, QString(), options.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(options.defaultSuffix);
    // This keeps the seam's rule that saving replaces an existing file without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return RunFileDialog(dialog);
}

std::optional<QString> QtDialogs::openFile(QWidget* owner, const FileDialogOptions& options) {
    QFileDialog dialog(owner, options.title, QString(), options.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets the open dialog accept a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    return RunFileDialog(dialog);
}

std::optional<QString> QtDialogs::browseFolder(QWidget* owner, const FileDialogOptions& options) {
    QFileDialog dialog(owner, options.title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return RunFileDialog(dialog);
}

void PlayBeep(BeepKind kind, const std::function<bool(const std::string& eventId)>& playEventSound,
              const std::function<void()>& plainBeep) {
    // Exclamation asks for "dialog-warning" and every other kind for "dialog-information";
    // plainBeep runs only when playEventSound returns false.
    if (!playEventSound(kind == BeepKind::Exclamation ? "dialog-warning" : "dialog-information")) plainBeep();
}

void QtDialogs::beep(BeepKind kind) {
    // QApplication::beep is a static function, so its address converts to the std::function.
    PlayBeep(kind, [this](const std::string& eventId) { return sounds_.play(eventId); }, &QApplication::beep);
}

void QtDialogs::showInFileManager(QWidget* owner, const QString& path) { ShowItemInFileManager(owner, path); }

void QtDialogs::openExternal(QWidget*, const QString& target) { OpenWithDesktop(target); }

void QtDialogs::showModal(QDialog& dialog) { dialog.exec(); }

}  // namespace desktop
