#ifndef TRAFFICHUB_H
#define TRAFFICHUB_H

#include <QList>
#include <QLoggingCategory>

#include "DeliveryWatchdog.h"
#include "DestroyedFlag.h"
#include "NotifyItem.h"
#include "NotifyTraffic.h"

// Debug output of "notify.traffic", off unless a host's rules enable it: one
// line per traffic event.
Q_DECLARE_LOGGING_CATEGORY(notifyTraffic)

// Where the service's traffic events go: the text line of "notify.traffic"
// first, then every observer in the order added. Lives in the service's
// thread; the service does not own the observers.
class TrafficHub
{
public:
    TrafficHub();

    // The one test the service makes per operation and per delivery: with
    // no observer and the category off it must cost next to nothing.
    bool isActive() const { return m_observerCount != 0 || m_category.isDebugEnabled(); }

    void addObserver(INotifyTrafficObserver *observer);
    void removeObserver(INotifyTrafficObserver *observer);
    // Stamps event.timeMs, then hands the event on. Observers may add and
    // remove observers (themselves too) while they are called: one added is
    // called from the next event on, one removed is not called again. False
    // when an observer destroyed the service, and with it this hub.
    bool publish(NotifyTrafficEvent &event);

    // The events the service tells of beside its operations' own. Each
    // builds its event and publishes it; those giving a bool return false
    // when an observer destroyed the service.

    // A queued record that reached nobody, when the traffic is watched.
    template <typename Item>
    bool dropped(NotifyTrafficEvent::Kind kind, const Item &item, const char *reason)
    {
        if (Q_LIKELY(!isActive()))
            return true;
        return publishDropped(kind, item.eventId, item.param1, item.param2, item.acceptedUs,
                              item.cause, NotifyTrafficEvent::Refused, QLatin1String(reason));
    }
    bool publishDropped(NotifyTrafficEvent::Kind kind, int eventId, int param1, int param2,
                        qint64 acceptedUs, qint64 cause, NotifyTrafficEvent::Outcome outcome,
                        const QString &reason);
    // The service's destruction, made inside cause.
    void publishDestroy(qint64 cause);
    // A poster's operation as the service's thread takes it in, under the
    // id it was given then.
    bool publishTakenIn(NotifyTrafficEvent::Kind kind, const NotifyItem &item,
                        quint64 producerThread);
    // handling's chain of causes goes round: chain names it, depth is how
    // deep handling is in it.
    bool publishLoop(const NotifyTrafficEvent &handling, int depth, const QString &chain);
    // The warnings a slow call had while it ran, then its end; cause: the
    // call that ran long, when watched. Stops once an observer destroyed
    // the service.
    void publishSlow(const DeliveryWatchdog::SlowCall &slow, int result, bool threw, qint64 cause);

    // A new event of kind, its outcome still to be told, begun at nowUs
    // (its timeUs). acceptedUs: when its record was accepted, in
    // monotonicUs; -1 when not known. nowUs 0: a call whose OnNotify tells
    // when it began (and so how long its record waited), or stamped();
    // one clock read fewer on the observed path.
    static NotifyTrafficEvent event(NotifyTrafficEvent::Kind kind, const QString &pluginName,
                                    int eventId, int param1, int param2, qint64 acceptedUs,
                                    qint64 nowUs = monotonicUs());
    // Begins an event made with nowUs 0 at nowUs, once: its time and its
    // record's wait.
    static void stamp(NotifyTrafficEvent &event, qint64 acceptedUs, qint64 nowUs)
    {
        event.timeUs = nowUs;
        if (acceptedUs >= 0)
            event.queuedUs = nowUs - acceptedUs;
    }

    // Microseconds on a monotonic clock: how long a record waited, and the
    // traffic's timeUs. One clock for every event of the process.
    static qint64 monotonicUs();

private:
    Q_DISABLE_COPY(TrafficHub)

    void compact();

    const QLoggingCategory &m_category;
    // Removed observers are nulled while a publish runs and dropped after.
    QList<INotifyTrafficObserver *> m_observers;
    int m_observerCount = 0;
    int m_publishing = 0;
    // An observer may destroy the service, and with it this hub, from
    // inside publish.
    DestroyedFlag m_destroyed;
};

#endif // TRAFFICHUB_H
