#pragma once
// SIGTERM, SIGINT and SIGHUP (a cron job's timeout, Ctrl-C, an SSH session
// that drops) delivered as a Qt signal on the thread that made the object,
// so that the program can end its run and save what it has. The system's
// handler only writes the signal's number to a pipe. Each one is caught, also
// a repeated one (timeout(1) signals the program and then its whole group).
#include <QObject>

class QSocketNotifier;

namespace desktop {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One object at a time; it puts the default handlers back when it goes.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace desktop
