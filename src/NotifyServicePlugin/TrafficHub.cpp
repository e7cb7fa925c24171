#include "TrafficHub.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <chrono>

#include "CauseTracker.h"
#include "ModuleReference.h"
#include "OwnedName.h"
#include "TrafficLine.h"

Q_LOGGING_CATEGORY(notifyTraffic, "notify.traffic", QtInfoMsg)

TrafficHub::TrafficHub()
    : m_category(notifyTraffic())
{
}

void TrafficHub::addObserver(INotifyTrafficObserver *observer)
{
    if (!observer || m_observers.contains(observer))
        return;
    m_observers.append(observer);
    ++m_observerCount;
}

void TrafficHub::removeObserver(INotifyTrafficObserver *observer)
{
    const auto index = observer ? m_observers.indexOf(observer) : -1;
    if (index < 0)
        return;
    --m_observerCount;
    if (m_publishing)
        m_observers[index] = nullptr;
    else
        m_observers.removeAt(index);
}

bool TrafficHub::publish(NotifyTrafficEvent &event)
{
    event.timeMs = QDateTime::currentMSecsSinceEpoch();
    if (m_category.isDebugEnabled()) {
        // Handed to the message handler as it stands: names never reach a
        // format, and no QDebug stream is set up for a text that is ready.
        const QMessageLogContext context(nullptr, 0, nullptr, m_category.categoryName());
        qt_message_output(QtDebugMsg, context, TrafficLine::format(event));
    }
    // An observer may unload the plugin.
    const ModuleReference::CallOut callOut;
    const DestroyedFlag::Scope scope(m_destroyed);
    ++m_publishing;
    const auto count = m_observers.size();
    for (decltype(m_observers.size()) i = 0; i < count; ++i) {
        INotifyTrafficObserver *observer = m_observers.at(i);
        if (!observer)
            continue;
        try {
            observer->OnTraffic(event);
        } catch (...) {
            // An observer's fault must not change what the service does.
        }
        if (scope.gone())
            return false;
    }
    if (--m_publishing == 0 && m_observers.size() != m_observerCount)
        compact();
    return true;
}

bool TrafficHub::publishDropped(NotifyTrafficEvent::Kind kind, int eventId, int param1, int param2,
                                qint64 acceptedUs, qint64 cause,
                                NotifyTrafficEvent::Outcome outcome, const QString &reason)
{
    NotifyTrafficEvent event =
            TrafficHub::event(kind, QString(), eventId, param1, param2, acceptedUs);
    event.id = CauseTracker::nextId();
    event.cause = cause;
    event.outcome = outcome;
    event.result = -1;
    event.reason = reason;
    return publish(event);
}

void TrafficHub::publishDestroy(qint64 cause)
{
    NotifyTrafficEvent event =
            TrafficHub::event(NotifyTrafficEvent::Destroy, QString(), 0, 0, 0, -1);
    event.result = 1;
    event.id = CauseTracker::nextId();
    event.cause = cause;
    publish(event);
}

bool TrafficHub::publishTakenIn(NotifyTrafficEvent::Kind kind, const NotifyItem &item,
                                quint64 producerThread)
{
    NotifyTrafficEvent event =
            TrafficHub::event(kind, item.pluginName, item.eventId, item.param1, item.param2, -1);
    event.result = 1;
    event.id = item.cause;
    event.producerThread = producerThread;
    // The poster's call began in its own thread, when it was accepted.
    if (item.acceptedUs >= 0)
        event.timeUs = item.acceptedUs;
    return publish(event);
}

bool TrafficHub::publishLoop(const NotifyTrafficEvent &handling, int depth, const QString &chain)
{
    NotifyTrafficEvent loop = TrafficHub::event(NotifyTrafficEvent::Loop, handling.pluginName,
                                                handling.eventId, 0, 0, -1);
    loop.result = depth;
    loop.reason = chain;
    loop.id = CauseTracker::nextId();
    loop.cause = handling.id;
    return publish(loop);
}

// Observers are called in the service's thread, so they hear of a slow call
// once it has returned: each warning that was written while it ran, then
// its end.
void TrafficHub::publishSlow(const DeliveryWatchdog::SlowCall &slow, int result, bool threw,
                             qint64 cause)
{
    NotifyTrafficEvent event =
            TrafficHub::event(NotifyTrafficEvent::Slow, slow.pluginName, slow.eventId, 0, 0, -1);
    event.delivery = slow.kind;
    event.cause = cause;
    for (int i = 0; i < slow.warnings; ++i) {
        event.outcome = NotifyTrafficEvent::Running;
        event.elapsedMs = slow.warnedMs[i];
        event.id = CauseTracker::nextId();
        if (!publish(event))
            return;
    }
    event.outcome = threw ? NotifyTrafficEvent::Threw : NotifyTrafficEvent::Done;
    event.result = threw ? -1 : result;
    event.elapsedMs = slow.totalMs;
    event.id = CauseTracker::nextId();
    publish(event);
}

void TrafficHub::compact()
{
    m_observers.removeAll(nullptr);
}

NotifyTrafficEvent TrafficHub::event(NotifyTrafficEvent::Kind kind, const QString &pluginName,
                                     int eventId, int param1, int param2, qint64 acceptedUs,
                                     qint64 nowUs)
{
    NotifyTrafficEvent event;
    event.kind = kind;
    // An observer may keep the event past the plugin's module.
    event.pluginName = ownedName(pluginName);
    event.eventId = eventId;
    event.param1 = param1;
    event.param2 = param2;
    event.queuedUs = -1;
    if (nowUs != 0)
        stamp(event, acceptedUs, nowUs);
    return event;
}

qint64 TrafficHub::monotonicUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
