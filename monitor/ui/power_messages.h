#pragma once
// The desktop's sleep and resume signal (logind's PrepareForSleep on the
// system bus) as the power messages of the window-message layer: going to
// sleep is WM_POWERBROADCAST with wParam 0, waking up wParam 7. Without a
// system bus no message ever comes.
#include <QObject>
#include <cstdint>

#include "common/messages.h"

namespace monitor {

inline constexpr std::uintptr_t PBT_APMQUERYSUSPEND = 0;
inline constexpr std::uintptr_t PBT_APMQUERYSTANDBY = 1;
inline constexpr std::uintptr_t PBT_APMRESUMESUSPEND = 7;

class PowerMessages : public QObject {
    Q_OBJECT
public:
    explicit PowerMessages(QObject* parent = nullptr);
    bool connected() const { return connected_; }

Q_SIGNALS:
    void messageReceived(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

private Q_SLOTS:
    void PrepareForSleep(bool start);

private:
    bool connected_ = false;
};

}  // namespace monitor
