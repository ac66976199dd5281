// Whether a display answers, as the programs decide it before their
// application object exists, and termination signals handed to the window's
// thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <map>
#include <optional>
#include <sstream>
#include <vector>
#include <string>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "desktop/session.h"
#include "desktop/termination_signals.h"
#include "tests/desktop/window_fixture.h"

namespace {

using desktop::Display;

constexpr const char* kVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                      "XDG_RUNTIME_DIR"};

// Sets the display variables for one case and puts the test's own back.
class DisplayVariables {
public:
    DisplayVariables() {
        for (const char* name : kVariables)
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name).toStdString();
    }
    ~DisplayVariables() { set(saved_); }
    DisplayVariables(const DisplayVariables&) = delete;
    DisplayVariables& operator=(const DisplayVariables&) = delete;

    static void set(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) qunsetenv(name);
        for (const auto& [name, value] : values) qputenv(name.c_str(), QByteArray::fromStdString(value));
    }

private:
    std::map<std::string, std::string> saved_;
};

// A Unix socket that accepts connections, as a compositor's does.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
    }
    ~ListeningSocket() { ::close(fd_); }

private:
    int fd_;
};

TEST(Display, AnsweringDisplaysScreenlessPlatformsAndDeadOnes) {
    testing_support::Sandbox sandbox;
    const std::string runtime = sandbox.dir("runtime").string();
    const ListeningSocket compositor(runtime + "/wayland-7");
    // A display number that no X server of this machine serves.
    const std::string deadX = ":4711";
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        Display display;
        std::optional<std::string> platformAfter;  // QT_QPA_PLATFORM after the probe
    } const cases[] = {
        {"nothing named", {}, Display::None, std::nullopt},
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", deadX}}, Display::Screenless, "offscreen"},
        {"minimal with options and a fallback", {{"QT_QPA_PLATFORM", "minimal:enable_fonts;xcb"}}, Display::Screenless,
         "minimal:enable_fonts;xcb"},
        {"dead X display", {{"DISPLAY", deadX}}, Display::Dead, std::nullopt},
        {"xcb chosen, dead X display", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", deadX}}, Display::Dead, "xcb"},
        {"dead Wayland socket", {{"WAYLAND_DISPLAY", runtime + "/wayland-0"}}, Display::Dead, std::nullopt},
        {"Wayland answers, X dead",
         {{"DISPLAY", deadX}, {"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", runtime}},
         Display::Answers,
         "wayland"},
        {"a framebuffer of the caller's choice", {{"QT_QPA_PLATFORM", "linuxfb"}}, Display::Answers, "linuxfb"},
    };
    DisplayVariables variables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        variables.set(c.variables);
        EXPECT_EQ(desktop::ProbeDisplay(), c.display);
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? std::optional(qgetenv("QT_QPA_PLATFORM").toStdString())
                                                              : std::nullopt,
                  c.platformAfter);
    }
}

TEST(Display, APlainStartSaysWhyItCannotOpenItsWindows) {
    DisplayVariables variables;
    variables.set({{"DISPLAY", ":4711"}});
    std::ostringstream dead;
    desktop::SayDesktopNeeded("prog", Display::Dead, dead);
    EXPECT_EQ(dead.str(), "prog: the display cannot be opened (DISPLAY=:4711 does not answer)\n");
    std::ostringstream none;
    desktop::SayDesktopNeeded("prog", Display::None, none);
    EXPECT_EQ(none.str(), "prog: needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    EXPECT_TRUE(desktop::WindowsCanOpen(Display::Screenless));
    EXPECT_FALSE(desktop::WindowsCanOpen(Display::Dead));
}

TEST(TerminationSignals, EachSignalReachesTheThreadThatListens) {
    testing_support::GuiApp();
    const desktop::TerminationSignals terminations;
    std::vector<int> received;
    QObject::connect(&terminations, &desktop::TerminationSignals::received, [&](int number) { received.push_back(number); });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(testing_support::WaitFor([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

}  // namespace
