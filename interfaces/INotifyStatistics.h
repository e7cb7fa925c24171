#ifndef INOTIFYSTATISTICS_H
#define INOTIFYSTATISTICS_H

#include <QList>
#include <QString>
#include <QtPlugin>

#include "NotifyTraffic.h"

class INotifyWatchdogListener;

// What one receiver's OnNotify cost for one kind of delivery and event id.
struct NotifyDeliveryStats
{
    QString pluginName;
    // Send, DeliverPost, DeliverBroadcast or DeliverPush.
    NotifyTrafficEvent::Kind kind = NotifyTrafficEvent::Send;
    int eventId = 0;
    qint64 deliveries = 0;  // calls of OnNotify, those that threw included
    qint64 refused = 0;     // of those, a non-zero result
    qint64 threw = 0;       // of those, an exception
    // Time spent inside OnNotify, in microseconds.
    qint64 totalUs = 0;
    qint64 maxUs = 0;
    qint64 lastUs = 0;
};

// The spread of one statistics row's times, keyed as that row is: the
// microseconds within which 50, 95 and 99 % of its calls ran (handler), and
// within which 50, 95 and 99 % of its queued records waited from acceptance
// to delivery (queue). Each is within 5 % of the true time, or the longest
// told apart (33.5 s) for times beyond; -1 where nothing was measured (a
// send has no wait, nor a record accepted while the statistics were off).
struct NotifyDeliveryPercentiles
{
    QString pluginName;
    NotifyTrafficEvent::Kind kind = NotifyTrafficEvent::Send;
    int eventId = 0;
    qint64 handlerP50Us = -1;
    qint64 handlerP95Us = -1;
    qint64 handlerP99Us = -1;
    qint64 queueP50Us = -1;
    qint64 queueP95Us = -1;
    qint64 queueP99Us = -1;
};

// Counts what every receiver costs, and watches for a receiver that blocks
// the host's thread. The service's QObject answers it beside INotifyService.
// Every operation must be called from the thread that runs the host's event
// loop; from any other it is refused with a warning and changes nothing (an
// empty answer).
class INotifyStatistics
{
public:
    virtual ~INotifyStatistics() {}

    // Off by default; off, a delivery costs one more test.
    virtual void SetStatisticsEnabled(bool enabled) = 0;
    virtual bool IsStatisticsEnabled() = 0;
    // One row per receiver, kind and event id that was delivered, ordered by
    // plugin name, kind and event id.
    virtual QList<NotifyDeliveryStats> Statistics() = 0;
    virtual void ResetStatistics() = 0;

    // The watchdog: while on, an OnNotify that runs longer than thresholdMs
    // is named in warnings of "notify.watchdog" as it runs, and once more
    // when it returns; it is never skipped or cut short. 0 switches it off
    // (the default, unless NOTIFY_WATCHDOG_MS says otherwise); 1 to 600000
    // switch it on; other values are refused and change nothing.
    virtual void SetWatchdogThreshold(int thresholdMs) = 0;
    virtual int WatchdogThreshold() = 0;
    // Listeners are called in the watchdog's thread; the service does not
    // own them. RemoveWatchdogListener waits for a call under way to end.
    virtual void AddWatchdogListener(INotifyWatchdogListener *listener) = 0;
    virtual void RemoveWatchdogListener(INotifyWatchdogListener *listener) = 0;

    // The loop check's warning: while on, a chain of notifications that
    // goes round (past depth 64, or one receiver handling one event id 16
    // times in a row, each made inside the one before) is named once in a
    // warning of "notify.loop"; nothing is stopped or dropped. Off by
    // default, unless NOTIFY_LOOP_CHECK is 1 as the service is made. Watched
    // traffic carries its loop events whatever this says.
    virtual void SetLoopWarningEnabled(bool enabled) = 0;
    virtual bool IsLoopWarningEnabled() = 0;

    // One entry per row of Statistics(), in the same order.
    virtual QList<NotifyDeliveryPercentiles> Percentiles() = 0;

    // The watchdog for its listeners alone, as a tool switches it on from
    // outside: while on, an OnNotify that runs longer than thresholdMs is
    // told to the listeners as it runs, and to traffic's observers once it
    // returns, and is never written to the log (a host that makes warnings
    // fatal runs on). The threshold of SetWatchdogThreshold, while on, comes
    // first and warns as ever. 0 switches it off (the default); 1 to 600000
    // switch it on; other values are refused and change nothing.
    virtual void SetListenerWatchdogThreshold(int thresholdMs) = 0;
    virtual int ListenerWatchdogThreshold() = 0;
};

#define INotifyStatistics_iid "com.telvor.skyvanterlink.plugin.INotifyStatistics"
Q_DECLARE_INTERFACE(INotifyStatistics, INotifyStatistics_iid)

#endif // INOTIFYSTATISTICS_H
