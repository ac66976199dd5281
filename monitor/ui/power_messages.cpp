/*
 * Turns logind's PrepareForSleep signal into messageReceived with WM_POWERBROADCAST.
 */
#include "monitor/ui/power_messages.h"

#include <QDBusConnection>

namespace monitor {

PowerMessages::PowerMessages(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    // False when there is no system bus or the subscription fails; the slot is then never called.
    connected_ = bus.isConnected() &&
                 bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(PrepareForSleep(bool)));
}

void PowerMessages::PrepareForSleep(bool start) {
    // true means going to sleep, false means waking.
    Q_EMIT messageReceived(common::WM_POWERBROADCAST, start ? PBT_APMQUERYSUSPEND : PBT_APMRESUMESUSPEND, 0);
}

}  // namespace monitor
