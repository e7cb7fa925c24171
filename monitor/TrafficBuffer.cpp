/*
 * Collects observed traffic between two calls of take. An event becomes a row tagged with the
 * source set at that moment, and on the way it may count towards the rate or mark the registry as
 * changed. Past the limit, the oldest row goes and is counted as dropped.
 */
#include "TrafficBuffer.h"

#include <utility>

namespace NotifyMonitor {
namespace Internal {

TrafficBuffer::TrafficBuffer(int maxRows)
    : m_maxRows(size_t(qMax(1, maxRows)))
{
}

void TrafficBuffer::OnTraffic(const NotifyTrafficEvent &event)
{
    switch (event.kind) {
    case NotifyTrafficEvent::Subscribe:
    case NotifyTrafficEvent::UnSubscribe:
    case NotifyTrafficEvent::Destroy:
        m_registryChanged = true;
        break;
    case NotifyTrafficEvent::DeliverPost:
    case NotifyTrafficEvent::DeliverBroadcast:
    case NotifyTrafficEvent::DeliverPush:
        m_rate.count(event.timeMs);
        break;
    default:
        break;
    }
    m_rows.push_back(TrafficRow::fromEvent(event, m_source));
    keepBound();
}

void TrafficBuffer::append(TrafficRow row)
{
    m_rows.push_back(std::move(row));
    keepBound();
}

void TrafficBuffer::setSource(const QString &source)
{
    m_source = source;
}

TrafficBatch TrafficBuffer::take()
{
    TrafficBatch batch;
    // Swapping hands over the rows without copying them and leaves the buffer empty.
    batch.swap(m_rows);
    return batch;
}

void TrafficBuffer::clear()
{
    m_rows.clear();
    m_dropped = 0;
}

bool TrafficBuffer::takeRegistryChanged()
{
    return std::exchange(m_registryChanged, false);
}

// Removing one row is enough only because both callers add a single row before each call.
void TrafficBuffer::keepBound()
{
    if (m_rows.size() <= m_maxRows)
        return;
    m_rows.pop_front();
    ++m_dropped;
}

} // namespace Internal
} // namespace NotifyMonitor
