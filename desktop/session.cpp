#include "desktop/session.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace desktop {
namespace {

bool XServerAnswers() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// The compositor's socket: WAYLAND_DISPLAY as a path, or a name in the
// user's runtime folder.
bool WaylandAnswers() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;  // handed over already connected
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) return false;
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!path.startsWith('/') || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// The first platform of QT_QPA_PLATFORM ("name:options;fallback"), empty when unset.
QByteArray ChosenPlatform() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    return chosen.split(';').constFirst().split(':').constFirst().trimmed();
}

// What the toolkit says about its platform is no news to anybody in an
// unattended run; a fatal message still goes out.
void DropNotices(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

Display ProbeDisplay() {
    const QByteArray platform = ChosenPlatform();
    if (platform == "offscreen" || platform.startsWith("minimal")) return Display::Screenless;
    if (platform == "xcb") return XServerAnswers() ? Display::Answers : Display::Dead;
    if (platform.startsWith("wayland")) return WaylandAnswers() ? Display::Answers : Display::Dead;
    if (!platform.isEmpty()) return Display::Answers;  // a screen of the caller's choice (framebuffer, VNC)

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return Display::None;
    if (XServerAnswers()) return Display::Answers;
    if (!WaylandAnswers()) return Display::Dead;
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("wayland"));
    return Display::Answers;
}

bool WindowsCanOpen(Display display) { return display == Display::Answers || display == Display::Screenless; }

void GoUnattended() {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) qunsetenv(name);
    qInstallMessageHandler(DropNotices);
    // What the run prints may go to a reader that has gone (a closed pipe):
    // the write fails, the run goes on.
    ::signal(SIGPIPE, SIG_IGN);
}

void SayDesktopNeeded(std::string_view program, Display display, std::ostream& errors) {
    errors << program;
    if (display == Display::Dead) {
        errors << ": the display cannot be opened (";
        const char* separator = "";
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (qEnvironmentVariableIsEmpty(name)) continue;
            errors << separator << name << '=' << qgetenv(name).constData();
            separator = ", ";
        }
        errors << " does not answer)\n";
        return;
    }
    errors << ": needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
}

}  // namespace desktop
