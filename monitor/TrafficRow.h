#ifndef NOTIFYMONITOR_TRAFFICROW_H
#define NOTIFYMONITOR_TRAFFICROW_H

#include <QString>

#include <deque>

#include "NotifyTraffic.h"

namespace NotifyMonitor {
namespace Internal {

// One row of the traffic table: an event the service reported, or a command
// the monitor ran with its result.
struct TrafficRow
{
    enum Origin { Traffic, Command };

    static TrafficRow fromEvent(const NotifyTrafficEvent &event, const QString &source);
    // values: how many of eventId, param1, param2 the command takes (0, 1
    // or 3); pluginName null when it names no plugin.
    static TrafficRow fromCommand(const QString &text, const QString &result,
                                  const QString &pluginName, int values, int eventId,
                                  int param1, int param2, qint64 timeMs);

    bool isCommand() const { return origin == Command; }
    bool isDelivery() const;
    // A broadcast's delivery to a plugin that does not receive notifications.
    bool isNonReceiver() const;
    // This operation may have caused that delivery, or that operation this
    // delivery: a post, broadcast or push and a delivery of its kind with the
    // same values (and, for a post, the same plugin). Events carry no cause
    // of their own, so equal operations are all related to a delivery.
    bool isRelatedTo(const TrafficRow &other) const;
    // Whether the event id, and the two parameters, mean anything here.
    bool hasEvent() const { return valueCount() >= 1; }
    bool hasParams() const { return valueCount() == 3; }
    int valueCount() const;

    QString timeText() const;     // local hh:mm:ss.zzz
    QString isoTimeText() const;  // local yyyy-MM-ddThh:mm:ss.zzz
    QString kindText() const;
    QString pluginText() const;   // empty for no name, "" for the empty name
    QString resultText() const;
    QString queuedText() const;   // milliseconds, or empty
    QString outcomeText() const;  // done, refused, threw

    static QString kindName(NotifyTrafficEvent::Kind kind);

    Origin origin = Traffic;
    NotifyTrafficEvent event;
    // Traffic: the command under way when it happened, or "init"; empty when
    // a plugin acted on its own. Command: the command's text.
    QString source;
    QString commandResult;
    int commandValues = 0;
};

// What moves from the observer's buffer into the model in one go.
using TrafficBatch = std::deque<TrafficRow>;

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICROW_H
