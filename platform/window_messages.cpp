/*
 * Implements named mutexes as exclusive flock locks on files in the user's runtime folder, and
 * window classes as Unix stream sockets in that folder that carry fixed 20-byte message records. A
 * process claims a class by creating a WindowClassEndpoint, which listens only when nothing
 * answers at the class's socket path. A sender resolves a class to a handle with findWindow, then
 * calls postMessage or setForegroundWindow; each call opens a fresh connection, writes one record
 * and closes it. Handles index a process-local list of lowercased class names, so they mean
 * nothing to other processes. The activation message is the only one the endpoint answers, with a
 * single byte sent before it closes the connection.
 */
#include "platform/window_messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/special_folders.h"
#include "platform/text_util.h"

namespace platform {
namespace {

// A posted message on the wire: message, wParam, lParam in host byte order.
constexpr std::size_t kRecordSize = 4 + 8 + 8;
// The endpoint's one-byte answers to an activation: its process takes
// messages, and has a window to bring forward or has none.
constexpr char kActivateAck = 'A';
constexpr char kWindowlessAck = 'N';

using Deadline = std::chrono::steady_clock::time_point;
// Each operation takes one deadline at its start, so in deliver the connect, send and
// acknowledgement waits share a single kMessageTimeoutMs budget rather than getting one each.
Deadline deadlineFromNow() { return std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs); }

std::string socketPath(const std::string& className) {
    const std::string folder = runtimeFolder();
    // An empty result means there is no runtime folder, and callers treat it as no endpoint.
    // Lowercasing maps "Main" and "main" to the same socket file.
    return folder.empty() ? std::string() : folder + "/" + text::toLower(className) + ".window";
}

// Mutex names may hold any character; "/" and "%" are escaped for the file name.
std::string lockPath(const std::string& name) {
    const std::string folder = runtimeFolder();
    if (folder.empty()) return {};
    std::string file;
    // Example: the name "a/b%c" becomes the file "a%2Fb%25c.mutex". Escaping "%" as well keeps the
    // names "a%2F" and "a/" from sharing a file.
    for (char c : name) {
        if (c == '/')
            file += "%2F";
        else if (c == '%')
            file += "%25";
        else
            file += c;
    }
    return folder + "/" + file + ".mutex";
}

// TimedOut means something holds the path but did not accept in time. Absent covers a missing or
// refusing socket and any local failure.
enum class Reach { Connected, Absent, TimedOut };

// Waits for the socket to become writable (or readable) until the deadline.
bool waitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        // The time left is recomputed on each pass, so a poll interrupted by a signal resumes with
        // the remainder, not the full timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// A connected, non-blocking client socket to the class's endpoint in *fd.
// An endpoint whose process is stopped or stuck accepts nothing once its
// queue is full: connecting then gives up after kMessageTimeoutMs.
Reach connectTo(const std::string& path, int* fd, Deadline deadline) {
    *fd = -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit sun_path together with its terminator cannot be connected to, so it
    // counts as absent. The +1 below copies that terminator.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return Reach::Absent;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) return Reach::Absent;
    for (;;) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            *fd = socket;
            return Reach::Connected;
        }
        // On a non-blocking Unix socket, connect fails with EAGAIN when the listener's backlog is
        // full, instead of waiting. The 20 ms poll with no descriptors serves as a sleep.
        if (errno == EINTR) continue;
        // A full queue: try again shortly, until the deadline.
        if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
            ::poll(nullptr, 0, 20);
            continue;
        }
        // EAGAIN that lasts past the deadline means the endpoint exists but is not accepting, so
        // the result is TimedOut. Other errors, such as ENOENT or ECONNREFUSED for a socket file
        // with no listener, give Absent.
        Reach reach = errno == EAGAIN ? Reach::TimedOut : Reach::Absent;
        // With EINPROGRESS the connection completes in the background: writability signals the
        // outcome, and SO_ERROR tells whether it succeeded.
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t size = sizeof(error);
            if (!waitReady(socket, POLLOUT, deadline))
                reach = Reach::TimedOut;
            else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                reach = Reach::Connected;
        }
        if (reach == Reach::Connected)
            *fd = socket;
        else
            ::close(socket);
        return reach;
    }
}

// Sends the whole record before the deadline.
bool sendAll(int fd, const char* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error, instead of a SIGPIPE that
        // would end this process.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // Only a full socket buffer is waited on. A zero-byte send or any other error fails at
            // once.
            if (!waitReady(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The endpoint's answer to the activation, 0 when none came before the deadline.
char receiveAck(int fd, Deadline deadline) {
    for (;;) {
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n == 1) return answer;
        // A zero read means the endpoint closed without answering. Otherwise errno is consulted
        // only after a failed recv.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return 0;
        if (errno == EAGAIN && !waitReady(fd, POLLIN, deadline)) return 0;
    }
}

// Window handles of this process: index into the known classes + kFirstHandle.
constexpr WindowHandle kFirstHandle = 1000;
std::mutex knownClassesMutex;
// The list only grows. A class keeps its index for the life of the process, so a handle stays
// usable after its window is gone, and deliver then simply fails to connect.
std::vector<std::string> knownClasses;

// Example: the first class found gets 1000 and a second one gets 1001. Finding the first class
// again returns 1000 rather than adding a duplicate.
WindowHandle handleFor(const std::string& lowerClass) {
    std::lock_guard lock(knownClassesMutex);
    for (std::size_t i = 0; i < knownClasses.size(); ++i)
        if (knownClasses[i] == lowerClass) return kFirstHandle + i;
    knownClasses.push_back(lowerClass);
    return kFirstHandle + knownClasses.size() - 1;
}

std::string classFor(WindowHandle window) {
    std::lock_guard lock(knownClassesMutex);
    // Handles outside the range, including the 0 from a failed findWindow, give an empty name,
    // which deliver treats as no window.
    if (window < kFirstHandle || window - kFirstHandle >= knownClasses.size()) return {};
    return knownClasses[window - kFirstHandle];
}

}  // namespace

// The lock belongs to the open descriptor, so it is held exactly while fd_ stays open. The kernel
// releases it when the process ends, even though the file itself remains.
NamedMutex::NamedMutex(const std::string& name) {
    const std::string path = lockPath(name);
    if (path.empty()) {
        const auto names = runtimeFolderNames();
        error_ = "cannot take the lock " + name + ": this user has no private runtime folder (" + names.front() +
                 " to " + names.back() + " are taken or cannot be made)";
        return;
    }
    // O_NOFOLLOW refuses a symbolic link at the lock path, and mode 0600 restricts the file to
    // this user.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int result = -1;
    if (fd_ >= 0) {
        do result = ::flock(fd_, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
    }
    if (result == 0) return;
    // EWOULDBLOCK from a non-blocking flock means another open description holds the lock. Any
    // other failure, including a failed open, is reported through error_ instead.
    alreadyExists_ = fd_ >= 0 && errno == EWOULDBLOCK;
    if (!alreadyExists_) error_ = "cannot take the lock " + path + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

WindowClassEndpoint::WindowClassEndpoint(const std::string& className, QObject* parent) : QObject(parent) {
    const std::string path = socketPath(className);
    if (path.empty()) return;
    int live = -1;
    // Any answer other than Absent, including a timeout from a stuck process, means the class is
    // already served. This endpoint then stays not listening rather than removing a socket that is
    // in use.
    if (connectTo(path, &live, deadlineFromNow()) != Reach::Absent) {  // another process serves this class already
        if (live >= 0) ::close(live);
        return;
    }
    const QString name = QString::fromStdString(path);
    // This is reached only when nothing accepted at the path, so any socket file there has no
    // running listener.
    QLocalServer::removeServer(name);  // a stale socket of an ended process
    server_ = new QLocalServer(this);
    if (!server_->listen(name)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // Connections beyond kMaxHeldConnections are closed unread, which keeps the number of
            // sockets held at once bounded.
            if (heldConnections_ >= kMaxHeldConnections)
                delete socket;
            else
                receive(socket);
        }
    });
}

void WindowClassEndpoint::receive(QLocalSocket* socket) {
    // The count drops when the socket object is destroyed, whichever of the timer, the record
    // handler or a disconnect deletes it first.
    ++heldConnections_;
    connect(socket, &QObject::destroyed, this, [this] { --heldConnections_; });
    // Because the timer is bound to the socket as its context, it is dropped if the socket is
    // destroyed first.
    QTimer::singleShot(kMessageReadTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // The shared done flag lets readyRead, disconnected and the direct call below each invoke the
    // handler, while the record is handled only once.
    auto readRecord = [this, socket, done = std::make_shared<bool>(false)] {
        if (*done || socket->bytesAvailable() < static_cast<qint64>(kRecordSize)) return;
        *done = true;
        char record[kRecordSize];
        socket->read(record, kRecordSize);
        std::uint32_t message;
        std::memcpy(&message, record, 4);
        // The acknowledgement is written before the close, so the sender's receiveAck can see it.
        // Other messages get no reply.
        if (message == kActivateMessage) {
            socket->write(windowless_ ? &kWindowlessAck : &kActivateAck, 1);
            socket->flush();
        }
        // Closed before the message is handled: a handler may run an event loop.
        socket->abort();
        socket->deleteLater();
        // The fields are read from the local copy, at the offsets 4 and 12 that deliver writes
        // them to.
        std::uint64_t wParam;
        std::int64_t lParam;
        std::memcpy(&wParam, record + 4, 8);
        std::memcpy(&lParam, record + 12, 8);
        if (message == kActivateMessage) {
            if (!windowless_) Q_EMIT activateRequested();
        } else {
            Q_EMIT messageReceived(message, static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam));
        }
    };
    connect(socket, &QLocalSocket::readyRead, this, readRecord);
    connect(socket, &QLocalSocket::disconnected, this, [socket, readRecord] {
        // Bytes that arrived just before the peer hung up are still handled. A partial record is
        // discarded with the connection.
        readRecord();
        socket->deleteLater();
    });
    // Data may already be buffered when the server hands over the socket, before any readyRead is
    // emitted.
    readRecord();
}

// Closing the server, a child of this object, removes its socket file.
WindowClassEndpoint::~WindowClassEndpoint() = default;

bool WindowClassEndpoint::listening() const { return server_ && server_->isListening(); }

void WindowClassEndpoint::setWindowless(bool windowless) { windowless_ = windowless; }

WindowHandle findWindow(const std::string& className, bool* notAnswering) {
    int fd = -1;
    const Reach reach = connectTo(socketPath(className), &fd, deadlineFromNow());
    if (notAnswering) *notAnswering = reach == Reach::TimedOut;
    // Connecting only probes whether the class is served. The endpoint sees a connection with no
    // record, which it discards when this side closes.
    if (reach != Reach::Connected) return 0;
    ::close(fd);
    // The handle names the class, not a connection, so every later call connects again.
    return handleFor(text::toLower(className));
}

namespace {

// Delivers one record within one timeout; with answer, also waits for the
// endpoint's answer and stores it there.
bool deliver(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
             char* answer) {
    const std::string className = classFor(window);
    if (className.empty()) return false;
    const Deadline deadline = deadlineFromNow();
    int fd = -1;
    if (connectTo(socketPath(className), &fd, deadline) != Reach::Connected) return false;
    char record[kRecordSize];
    const auto w = static_cast<std::uint64_t>(wParam);
    const auto l = static_cast<std::int64_t>(lParam);
    std::memcpy(record, &message, 4);
    std::memcpy(record + 4, &w, 8);
    std::memcpy(record + 12, &l, 8);
    bool delivered = sendAll(fd, record, kRecordSize, deadline);
    if (delivered && answer) delivered = (*answer = receiveAck(fd, deadline)) != 0;
    ::close(fd);
    return delivered;
}

}  // namespace

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return deliver(window, message, wParam, lParam, nullptr);
}

bool setForegroundWindow(WindowHandle window, bool* windowless) {
    char answer = 0;
    const bool acknowledged =
        deliver(window, kActivateMessage, 0, 0, &answer) && (answer == kActivateAck || answer == kWindowlessAck);
    if (windowless) *windowless = answer == kWindowlessAck;
    return acknowledged;
}

}  // namespace platform
