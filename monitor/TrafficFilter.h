#ifndef NOTIFYMONITOR_TRAFFICFILTER_H
#define NOTIFYMONITOR_TRAFFICFILTER_H

#include <QSet>
#include <QString>

#include "NotifyTraffic.h"

namespace NotifyMonitor {
namespace Internal {

struct TrafficRow;

// Which rows the traffic table shows. An empty filter shows every row.
struct TrafficFilter
{
    enum Kinds { AllKinds, Commands, Operations, Deliveries, OneKind };

    // What is hidden whatever else matches: plugins by their whole name,
    // event ids, and kinds of traffic (command rows have none).
    struct Exclusions
    {
        QSet<QString> plugins;
        QSet<int> events;
        QSet<int> kinds;

        int count() const { return int(plugins.size() + events.size() + kinds.size()); }
        bool excludes(const TrafficRow &row) const;
    };

    bool matches(const TrafficRow &row) const;

    // Part of the plugin name, case-insensitive; empty matches every row.
    QString plugin;
    bool anyEvent = true;
    int eventId = 0;
    Kinds kinds = AllKinds;
    NotifyTrafficEvent::Kind kind = NotifyTrafficEvent::Send;  // with OneKind
    Exclusions excluded;
    // Only what was refused (by the service, or by the receiver's non-zero
    // result) or threw; a broadcast's plugin that receives nothing is no
    // error.
    bool errorsOnly = false;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICFILTER_H
