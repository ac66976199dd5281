#pragma once
// Everything a window shows modally or hands to the desktop: task dialogs,
// file and folder dialogs, the beep, showing a file in the file manager and
// opening pages and files with the desktop's programs. The windows talk to
// this seam only, so that their flows run headless with scripted answers.
// A program adds its own dialogs in a derived seam that inherits this one
// virtually, so its real and scripted sides can reuse the ones here.
#include <QString>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/event_sound.h"

class QDialog;
class QWidget;

namespace desktop {

enum class TaskIcon { None, Information, Warning, Error, Question };
enum class TaskButtons { Ok, YesNo };
enum class TaskResult { Ok, Yes, No };

// Title, main instruction, content text, icon and buttons of a task dialog.
struct TaskDialogContent {
    QString title;
    QString instruction;
    QString content;
    TaskIcon icon = TaskIcon::None;
    TaskButtons buttons = TaskButtons::Ok;
    bool defaultNo = false;  // Yes/No: Return answers No
};

struct FileDialogOptions {
    QString title;
    QString filter;         // e.g. "Text (*.txt)"
    QString defaultSuffix;  // appended by the dialog to a name without one
};

enum class BeepKind { Default, Exclamation };

// A beep as the sound theme's "dialog-information" (Default) or
// "dialog-warning" (Exclamation); the plain beep where that sound cannot be
// played.
void PlayBeep(BeepKind kind, const std::function<bool(const std::string& eventId)>& playEventSound,
              const std::function<void()>& plainBeep);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal, centred on the owner.
    virtual TaskResult execute(QWidget* owner, const TaskDialogContent& dialog) = 0;
    // A chosen path, or nullopt when cancelled. The save dialog replaces an
    // existing file without a question; the open dialog accepts a name that
    // does not exist.
    virtual std::optional<QString> saveFile(QWidget* owner, const FileDialogOptions& options) = 0;
    virtual std::optional<QString> openFile(QWidget* owner, const FileDialogOptions& options) = 0;
    virtual std::optional<QString> browseFolder(QWidget* owner, const FileDialogOptions& options) = 0;
    virtual void beep(BeepKind kind) = 0;
    // Opens the file manager on the item's folder with the item selected.
    virtual void showInFileManager(QWidget* owner, const QString& path) = 0;
    // Hands a URL or file to the program the desktop registered for it;
    // the outcome is not examined. owner is null for an ownerless request.
    virtual void openExternal(QWidget* owner, const QString& target) = 0;
    // Shows one of the program's own dialogs modally.
    virtual void showModal(QDialog& dialog) = 0;
};

// A start that cannot go on: "program: message" on errors and, when dialogs
// are given (a desktop that shows them), the same text in an error dialog,
// which ShowStartFailure shows alone.
void ShowStartFailure(const std::string& program, const std::string& message, Dialogs& dialogs);
void SayStartFailed(const std::string& program, const std::string& message, Dialogs* dialogs, std::ostream& errors);

// The shared task dialog of a window: each use sets its five parts and
// executes it.
class TaskDialog : public TaskDialogContent {
public:
    TaskDialog(Dialogs& dialogs, QWidget* owner) : dialogs_(dialogs), owner_(owner) {}
    TaskResult Execute() const { return dialogs_.execute(owner_, *this); }

private:
    Dialogs& dialogs_;
    QWidget* owner_;
};

// The real dialogs: QMessageBox, QFileDialog, the sound theme's beeps and the
// desktop's file manager.
class QtDialogs : public virtual Dialogs {
public:
    TaskResult execute(QWidget* owner, const TaskDialogContent& dialog) override;
    std::optional<QString> saveFile(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> openFile(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> browseFolder(QWidget* owner, const FileDialogOptions& options) override;
    void beep(BeepKind kind) override;
    void showInFileManager(QWidget* owner, const QString& path) override;
    void openExternal(QWidget* owner, const QString& target) override;
    void showModal(QDialog& dialog) override;

private:
    platform::EventSounds sounds_;
};

}  // namespace desktop
