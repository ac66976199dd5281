#pragma once
// The end of the user's session as the monitor sees it on Linux: the session
// manager ending the application (its quit, after which no save-only request
// counts), and the termination signals with which the system ends the
// processes of a session that is over. One object per program.
#include <QObject>

namespace monitor {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject* parent = nullptr);

Q_SIGNALS:
    void ending();
};

}  // namespace monitor
