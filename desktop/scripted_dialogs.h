#pragma once
// Dialogs answered from queues, recording what was shown: the windows' flows
// run headless with it.
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/dialogs.h"

namespace desktop {

class ScriptedDialogs : public virtual Dialogs {
public:
    // Answers taken in order. Without a queued answer a task dialog answers
    // Ok (or No when it asks Yes/No) and a file or folder dialog is cancelled.
    std::deque<TaskResult> taskAnswers;
    std::deque<std::optional<QString>> fileAnswers;  // save, open and folder dialogs alike
    // Runs while each task dialog is shown, as what happens while a person reads it.
    std::function<void()> whileShown;

    std::vector<TaskDialogContent> shownTasks;
    std::vector<FileDialogOptions> shownFileDialogs;
    std::vector<BeepKind> beeps;
    std::vector<QString> shownItems;
    std::vector<QString> openedExternally;
    std::vector<QString> shownModals;  // the dialogs' object names

    TaskResult execute(QWidget* owner, const TaskDialogContent& dialog) override;
    std::optional<QString> saveFile(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> openFile(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> browseFolder(QWidget* owner, const FileDialogOptions& options) override;
    void beep(BeepKind kind) override;
    void showInFileManager(QWidget* owner, const QString& path) override;
    void openExternal(QWidget* owner, const QString& target) override;
    void showModal(QDialog& dialog) override;

protected:
    // The first queued answer, taken off its queue, or the fallback when none is left.
    template <typename Answer>
    static Answer TakeAnswer(std::deque<Answer>& answers, Answer fallback) {
        if (!answers.empty()) {
            fallback = std::move(answers.front());
            answers.pop_front();
        }
        return fallback;
    }

private:
    std::optional<QString> nextFileAnswer(const FileDialogOptions& options);
};

}  // namespace desktop
