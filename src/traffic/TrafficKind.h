#ifndef TRAFFICKIND_H
#define TRAFFICKIND_H

#include <QString>

#include "NotifyTraffic.h"

// What each kind of traffic event is called and which of its fields mean
// anything: the one table that the traffic line, the scenario language and
// the monitor read.
struct TrafficKind
{
    NotifyTrafficEvent::Kind kind;
    const char *name;   // as the traffic line writes it: "deliver-post"
    bool takesPlugin;   // the operation names a plugin; a delivery its receiver
    int valueCount;     // how many of eventId, param1, param2: 0, 1 or 3
    bool isDelivery;    // of a queued record, one per receiver

    bool hasEvent() const { return valueCount >= 1; }
    bool hasParams() const { return valueCount == 3; }

    // Every kind, in the order of NotifyTrafficEvent::Kind, whose values
    // run from 0 to count() - 1.
    static int count();
    // Null for a value or a name that is no kind.
    static const TrafficKind *find(NotifyTrafficEvent::Kind kind);
    static const TrafficKind *find(const QString &name);
};

#endif // TRAFFICKIND_H
