#include "desktop/termination_signals.h"

#include <QSocketNotifier>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace desktop {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Made once and kept open until the process exits: the handler may run on
// any thread at any moment, also after the object has gone. Signals that
// nobody reads any more fill it, and then the handler's write fails.
int signalPipe[2] = {-1, -1};
// Never read: readable from the first signal caught on.
int caughtPipe[2] = {-1, -1};

bool MadeOnce(int (&pipe)[2]) { return pipe[0] >= 0 || ::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0; }

void onSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    [[maybe_unused]] const ssize_t marked = ::write(caughtPipe[1], &byte, 1);
    errno = saved;
}

void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals) {
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
}

void dropPending(int fd) {
    unsigned char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (!MadeOnce(signalPipe) || !MadeOnce(caughtPipe)) return;  // the system's handling stays
    for (const int fd : {signalPipe[0], caughtPipe[0]}) dropPending(fd);  // caught while no object listened
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    catchSignals();
}

int TerminationSignals::caughtDescriptor() { return MadeOnce(caughtPipe) ? caughtPipe[0] : -1; }

void TerminationSignals::readPipe() {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) Q_EMIT received(byte);
}

}  // namespace desktop
