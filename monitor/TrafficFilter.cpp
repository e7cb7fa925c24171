#include "TrafficFilter.h"

#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

bool kindMatches(const TrafficFilter &filter, const TrafficRow &row)
{
    switch (filter.kinds) {
    case TrafficFilter::AllKinds:
        return true;
    case TrafficFilter::Commands:
        return row.isTyped();
    case TrafficFilter::Operations:
        return !row.isCommand() && !row.isDelivery();
    case TrafficFilter::Deliveries:
        return row.isDelivery();
    case TrafficFilter::OneKind:
        return !row.isCommand() && row.event.kind == filter.kind;
    }
    return true;
}

// Refused by the service, refused by the receiver (a send's or a delivery's
// non-zero result), or thrown.
bool isError(const TrafficRow &row)
{
    if (row.isCommand() || row.isNonReceiver())
        return false;
    const NotifyTrafficEvent &event = row.event;
    if (event.outcome == NotifyTrafficEvent::Refused || event.outcome == NotifyTrafficEvent::Threw)
        return true;
    const bool called = event.kind == NotifyTrafficEvent::Send || row.isDelivery();
    return called && event.outcome == NotifyTrafficEvent::Done && event.result != 0;
}

} // namespace

bool TrafficFilter::Exclusions::excludes(const TrafficRow &row) const
{
    if (!row.event.pluginName.isNull() && plugins.contains(row.event.pluginName))
        return true;
    if (row.hasEvent() && events.contains(row.event.eventId))
        return true;
    return !row.isCommand() && kinds.contains(int(row.event.kind));
}

bool TrafficFilter::matches(const TrafficRow &row) const
{
    if (!kindMatches(*this, row) || excluded.excludes(row))
        return false;
    if (errorsOnly && !isError(row))
        return false;
    if (!anyEvent && (!row.hasEvent() || row.event.eventId != eventId))
        return false;
    if (plugin.isEmpty())
        return true;
    return !row.event.pluginName.isNull()
        && row.event.pluginName.contains(plugin, Qt::CaseInsensitive);
}

} // namespace Internal
} // namespace NotifyMonitor
