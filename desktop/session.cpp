#include "desktop/session.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace desktop {
namespace {

// Runs the check on a thread of its own and waits for it at most `within`: a
// server that accepts a connection and never answers (a stopped X server, a
// stuck forward) then holds only that thread, which is left to itself.
bool AnswersWithin(std::function<bool()> check, std::chrono::milliseconds within) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    std::thread([answer, check = std::move(check)] { answer->set_value(check()); }).detach();
    return answered.wait_for(within) == std::future_status::ready && answered.get();
}

// The X server sends its set-up, and the screen that the display name asks
// for is one of its screens (":0.5" on a server with one screen is not).
bool XServerAnswers(std::chrono::milliseconds within) {
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty()) return false;
    return AnswersWithin(
        [name] {
            int screen = 0;
            xcb_connection_t* connection = xcb_connect(name.constData(), &screen);
            const bool answers = xcb_connection_has_error(connection) == 0 && screen >= 0 &&
                                 screen < xcb_setup_roots_length(xcb_get_setup(connection));
            xcb_disconnect(connection);
            return answers;
        },
        within);
}

// The compositor's socket, WAYLAND_DISPLAY as a path or a name in the user's
// runtime folder; with the Wayland platform chosen and no name, the name the
// toolkit takes then.
QByteArray WaylandSocketPath(bool platformChosen) {
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty() && platformChosen) name = QByteArrayLiteral("wayland-0");
    if (name.isEmpty() || name.startsWith('/')) return name;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + '/' + name;
}

// The compositor answers a round trip: a wl_display.sync request (object 1,
// opcode 0, 12 bytes, new callback object 2) gets its callback's event.
bool CompositorAnswers(const QByteArray& path, std::chrono::milliseconds within) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!path.startsWith('/') || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    return AnswersWithin(
        [address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            const std::uint32_t sync[] = {1, 12u << 16, 2};
            char event = 0;
            const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                                 ::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync) &&
                                 ::recv(fd, &event, 1, 0) == 1;
            ::close(fd);
            return answers;
        },
        within);
}

bool WaylandAnswers(bool platformChosen, std::chrono::milliseconds within) {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;  // handed over already connected
    const QByteArray path = WaylandSocketPath(platformChosen);
    return !path.isEmpty() && CompositorAnswers(path, within);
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

Display ProbeDisplay(std::chrono::milliseconds answerWithin) {
    const QByteArray platform = ChosenPlatform();
    if (platform == "offscreen" || platform.startsWith("minimal")) return Display::Screenless;
    if (platform == "xcb") return XServerAnswers(answerWithin) ? Display::Answers : Display::Dead;
    if (platform.startsWith("wayland")) return WaylandAnswers(true, answerWithin) ? Display::Answers : Display::Dead;
    if (!platform.isEmpty()) return Display::Answers;  // a screen of the caller's choice (framebuffer, VNC)

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return Display::None;
    if (XServerAnswers(answerWithin)) return Display::Answers;
    if (!WaylandAnswers(false, answerWithin)) return Display::Dead;
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("wayland"));
    return Display::Answers;
}

bool WindowsCanOpen(Display display) { return display == Display::Answers || display == Display::Screenless; }

void OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, since those below are open.
        [[maybe_unused]] const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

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
    if (display != Display::Dead) {
        errors << ": needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
        return;
    }
    // What was tried: the platform that the caller chose and its display,
    // else each display named.
    errors << ": the display cannot be opened (";
    const QByteArray platform = ChosenPlatform();
    if (!platform.isEmpty()) {
        const bool x = platform == "xcb";
        const char* name = x ? "DISPLAY" : "WAYLAND_DISPLAY";
        errors << "QT_QPA_PLATFORM=" << qgetenv("QT_QPA_PLATFORM").constData() << ", ";
        if (!qEnvironmentVariableIsEmpty(name))
            errors << name << '=' << qgetenv(name).constData() << " does not answer)\n";
        else
            errors << name << (x ? " not set)\n" : " not set: wayland-0 does not answer)\n");
        return;
    }
    const char* separator = "";
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (qEnvironmentVariableIsEmpty(name)) continue;
        errors << separator << name << '=' << qgetenv(name).constData();
        separator = ", ";
    }
    errors << " does not answer)\n";
}

void SayPlatformFailed(std::string_view program, const QString& platform, const QString& reason, std::ostream& errors) {
    errors << program << ": the window platform " << platform.toLocal8Bit().constData() << " cannot start";
    if (!reason.isEmpty()) errors << " (" << reason.toLocal8Bit().constData() << ')';
    errors << '\n';
}

}  // namespace desktop
