// Whether a display answers, as the programs decide it before their
// application object exists, and termination signals handed to the window's
// thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "desktop/session.h"
#include "desktop/termination_signals.h"
#include "tests/desktop/window_fixture.h"
#include "tests/support/virtual_x_server.h"

namespace {

using desktop::Display;

// Every variable the probe and the messages read; set() unsets all of them before applying a case,
// so a case's map is the whole of these variables.
constexpr const char* kVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                      "XDG_RUNTIME_DIR"};

// Sets the display variables for one case and puts the test's own back.
class DisplayVariables {
public:
    // Saves only the variables that are set, so one that was unset is left unset when the
    // destructor restores.
    DisplayVariables() {
        for (const char* name : kVariables)
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name).toStdString();
    }
    // Restores through the same set(): everything listed is unset, then the saved values go back.
    ~DisplayVariables() { set(saved_); }
    DisplayVariables(const DisplayVariables&) = delete;
    DisplayVariables& operator=(const DisplayVariables&) = delete;

    // Static, so it serves both the destructor and each case; an empty map leaves all the
    // variables unset.
    static void set(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) qunsetenv(name);
        for (const auto& [name, value] : values) qputenv(name.c_str(), QByteArray::fromStdString(value));
    }

private:
    std::map<std::string, std::string> saved_;
};

// A Unix socket that accepts connections, as a display server's does: one
// that answers sends a reply to what a client sends first, one that does not
// (a stopped server) never reads. An address that starts with '@' is
// abstract, as an X server's first socket is.
class ListeningSocket {
public:
    ListeningSocket(const std::string& address, bool answers) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Value-initialized, so the copy below, at most sizeof sun_path - 1 bytes, always leaves a
        // terminating zero.
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        address.copy(name.sun_path, sizeof name.sun_path - 1);
        // A leading '@' becomes a zero byte: the name is then abstract, no file is made, and the
        // remaining bytes are the name.
        if (address.starts_with('@')) name.sun_path[0] = '\0';
        // The length counts exactly the address's bytes with no terminator, because an abstract
        // name is matched byte for byte. bound_ is true only when bind and listen both succeed; an
        // address already taken leaves it false.
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&name),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())) == 0 &&
                 ::listen(fd_, 4) == 0;
        // A silent socket gets no thread: with a backlog of 4, connections still complete in the
        // kernel but nothing is ever read.
        if (bound_ && answers) answering_ = std::thread([this] { answer(); });
    }
    ~ListeningSocket() {
        ::shutdown(fd_, SHUT_RDWR);  // ends a waiting accept
        // Joined before the close, so the thread never calls accept on a closed descriptor number.
        if (answering_.joinable()) answering_.join();
        ::close(fd_);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool bound() const { return bound_; }

private:
    void answer() const {
        // The loop ends when accept fails, as it does after the destructor's shutdown; each client
        // is closed after one exchange.
        for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ::close(client)) {
            char request[12];
            // Eight bytes, the first 2 and the rest zero.
            const char reply[8] = {2};
            // Replies only once the client has sent something, reading up to 12 bytes.
            // MSG_NOSIGNAL makes a client that has already gone give an error return instead of
            // SIGPIPE.
            if (::recv(client, request, sizeof request, 0) > 0) ::send(client, reply, sizeof reply, MSG_NOSIGNAL);
        }
    }

    int fd_;
    bool bound_ = false;
    std::thread answering_;
};

// An X display number that nobody serves, held by a server that never answers.
std::pair<std::string, std::unique_ptr<ListeningSocket>> HungXServer() {
    // Tries :4700 to :4799 and keeps the first whose abstract name binds; a number another server
    // holds fails to bind and is skipped. If none binds, the pair is empty and the test's
    // assertion on the display string stops it.
    for (int number = 4700; number < 4800; ++number) {
        auto server = std::make_unique<ListeningSocket>("@/tmp/.X11-unix/X" + std::to_string(number), false);
        if (server->bound()) return {":" + std::to_string(number), std::move(server)};
    }
    return {};
}

TEST(Display, AnsweringDisplaysScreenlessPlatformsAndDeadOnes) {
    testing_support::Sandbox sandbox;
    const std::string runtime = sandbox.dir("runtime").string();
    // Answering and silent Wayland sockets in one runtime folder; the cases name them by full path
    // or by name relative to XDG_RUNTIME_DIR.
    const ListeningSocket compositor(runtime + "/wayland-7", true);
    const ListeningSocket stoppedCompositor(runtime + "/wayland-8", false);
    const std::string defaultRuntime = sandbox.dir("default-runtime").string();
    // wayland-0 in a second runtime folder: the socket a case expects when the Wayland platform is
    // chosen and no socket is named.
    const ListeningSocket defaultCompositor(defaultRuntime + "/wayland-0", true);
    const auto [hungX, hungXServer] = HungXServer();
    ASSERT_FALSE(hungX.empty());
    // Its display is empty when no Xvfb can be started here; the cases that need it are then
    // skipped.
    const testing_support::VirtualXServer liveX;
    // A display number that no X server of this machine serves.
    const std::string deadX = ":4711";
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        Display display;
        std::optional<std::string> platformAfter;  // QT_QPA_PLATFORM after the probe
        bool needsLiveX = false;
    } const cases[] = {
        {"nothing named", {}, Display::None, std::nullopt},
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", deadX}}, Display::Screenless, "offscreen"},
        {"minimal with options and a fallback", {{"QT_QPA_PLATFORM", "minimal:enable_fonts;xcb"}}, Display::Screenless,
         "minimal:enable_fonts;xcb"},
        {"dead X display", {{"DISPLAY", deadX}}, Display::Dead, std::nullopt},
        {"xcb chosen, dead X display", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", deadX}}, Display::Dead, "xcb"},
        {"X server that accepts and never answers", {{"DISPLAY", hungX}}, Display::Dead, std::nullopt},
        {"live X server", {{"DISPLAY", liveX.display()}}, Display::Answers, std::nullopt, true},
        {"screen the X server lacks", {{"DISPLAY", liveX.display() + ".5"}}, Display::Dead, std::nullopt, true},
        {"dead Wayland socket", {{"WAYLAND_DISPLAY", runtime + "/wayland-0"}}, Display::Dead, std::nullopt},
        {"stopped compositor", {{"WAYLAND_DISPLAY", "wayland-8"}, {"XDG_RUNTIME_DIR", runtime}}, Display::Dead,
         std::nullopt},
        {"Wayland answers, X dead",
         {{"DISPLAY", deadX}, {"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", runtime}},
         Display::Answers,
         "wayland"},
        {"wayland chosen, no socket named: the default one",
         {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", defaultRuntime}},
         Display::Answers,
         "wayland"},
        {"a framebuffer of the caller's choice", {{"QT_QPA_PLATFORM", "linuxfb"}}, Display::Answers, "linuxfb"},
    };
    // Made after the sockets and before any case, so the test's own variables are back in place
    // when the test ends.
    DisplayVariables variables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsLiveX && liveX.display().empty()) continue;  // no Xvfb here
        variables.set(c.variables);
        // A one-second limit: the hung X server accepts but never replies, so that case has to end
        // by the timeout rather than wait.
        EXPECT_EQ(desktop::ProbeDisplay(std::chrono::seconds(1)), c.display);
        // Unset is compared as nullopt; the Wayland cases expect the probe to have set the
        // platform to wayland, every other case that the variable is left as given.
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? std::optional(qgetenv("QT_QPA_PLATFORM").toStdString())
                                                              : std::nullopt,
                  c.platformAfter);
    }
}

// Each message is one line, prefixed by the program name, and depends on the variables as well as
// on the Display value.
TEST(Display, APlainStartSaysWhyItCannotOpenItsWindows) {
    struct Case {
        std::map<std::string, std::string> variables;
        Display display;
        const char* said;
    } const cases[] = {
        {{{"DISPLAY", ":4711"}}, Display::Dead, "prog: the display cannot be opened (DISPLAY=:4711 does not answer)\n"},
        {{}, Display::None, "prog: needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"},
        // What QT_QPA_PLATFORM alone chose.
        {{{"QT_QPA_PLATFORM", "wayland"}},
         Display::Dead,
         "prog: the display cannot be opened (QT_QPA_PLATFORM=wayland, WAYLAND_DISPLAY not set: wayland-0 does not "
         "answer)\n"},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         Display::Dead,
         "prog: the display cannot be opened (QT_QPA_PLATFORM=xcb, DISPLAY not set)\n"},
    };
    DisplayVariables variables;
    for (const auto& c : cases) {
        variables.set(c.variables);
        std::ostringstream said;
        desktop::SayDesktopNeeded("prog", c.display, said);
        EXPECT_EQ(said.str(), c.said);
    }
    // A screenless platform counts as able to open windows; a dead display does not.
    EXPECT_TRUE(desktop::WindowsCanOpen(Display::Screenless));
    EXPECT_FALSE(desktop::WindowsCanOpen(Display::Dead));
}

// Each signal reaches the thread that listens, also one that comes again
// after the listener has gone; one that the caller ignored (nohup) stays
// ignored.
TEST(TerminationSignals, EachSignalIsCaughtUntilTheProcessEndsUnlessTheCallerIgnoredIt) {
    // Made first: the received signal below is collected while WaitFor processes events.
    testing_support::GuiApp();
    struct Case {
        const char* name;
        int ignoredBefore;  // 0: none
        std::vector<int> received;
    } const cases[] = {
        {"each one", 0, {SIGTERM, SIGINT, SIGHUP}},
        {"SIGHUP ignored by the caller", SIGHUP, {SIGTERM, SIGINT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Never undone: an ignoring case stays in force for every later case, so such a case has
        // to come last.
        if (c.ignoredBefore) ::signal(c.ignoredBefore, SIG_IGN);
        {
            // The inner block ends the listener before the handlers are inspected.
            const desktop::TerminationSignals terminations;
            std::vector<int> received;
            QObject::connect(&terminations, &desktop::TerminationSignals::received,
                             [&](int number) { received.push_back(number); });
            // All three are raised; an ignored one is discarded and never reaches the listener.
            for (const int number : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(::raise(number), 0);
            EXPECT_TRUE(testing_support::WaitFor([&] { return received.size() == c.received.size(); }));
            // One more pass of events, so a signal beyond the expected count would still show up
            // in the comparison.
            QCoreApplication::processEvents();
            EXPECT_EQ(received, c.received);
        }
        // The program is ending: a repeated signal does not end it otherwise.
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction now {};
            // Only reads the handler; none is installed.
            ASSERT_EQ(::sigaction(number, nullptr, &now), 0);
            EXPECT_NE(now.sa_handler, SIG_DFL) << number;
            // Only the signal the caller ignored is still SIG_IGN.
            EXPECT_EQ(now.sa_handler == SIG_IGN, number == c.ignoredBefore) << number;
        }
    }
}

}  // namespace
