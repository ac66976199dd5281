#include "platform/window_messages.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/special_folders.h"
#include "tests/support/sandbox.h"

namespace {

using namespace platform;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until done() holds or 5 seconds have passed.
template <typename Done>
bool waitUntil(Done done) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    tick.start(5);
    if (!done()) loop.exec();
    return done();
}

using Message = std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t>;

struct WindowFixture : ::testing::Test {
    WindowFixture() { ensureApplication(); }
    testing_support::Sandbox sandbox;
};

TEST_F(WindowFixture, FindsTheClassWithoutCaseAndDeliversPostedMessages) {
    WindowClassEndpoint endpoint("Tovru");
    ASSERT_TRUE(endpoint.listening());
    std::vector<Message> received;
    int activations = 0;
    QObject::connect(&endpoint, &WindowClassEndpoint::messageReceived,
                     [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { received.emplace_back(m, w, l); });
    QObject::connect(&endpoint, &WindowClassEndpoint::activateRequested, [&] { ++activations; });

    const WindowHandle window = findWindow("TOVRU");
    EXPECT_GT(window, WindowHandle{32});
    EXPECT_EQ(findWindow("tovru"), window);
    EXPECT_TRUE(postMessage(window, 1036, 0, 0));
    EXPECT_TRUE(postMessage(window, 1034, ~std::uintptr_t{0}, -2));
    EXPECT_TRUE(setForegroundWindow(window));

    ASSERT_TRUE(waitUntil([&] { return received.size() == 2 && activations == 1; }));
    EXPECT_EQ(received[0], Message(1036, 0, 0));
    EXPECT_EQ(received[1], Message(1034, ~std::uintptr_t{0}, -2));
}

TEST_F(WindowFixture, NoEndpointGivesNoWindow) {
    EXPECT_EQ(findWindow("Tovru"), WindowHandle{0});
    EXPECT_FALSE(postMessage(0, 1036));
    EXPECT_FALSE(postMessage(123456, 1036));

    WindowHandle window = 0;
    {
        WindowClassEndpoint endpoint("Tovru");
        window = findWindow("Tovru");
        ASSERT_NE(window, WindowHandle{0});
    }
    EXPECT_EQ(findWindow("Tovru"), WindowHandle{0});
    EXPECT_FALSE(postMessage(window, 1036));
}

TEST_F(WindowFixture, ALiveClassIsNotTakenOverButAStaleSocketIs) {
    // A socket file left by an ended process: bound, never listened on.
    const std::string stale = runtimeFolder() + "/tfnorvask.window";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    EXPECT_EQ(findWindow("Tfnorvask"), WindowHandle{0});

    WindowClassEndpoint first("Tfnorvask");
    EXPECT_TRUE(first.listening());
    WindowClassEndpoint second("TFNORVASK");
    EXPECT_FALSE(second.listening());
    EXPECT_NE(findWindow("Tfnorvask"), WindowHandle{0});
}

}  // namespace
