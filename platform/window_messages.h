#pragma once
// Named mutexes and window classes with posted messages, on Linux: a lock file
// (flock) per mutex name and one local socket per window class in the user's
// runtime dir. Class names compare without regard to case.
#include <QObject>
#include <cstdint>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace platform {

// A held named mutex; released when destroyed.
class NamedMutex {
public:
    // alreadyExists() tells whether another process holds the name; when
    // this one does not hold it either, error() says why it could not.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    bool held() const { return fd_ >= 0; }
    bool alreadyExists() const { return alreadyExists_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool alreadyExists_ = false;
    std::string error_;
};

using WindowHandle = std::uintptr_t;
// The message a second start sends to bring a window forward.
inline constexpr std::uint32_t kActivateMessage = 0xFFFF0001u;
// An endpoint reads one message per connection and closes it; a connection
// that sends none is closed after the timeout, and connections beyond the
// cap are closed at once.
inline constexpr int kMessageReadTimeoutMs = 1000;
inline constexpr int kMaxHeldConnections = 32;
// A sender gives up connecting to, or writing to, an endpoint that does not
// take its message within this time (its process is stopped or stuck); an
// activation also waits this long in all for the endpoint's acknowledgement.
inline constexpr int kMessageTimeoutMs = 2000;

// Registers a window class for this process and delivers the messages posted
// to it on the thread that owns this object (its event loop).
class WindowClassEndpoint : public QObject {
    Q_OBJECT
public:
    explicit WindowClassEndpoint(const std::string& className, QObject* parent = nullptr);
    ~WindowClassEndpoint() override;
    bool listening() const;
    // A process without a window (one that runs unattended) answers an
    // activation that it has none, and activateRequested is not emitted.
    void setWindowless(bool windowless);

Q_SIGNALS:
    void messageReceived(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void activateRequested();

private:
    void receive(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    int heldConnections_ = 0;
    bool windowless_ = false;
};

// A handle above 32 when a window of the class is registered, else 0.
// notAnswering, when given, tells whether a window of the class exists but
// its process did not take the connection in time.
WindowHandle findWindow(const std::string& className, bool* notAnswering = nullptr);
// Posts without waiting for an answer; false when the window is gone or does
// not take the message in time.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam = 0,
                 std::intptr_t lParam = 0);
// Asks the window to restore itself and come to the foreground; true once
// its process acknowledged the request within kMessageTimeoutMs, false when
// it did not (stopped or stuck). windowless, when given, tells whether the
// process answered that it has no window to bring forward. Must not be
// called on the thread that runs the window's endpoint.
bool setForegroundWindow(WindowHandle window, bool* windowless = nullptr);

}  // namespace platform
