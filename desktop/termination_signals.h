#pragma once
// SIGTERM, SIGINT and SIGHUP (a cron job's timeout, Ctrl-C, an SSH session
// that drops) delivered as a Qt signal on the thread that made the object,
// so that the program can end its run and save what it has. The system's
// handler only writes the signal's number to a pipe. Each one is caught, also
// a repeated one (timeout(1) signals the program and then its whole group),
// until the process exits: once the object is gone a signal is caught and
// dropped, for the program is ending already. A signal that the caller left
// ignored (nohup) stays ignored.
#include <QObject>

class QSocketNotifier;

namespace desktop {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One object at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // A descriptor that becomes readable at the first signal caught since
    // the last object was made and stays so until the process exits, also
    // once the object is gone: a wait that a signal must end polls it. -1
    // when it cannot be made.
    static int caughtDescriptor();

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace desktop
