/*
 * Merges the application's aboutToQuit and the termination signals into the one ending signal. The
 * TerminationSignals object is owned by this one.
 */
#include "monitor/ui/session_end.h"

#include <QCoreApplication>

#include "desktop/termination_signals.h"

namespace monitor {

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SessionEnd::ending);
    connect(new desktop::TerminationSignals(this), &desktop::TerminationSignals::received, this, &SessionEnd::ending);
}

}  // namespace monitor
