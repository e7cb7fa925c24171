#include "TimelineLanes.h"

#include "TrafficKind.h"

TimelineLanes::TimelineLanes()
{
    clear();
}

bool TimelineLanes::isCall(NotifyTrafficEvent::Kind kind)
{
    // A send, or the delivery of a queued record to one receiver.
    const TrafficKind *known = TrafficKind::find(kind);
    return known && (known->isDelivery || kind == NotifyTrafficEvent::Send);
}

bool TimelineLanes::isOperation(NotifyTrafficEvent::Kind kind)
{
    switch (kind) {
    case NotifyTrafficEvent::Subscribe:
    case NotifyTrafficEvent::UnSubscribe:
    case NotifyTrafficEvent::Post:
    case NotifyTrafficEvent::Broadcast:
    case NotifyTrafficEvent::Push:
    case NotifyTrafficEvent::Stop:
    case NotifyTrafficEvent::Destroy:
        return true;
    default:
        return false;
    }
}

int TimelineLanes::laneOf(const NotifyTrafficEvent &event)
{
    if (event.producerThread != 0)
        return find(Poster, QString(), event.producerThread);
    // A delivery dropped before it reached anyone names no receiver.
    if ((isCall(event.kind) || event.kind == NotifyTrafficEvent::Slow
         || event.kind == NotifyTrafficEvent::Loop)
        && !event.pluginName.isNull())
        return find(Plugin, event.pluginName, 0);
    return 0;
}

QString TimelineLanes::title(const Lane &lane)
{
    switch (lane.kind) {
    case Host:
        return QStringLiteral("host operations");
    case Poster:
        return QStringLiteral("poster thread %1").arg(lane.thread);
    case Plugin:
        break;
    }
    return lane.name;
}

void TimelineLanes::clear()
{
    m_lanes.clear();
    m_plugins.clear();
    m_threads.clear();
    m_lanes.append(Lane());
}

int TimelineLanes::find(Kind kind, const QString &name, quint64 thread)
{
    if (kind == Plugin) {
        const auto known = m_plugins.constFind(name);
        if (known != m_plugins.constEnd())
            return *known;
    } else {
        const auto known = m_threads.constFind(thread);
        if (known != m_threads.constEnd())
            return *known;
    }
    const int index = int(m_lanes.size());
    m_lanes.append(Lane{kind, name, thread});
    if (kind == Plugin)
        m_plugins.insert(name, index);
    else
        m_threads.insert(thread, index);
    return index;
}
