#ifndef NOTIFYMONITOR_TRAFFICFILTER_H
#define NOTIFYMONITOR_TRAFFICFILTER_H

#include <QString>

#include "NotifyTraffic.h"

namespace NotifyMonitor {
namespace Internal {

struct TrafficRow;

// Which rows the traffic table shows. An empty filter shows every row.
struct TrafficFilter
{
    enum Kinds { AllKinds, Commands, Operations, Deliveries, OneKind };

    bool matches(const TrafficRow &row) const;

    // Part of the plugin name, case-insensitive; empty matches every row.
    QString plugin;
    bool anyEvent = true;
    int eventId = 0;
    Kinds kinds = AllKinds;
    NotifyTrafficEvent::Kind kind = NotifyTrafficEvent::Send;  // with OneKind
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICFILTER_H
