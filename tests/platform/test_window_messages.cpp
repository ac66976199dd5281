/*
 * Exercises the window-message layer of platform. A window class is served by a
 * WindowClassEndpoint on this thread's Qt event loop, at a socket named after the lower-cased
 * class plus .window in the runtime folder. findWindow resolves a class name in any case to a
 * handle, and postMessage delivers a message, wParam and lParam without waiting.
 * setForegroundWindow waits for the endpoint's answer, bounded by kMessageTimeoutMs. The tests
 * cover endpoints that never accept or never answer, stale socket files, a class held by a live
 * endpoint, the cap on held connections, and one record per connection. waitUntil and
 * connectClient keep the event loop turning so the endpoint can accept and answer on the test's
 * own thread.
 */
#include "platform/window_messages.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <future>
#include <tuple>
#include <vector>

#include "platform/special_folders.h"
#include "tests/support/sandbox.h"
#include "tests/support/stopped_endpoint.h"

namespace {

using namespace platform;

// Makes the one QCoreApplication on first use, and later fixtures find it; argc and argv are
// static because Qt keeps referring to them.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until done() holds or 5 seconds have passed.
template <typename Done>
bool waitUntil(Done done) {
    // A 5 ms timer polls done from inside the loop and quits once it holds, and the single shot
    // ends the wait after 5 seconds. The loop is skipped if done already holds. The final call
    // decides the result, so a timeout answers false.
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

// A client connected without blocking: the endpoint accepts in this thread's event loop.
int connectClient(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A nonblocking connect to a Unix socket answers EAGAIN while the listener's backlog is full,
    // so the loop turns the event loop to let the endpoint accept and make room.
    while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN)
        QCoreApplication::processEvents();
    return fd;
}

bool closedByPeer(int fd) {
    char c;
    // Zero bytes read means the peer closed the connection, and any error other than EAGAIN counts
    // as closed too; EAGAIN alone means still open with nothing to read.
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

std::size_t countClosed(const std::vector<int>& clients) {
    return static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), closedByPeer));
}

// Counts the messages that reach an endpoint, remembering the last.
struct Received {
    // The lambda captures this, so a Received must stay at one address while its endpoint can
    // emit.
    explicit Received(WindowClassEndpoint& endpoint) {
        QObject::connect(&endpoint, &WindowClassEndpoint::messageReceived,
                         [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
                             ++count;
                             last = Message(m, w, l);
                         });
    }
    int count = 0;
    Message last;
};

struct WindowFixture : ::testing::Test {
    WindowFixture() { ensureApplication(); }
    testing_support::Sandbox sandbox;
};

TEST_F(WindowFixture, AClassWhoseProcessTakesNothingIsGivenUpOnInTime) {
    // An endpoint of a stopped process that takes no connection. findWindow must give up, set
    // notAnswering, and return within a second of kMessageTimeoutMs.
    const testing_support::StoppedEndpoint stopped("tfnorvask");
    bool notAnswering = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(findWindow("Tfnorvask", &notAnswering), 0u);
    EXPECT_TRUE(notAnswering);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kMessageTimeoutMs + 1000));
    // Nor does a new endpoint take the class over from the stopped process.
    const WindowClassEndpoint endpoint("Tfnorvask");
    // The socket still belongs to the stopped endpoint, so this one must not listen.
    EXPECT_FALSE(endpoint.listening());
}

TEST_F(WindowFixture, AnActivationThatIsQueuedButNeverAnsweredFails) {
    const testing_support::StoppedEndpoint stopped("tovru", false);
    // This stopped endpoint gives a handle and a post succeeds, but the activation, which waits
    // for an answer, must fail within the timeout plus a second.
    const WindowHandle window = findWindow("Tovru");
    ASSERT_NE(window, WindowHandle{0});
    EXPECT_TRUE(postMessage(window, 1036));  // a posted message waits for no answer
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(setForegroundWindow(window));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kMessageTimeoutMs + 1000));
}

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
    // Every bit of wParam and a negative lParam must arrive unchanged.
    EXPECT_TRUE(postMessage(window, 1034, ~std::uintptr_t{0}, -2));
    // The activation waits for the endpoint's answer, which this thread's loop gives.
    auto activated = std::async(std::launch::async, [window] { return setForegroundWindow(window); });

    // The async activation blocks its own thread until the endpoint answers, which only happens
    // while waitUntil turns this thread's loop, so get is called only afterwards.
    ASSERT_TRUE(waitUntil([&] {
        return received.size() == 2 && activations == 1 &&
               activated.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(activated.get());
    EXPECT_EQ(received[0], Message(1036, 0, 0));
    EXPECT_EQ(received[1], Message(1034, ~std::uintptr_t{0}, -2));
}

TEST_F(WindowFixture, NoEndpointGivesNoWindow) {
    EXPECT_EQ(findWindow("Tovru"), WindowHandle{0});
    // Both handle 0 and a number no endpoint gave must fail to post.
    EXPECT_FALSE(postMessage(0, 1036));
    EXPECT_FALSE(postMessage(123456, 1036));

    WindowHandle window = 0;
    {
        WindowClassEndpoint endpoint("Tovru");
        window = findWindow("Tovru");
        ASSERT_NE(window, WindowHandle{0});
    }
    // Once the endpoint is destroyed its class is gone, and its old handle no longer posts.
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
    // A socket that was bound but never listened on refuses connections, so findWindow finds no
    // window. The first endpoint below must still take the name over.
    EXPECT_EQ(findWindow("Tfnorvask"), WindowHandle{0});

    WindowClassEndpoint first("Tfnorvask");
    EXPECT_TRUE(first.listening());
    // The upper-case name maps to the same socket, which a live endpoint holds, so the second
    // endpoint must not take it.
    WindowClassEndpoint second("TFNORVASK");
    EXPECT_FALSE(second.listening());
    EXPECT_NE(findWindow("Tfnorvask"), WindowHandle{0});
}

TEST_F(WindowFixture, IdleConnectionsAreCappedAndClosedAfterTheTimeout) {
    WindowClassEndpoint endpoint("Tovru");
    Received received(endpoint);
    const std::string path = runtimeFolder() + "/tovru.window";
    constexpr std::size_t kOverCap = 40;
    std::vector<int> clients;
    // kMaxHeldConnections plus 40 clients connect and send nothing.
    for (std::size_t i = 0; i < kMaxHeldConnections + kOverCap; ++i) clients.push_back(connectClient(path));

    // Those over the cap are closed at once, the others when their time is up.
    ASSERT_TRUE(waitUntil([&] { return countClosed(clients) >= kOverCap; }));
    // Exactly the 40 over the cap are closed at first, no more.
    EXPECT_EQ(countClosed(clients), kOverCap);
    ASSERT_TRUE(waitUntil([&] { return countClosed(clients) == clients.size(); }));
    for (int fd : clients) close(fd);

    // With every idle client gone, the endpoint must still accept and deliver a fresh post.
    EXPECT_TRUE(postMessage(findWindow("Tovru"), 1036, 1, 2));
    ASSERT_TRUE(waitUntil([&] { return received.count == 1; }));
    EXPECT_EQ(received.last, Message(1036, 1, 2));
}

TEST_F(WindowFixture, OneMessageIsReadPerConnection) {
    WindowClassEndpoint endpoint("Tovru");
    Received received(endpoint);
    const int fd = connectClient(runtimeFolder() + "/tovru.window");
    // Two 20-byte records in host byte order: message in 4 bytes at offset 0, wParam in 8 at
    // offset 4, lParam in 8 at offset 12. Both go out in one send.
    char records[2][20];
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint32_t message = 1030 + i;
        const std::uint64_t wParam = i;
        const std::int64_t lParam = -1;
        std::memcpy(records[i], &message, 4);
        std::memcpy(records[i] + 4, &wParam, 8);
        std::memcpy(records[i] + 12, &lParam, 8);
    }
    ASSERT_EQ(send(fd, records, sizeof records, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof records));
    // The endpoint closes the connection after the first record. processEvents then lets any
    // pending signal through before counting, so a second delivery would show as count 2.
    ASSERT_TRUE(waitUntil([&] { return closedByPeer(fd); }));
    close(fd);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count, 1);
    EXPECT_EQ(received.last, Message(1030, 0, -1));
}

}  // namespace
