#pragma once
// The end of the user's session as the monitor sees it on Linux: the session
// manager ending the application (its quit, after which no save-only request
// counts), and the SIGTERM or SIGHUP with which the system ends the
// processes of a session that is over. One object per program.
#include <QObject>

class QSocketNotifier;

namespace monitor {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

Q_SIGNALS:
    void ending();

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace monitor
