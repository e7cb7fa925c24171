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
        if (event.outcome == NotifyTrafficEvent::Done)
            addRegistryChange(event);
        break;
    case NotifyTrafficEvent::Destroy:
        m_registryChanges.clear();
        m_registryRebuild = true;
        break;
    default:
        break;
    }
    m_rows.push_back(TrafficRow::fromEvent(event, m_source));
    if (m_rows.back().isDelivery())
        m_rate.count(event.timeMs);
    keepBound();
}

void TrafficBuffer::append(TrafficRow row)
{
    m_rows.push_back(std::move(row));
    keepBound();
}

bool TrafficBuffer::markTyped(const TrafficRow &command, NotifyTrafficEvent::Kind kind)
{
    // The operation's event comes once it has decided, after what it set
    // off in between (a send's nested sends): the newest one is its own.
    // What the command made is at the end, after the rows of the command
    // before.
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) {
        if (it->isTyped() || it->source != command.source)
            return false;
        if (it->isOperationOf(command, kind)) {
            it->takeCommand(command);
            return true;
        }
    }
    return false;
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

void TrafficBuffer::addRegistryChange(const NotifyTrafficEvent &event)
{
    if (m_registryRebuild)
        return;
    if (m_registryChanges.size() >= m_maxRows) {
        m_registryChanges.clear();
        m_registryRebuild = true;
        return;
    }
    m_registryChanges.push_back(
        {event.kind == NotifyTrafficEvent::Subscribe, event.pluginName, event.eventId});
}

std::vector<TrafficBuffer::RegistryChange> TrafficBuffer::takeRegistryChanges(bool *rebuild)
{
    *rebuild = std::exchange(m_registryRebuild, false);
    return std::exchange(m_registryChanges, {});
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
