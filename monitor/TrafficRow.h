#ifndef NOTIFYMONITOR_TRAFFICROW_H
#define NOTIFYMONITOR_TRAFFICROW_H

#include <QString>

#include <deque>

#include "NotifyTraffic.h"
#include "ScenarioCommand.h"

namespace NotifyMonitor {
namespace Internal {

// One row of the traffic table: an event the service reported, or a command
// the monitor ran with its result. A command that is an operation has no row
// of its own: the operation's event carries its result (Typed).
struct TrafficRow
{
    enum Origin { Traffic, Command, Typed };

    static TrafficRow fromEvent(const NotifyTrafficEvent &event, const QString &source);
    // values: how many of eventId, param1, param2 the command takes (0, 1
    // or 3); pluginName null when it names no plugin.
    static TrafficRow fromCommand(const QString &text, const QString &result,
                                  const QString &pluginName, int values, int eventId,
                                  int param1, int param2, qint64 timeMs);
    // A command run now, with the fields its operation (if any) takes.
    static TrafficRow fromCommand(const NotifyHost::ScenarioCommand &command, const QString &result);

    // A command of the host's own (wait, plugins, ...), which the service
    // does not report.
    bool isCommand() const { return origin == Command; }
    // Any command the window ran: its own row or its operation's.
    bool isTyped() const { return origin != Traffic; }
    // Whether this event is the account of the operation that command (a
    // command row of it) made: its kind, plugin and values, not yet typed.
    bool isOperationOf(const TrafficRow &command, NotifyTrafficEvent::Kind kind) const;
    // Makes this event the row of the command that made it.
    void takeCommand(const TrafficRow &command);
    bool isDelivery() const;
    // A broadcast's delivery to a plugin that does not receive notifications.
    bool isNonReceiver() const;
    // One of the two events caused the other: by their ids where both have
    // them; else a post, broadcast or push and a delivery of its kind with the
    // same values (and, for a post, the same plugin), so that equal
    // operations are all related to such a delivery.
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
    // a plugin acted on its own. Command and Typed: the command's text.
    QString source;
    // Command and Typed: the command's result, as notify-host prints it.
    QString commandResult;
    int commandValues = 0;
};

// What moves from the observer's buffer into the model in one go.
using TrafficBatch = std::deque<TrafficRow>;

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICROW_H
