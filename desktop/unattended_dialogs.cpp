/*
 * Turns a task dialog into one log line and answers it at once: No to a Yes/No question, Ok to
 * anything else.
 */
#include "desktop/unattended_dialogs.h"

#include <QStringList>

namespace desktop {

QString TaskDialogLine(const TaskDialogContent& dialog) {
    QStringList said;
    for (const QString& part : {dialog.instruction, dialog.content})
        if (!part.isEmpty()) said << part;
    // Empty parts are skipped, so title "Save" with content "Done" gives "Save: Done".
    return dialog.title + QStringLiteral(": ") + said.join(QLatin1Char(' '));
}

TaskResult UnattendedDialogs::execute(QWidget*, const TaskDialogContent& dialog) {
    if (tell) tell(TaskDialogLine(dialog));
    return dialog.buttons == TaskButtons::YesNo ? TaskResult::No : TaskResult::Ok;
}

}  // namespace desktop
