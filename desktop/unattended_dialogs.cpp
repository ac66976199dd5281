#include "desktop/unattended_dialogs.h"

#include <QStringList>

namespace desktop {

QString TaskDialogLine(const TaskDialogContent& dialog) {
    QStringList parts;
    for (const QString& part : {dialog.title, dialog.instruction, dialog.content})
        if (!part.isEmpty()) parts << part;
    return parts.join(QStringLiteral(": "));
}

TaskResult UnattendedDialogs::execute(QWidget*, const TaskDialogContent& dialog) {
    if (tell) tell(TaskDialogLine(dialog));
    return dialog.buttons == TaskButtons::YesNo ? TaskResult::No : TaskResult::Ok;
}

}  // namespace desktop
