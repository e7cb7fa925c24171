#include "ReplayComparison.h"

#include <QList>
#include <QMap>

#include <algorithm>
#include <utility>

#include "JsonLine.h"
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


// Each (queue, receiver) with its deliveries in order per producer: the
// host's own thread (0), and each poster's thread, whose records keep their
// order among themselves only. The groups in the order they first appear.
using Group = std::pair<QString, QString>;
using Producers = QMap<quint64, QStringList>;
struct Grouped
{
    QList<Group> order;
    QMap<Group, Producers> deliveries;
};

Grouped grouped(const QList<NotifyTrafficEvent> &events)
{
    Grouped result;
    for (const NotifyTrafficEvent &event : events) {
        const Group group{receiverKey(event), queueOf(event.kind)};
        auto found = result.deliveries.find(group);
        if (found == result.deliveries.end()) {
            result.order.append(group);
            found = result.deliveries.insert(group, Producers());
        }
        (*found)[event.producerThread].append(deliveryText(event));
    }
    return result;
}

// Thread ids change from run to run: the host's thread comes first, the
// posters' threads follow ordered by what they delivered.
struct Sequence
{
    bool poster;
    QStringList deliveries;
};

QList<Sequence> sequences(const Producers &producers)
{
    QList<Sequence> result{Sequence{false, producers.value(0)}};
    QList<QStringList> posters;
    for (auto it = producers.cbegin(); it != producers.cend(); ++it) {
        if (it.key() != 0)
            posters.append(it.value());
    }
    std::sort(posters.begin(), posters.end());
    for (const QStringList &deliveries : std::as_const(posters))
        result.append(Sequence{true, deliveries});
    return result;
}

bool hasPosters(const Producers &producers)
{
    return !producers.isEmpty() && producers.lastKey() != 0;
}

// One line per delivery that differs within one group.
QList<ReplayComparison::Difference> groupDifferences(const Group &group,
                                                    const QList<Sequence> &was,
                                                    const QList<Sequence> &is, bool byThread)
{
    QList<ReplayComparison::Difference> differences;
    const QString none = QStringLiteral("nothing");
    int posterNumber = 0;
    for (int s = 0; s < qMax(was.size(), is.size()); ++s) {
        const Sequence wasSequence = s < was.size() ? was.at(s) : Sequence{true, {}};
        const Sequence isSequence = s < is.size() ? is.at(s) : Sequence{true, {}};
        const bool poster = s > 0;
        if (poster)
            ++posterNumber;
        // One arg() for all: a name holding "%1" stays as it is.
        const QString producer = !byThread ? QString()
            : poster ? QStringLiteral(", poster thread %1").arg(posterNumber)
                     : QStringLiteral(", host thread");
        const QStringList &wasTexts = wasSequence.deliveries;
        const QStringList &isTexts = isSequence.deliveries;
        for (int i = 0; i < qMax(wasTexts.size(), isTexts.size()); ++i) {
            const QString wasText = i < wasTexts.size() ? wasTexts.at(i) : none;
            const QString isText = i < isTexts.size() ? isTexts.at(i) : none;
            if (wasText == isText)
                continue;
            const QString where = QStringLiteral("%1, %2%3 #%4")
                                      .arg(receiverText(group.first), group.second, producer,
                                           QString::number(i + 1));
            differences.append(ReplayComparison::Difference{where, wasText, isText});
        }
    }
    return differences;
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
        m_differences.append(Difference{where, was.result, result});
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
    for (const Group &group : std::as_const(order)) {
        const Producers was = before.deliveries.value(group);
        const Producers is = after.deliveries.value(group);
        m_differences += groupDifferences(group, sequences(was), sequences(is),
                                          hasPosters(was) || hasPosters(is));
    }
}

QString ReplayComparison::Difference::text() const
{
    // Results are text from outside: a recording may hold anything.
    return where + QLatin1String(": recorded ") + TextEscape::echoed(recorded)
        + QLatin1String(" / now ") + TextEscape::echoed(now);
}

QStringList ReplayComparison::differences() const
{
    QStringList lines;
    for (const Difference &difference : m_differences)
        lines.append(difference.text());
    return lines;
}

QStringList ReplayComparison::jsonLines() const
{
    QStringList lines;
    for (const Difference &difference : m_differences) {
        lines.append(JsonLine()
                         .add("type", QStringLiteral("difference"))
                         .add("where", difference.where)
                         .add("recorded", difference.recorded)
                         .add("now", difference.now)
                         .text());
    }
    lines.append(JsonLine()
                     .add("type", QStringLiteral("replay"))
                     .add("commands", m_commands)
                     .add("deliveries", m_deliveries)
                     .add("differ", int(m_differences.size()))
                     .add("agree", agrees())
                     .text());
    return lines;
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
