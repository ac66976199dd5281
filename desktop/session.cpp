#include "desktop/session.h"

#include <QByteArray>
#include <QtGlobal>

namespace desktop {

bool HasDesktopSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    return false;
}

void UseOffscreenPlatform() { qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen")); }

void SayDesktopNeeded(std::string_view program, std::ostream& errors) {
    errors << program << ": needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
}

}  // namespace desktop
