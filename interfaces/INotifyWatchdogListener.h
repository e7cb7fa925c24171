#ifndef INOTIFYWATCHDOGLISTENER_H
#define INOTIFYWATCHDOGLISTENER_H

#include <QString>

#include "NotifyTraffic.h"

// Hears of a receiver's OnNotify that has run longer than the watchdog's
// threshold while it still runs: called in the watchdog's own thread, at the
// moments of its warnings, while the service's thread is blocked. It must
// not call the service, and must return soon.
class INotifyWatchdogListener
{
public:
    virtual ~INotifyWatchdogListener() {}

    // kind: Send, DeliverPost, DeliverBroadcast or DeliverPush. elapsedMs:
    // how long the call has run so far, at least.
    virtual void OnSlowDelivery(const QString &pluginName, int eventId,
                                NotifyTrafficEvent::Kind kind, qint64 elapsedMs) = 0;
};

#endif // INOTIFYWATCHDOGLISTENER_H
