#include "TrafficRow.h"

#include <QDateTime>

#include "TrafficKind.h"
#include "TrafficLine.h"

namespace NotifyMonitor {
namespace Internal {

TrafficRow TrafficRow::fromEvent(const NotifyTrafficEvent &event, const QString &source)
{
    TrafficRow row;
    row.event = event;
    row.source = source;
    return row;
}

TrafficRow TrafficRow::fromCommand(const QString &text, const QString &result,
                                   const QString &pluginName, int values, int eventId,
                                   int param1, int param2, qint64 timeMs)
{
    TrafficRow row;
    row.origin = Command;
    row.source = text;
    row.commandResult = result;
    // Stored as given; valueCount() returns it, so 1 shows the event id alone and 3 adds both
    // parameters.
    row.commandValues = values;
    row.event.pluginName = pluginName;
    row.event.eventId = eventId;
    row.event.param1 = param1;
    row.event.param2 = param2;
    row.event.timeMs = timeMs;
    return row;
}

TrafficRow TrafficRow::fromCommand(const NotifyHost::ScenarioCommand &command, const QString &result)
{
    const TrafficKind *operation = NotifyHost::ScenarioCommand::operation(command.kind);
    return fromCommand(command.text, result,
                       operation && operation->takesPlugin ? command.pluginName : QString(),
                       operation ? operation->valueCount : 0, command.eventId, command.param1,
                       command.param2, QDateTime::currentMSecsSinceEpoch());
}

bool TrafficRow::isOperationOf(const TrafficRow &command, NotifyTrafficEvent::Kind kind) const
{
    if (origin != Traffic || event.kind != kind || source != command.source)
        return false;
    const TrafficKind *operation = TrafficKind::find(kind);
    if (!operation || (operation->takesPlugin && event.pluginName != command.event.pluginName))
        return false;
    const int values = operation->valueCount;
    return (values < 1 || event.eventId == command.event.eventId)
        && (values < 3 || (event.param1 == command.event.param1 && event.param2 == command.event.param2));
}

void TrafficRow::takeCommand(const TrafficRow &command)
{
    origin = Typed;
    source = command.source;
    commandResult = command.commandResult;
}

bool TrafficRow::isDelivery() const
{
    if (isCommand())
        return false;
    const TrafficKind *kind = TrafficKind::find(event.kind);
    return kind && kind->isDelivery;
}

bool TrafficRow::isNonReceiver() const
{
    return !isCommand() && event.kind == NotifyTrafficEvent::DeliverBroadcast
        && event.outcome == NotifyTrafficEvent::Refused
        && event.reason == QLatin1String("not a receiver");
}

namespace {

// The delivery kind an operation leads to, or the operation's own kind.
bool causes(const TrafficRow &operation, const TrafficRow &delivery)
{
    using Kind = NotifyTrafficEvent::Kind;
    const NotifyTrafficEvent &o = operation.event;
    const NotifyTrafficEvent &d = delivery.event;
    if (operation.isCommand() || delivery.isCommand() || o.eventId != d.eventId
        || o.param1 != d.param1 || o.param2 != d.param2)
        return false;
    switch (o.kind) {
    case Kind::Post:
        return d.kind == Kind::DeliverPost && o.pluginName == d.pluginName;
    case Kind::Broadcast:
        return d.kind == Kind::DeliverBroadcast;
    case Kind::Push:
        return d.kind == Kind::DeliverPush;
    default:
        return false;
    }
}

} // namespace

bool TrafficRow::isRelatedTo(const TrafficRow &other) const
{
    if (isCommand() || other.isCommand())
        return false;
    // Events from a service that gives ids say what caused them; older
    // exports and agents without ids are matched on their kinds and values.
    if (event.id != 0 && other.event.id != 0)
        return other.event.cause == event.id || event.cause == other.event.id;
    return causes(*this, other) || causes(other, *this);
}

int TrafficRow::valueCount() const
{
    if (isCommand())
        return commandValues;
    // A value that is no kind shows every field.
    const TrafficKind *kind = TrafficKind::find(event.kind);
    return kind ? kind->valueCount : 3;
}

QString TrafficRow::timeText() const
{
    return QDateTime::fromMSecsSinceEpoch(event.timeMs).toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString TrafficRow::isoTimeText() const
{
    return QDateTime::fromMSecsSinceEpoch(event.timeMs)
        .toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
}

// The traffic line's own names, spaced for reading.
QString TrafficRow::kindName(NotifyTrafficEvent::Kind kind)
{
    return TrafficLine::kindName(kind).replace(QLatin1Char('-'), QLatin1Char(' '));
}

QString TrafficRow::kindText() const
{
    return isCommand() ? QStringLiteral("command") : kindName(event.kind);
}

QString TrafficRow::pluginText() const
{
    // Null is tested first because isEmpty() is also true for a null string. Reversed, rows
    // without a plugin would show a pair of quotes.
    if (event.pluginName.isNull())
        return QString();
    if (event.pluginName.isEmpty())
        return QStringLiteral("\"\"");
    return event.pluginName;
}

QString TrafficRow::resultText() const
{
    if (isCommand())
        return commandResult;
    const QString reason = event.reason.isEmpty() ? QString() : QStringLiteral(": ") + event.reason;
    switch (event.outcome) {
    case NotifyTrafficEvent::Refused:
        return QStringLiteral("refused") + reason;
    case NotifyTrafficEvent::Threw:
        return QStringLiteral("threw") + reason;
    case NotifyTrafficEvent::Running:
        return QStringLiteral("running for %1 ms").arg(event.elapsedMs);
    case NotifyTrafficEvent::Done:
        break;
    }
    if (event.kind == NotifyTrafficEvent::Slow)
        return QStringLiteral("%1 after %2 ms").arg(event.result).arg(event.elapsedMs);
    if (event.kind == NotifyTrafficEvent::Send || isDelivery())
        return QString::number(event.result) + reason;
    return (event.result ? QStringLiteral("true") : QStringLiteral("false")) + reason;
}

QString TrafficRow::queuedText() const
{
    if (isCommand() || event.queuedUs < 0)
        return QString();
    // Microseconds to milliseconds: 1500 gives "1.500 ms".
    return QString::number(double(event.queuedUs) / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString TrafficRow::outcomeText() const
{
    return TrafficLine::outcomeName(event.outcome);
}

} // namespace Internal
} // namespace NotifyMonitor
