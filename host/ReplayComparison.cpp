#include "ReplayComparison.h"

#include <QList>
#include <QMap>

#include <utility>

#include "RunRecord.h"
#include "TextEscape.h"
#include "TrafficLine.h"

namespace NotifyHost {
namespace Internal {

namespace {

// Receivers of queued records are compared queue by queue: the post queue
// carries posts and broadcasts, the push queue pushes.
QString queueOf(NotifyTrafficEvent::Kind kind)
{
    return kind == NotifyTrafficEvent::DeliverPush ? QStringLiteral("pushes")
                                                   : QStringLiteral("posts and broadcasts");
}

// What is compared of a delivery, as it is shown.
QString deliveryText(const NotifyTrafficEvent &event)
{
    QString text = TrafficLine::kindName(event.kind) + QLatin1Char(' ');
    if (!event.pluginName.isNull())
        text += TextEscape::echoedName(event.pluginName) + QLatin1Char(' ');
    text += QStringLiteral("%1 %2 %3 -> %4").arg(event.eventId).arg(event.param1).arg(event.param2)
                .arg(event.result);
    if (event.outcome != NotifyTrafficEvent::Done)
        text += QLatin1String(" (") + TrafficLine::outcomeName(event.outcome) + QLatin1Char(')');
    return text;
}

// Grouped by the whole name (an echo may cut two alike), shown as echoed.
QString receiverKey(const NotifyTrafficEvent &event)
{
    return event.pluginName.isNull() ? QString() : QLatin1Char('=') + event.pluginName;
}

QString receiverText(const QString &key)
{
    return key.isNull() ? QStringLiteral("nobody") : TextEscape::echoedName(key.mid(1));
}

QString differs(const QString &where, const QString &recorded, const QString &now)
{
    return where + QLatin1String(": recorded ") + recorded + QLatin1String(" / now ") + now;
}

// Each (queue, receiver) with its deliveries in order, the groups in the
// order they first appear.
using Group = std::pair<QString, QString>;
struct Grouped
{
    QList<Group> order;
    QMap<Group, QStringList> deliveries;
};

Grouped grouped(const QList<NotifyTrafficEvent> &events)
{
    Grouped result;
    for (const NotifyTrafficEvent &event : events) {
        const Group group{receiverKey(event), queueOf(event.kind)};
        auto found = result.deliveries.find(group);
        if (found == result.deliveries.end()) {
            result.order.append(group);
            found = result.deliveries.insert(group, QStringList());
        }
        found->append(deliveryText(event));
    }
    return result;
}

} // namespace

ReplayComparison::ReplayComparison(const RunRecord &recorded, const RunRecord &now)
{
    compareCommands(recorded, now);
    compareDeliveries(recorded, now);
}

void ReplayComparison::compareCommands(const RunRecord &recorded, const RunRecord &now)
{
    const auto &before = recorded.commands();
    const auto &after = now.commands();
    m_commands = int(before.size());
    for (int i = 0; i < before.size(); ++i) {
        const RunRecord::Command &was = before.at(i);
        const QString result = i < after.size() ? after.at(i).result : QStringLiteral("not run");
        if (result == was.result)
            continue;
        const QString where = QStringLiteral("line %1: %2")
                                  .arg(QString::number(was.command.line), was.command.text);
        m_differences.append(differs(where, was.result, result));
    }
}

void ReplayComparison::compareDeliveries(const RunRecord &recorded, const RunRecord &now)
{
    const Grouped before = grouped(recorded.deliveries());
    const Grouped after = grouped(now.deliveries());
    m_deliveries = int(recorded.deliveries().size());
    QList<Group> order = before.order;
    for (const Group &group : after.order) {
        if (!before.deliveries.contains(group))
            order.append(group);
    }
    const QString none = QStringLiteral("nothing");
    for (const Group &group : std::as_const(order)) {
        const QStringList was = before.deliveries.value(group);
        const QStringList is = after.deliveries.value(group);
        for (int i = 0; i < qMax(was.size(), is.size()); ++i) {
            const QString wasText = i < was.size() ? was.at(i) : none;
            const QString isText = i < is.size() ? is.at(i) : none;
            if (wasText == isText)
                continue;
            // One arg() for all three: a name holding "%1" stays as it is.
            const QString where = QStringLiteral("%1, %2 #%3")
                                      .arg(receiverText(group.first), group.second,
                                           QString::number(i + 1));
            m_differences.append(differs(where, wasText, isText));
        }
    }
}

QString ReplayComparison::summary() const
{
    const QString compared = QStringLiteral("replay: %1 commands and %2 deliveries compared: ")
                                 .arg(m_commands)
                                 .arg(m_deliveries);
    if (agrees())
        return compared + QStringLiteral("all agree");
    return compared + QStringLiteral("%1 differ").arg(m_differences.size());
}

} // namespace Internal
} // namespace NotifyHost
