#include "TimelineTrace.h"

#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "JsonLine.h"
#include "TimelineLanes.h"
#include "TrafficKind.h"
#include "TrafficLine.h"

namespace {

const int kPid = 1;

// One event of the document, before it is sorted.
struct Entry
{
    qint64 ts = 0;
    // Within one ts: slices first (the longer, the outer, first), then
    // instants, flow starts, flow ends and counters.
    int rank = 0;
    qint64 dur = 0;
    int order = 0;
    QString text;
};

struct Slice
{
    int lane = 0;
    qint64 ts = 0;
    qint64 dur = 0;
    qint64 at = 0;  // the event's own time, before a move
    int event = 0;  // index into the events
    QStringList warnings;
};

QString jsonArray(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString jsonString(const QString &text)
{
    // JsonLine's escaping, without its braces.
    const QString object = JsonLine().add("s", text).text();
    return object.mid(5, object.size() - 6);
}

QString sliceName(const NotifyTrafficEvent &event)
{
    const TrafficKind *kind = TrafficKind::find(event.kind);
    QString name = TrafficLine::kindName(event.kind);
    if (!TimelineLanes::isCall(event.kind) && !event.pluginName.isNull())
        name += QLatin1Char(' ') + event.pluginName;
    if (!kind || kind->hasEvent())
        name += QLatin1Char(' ') + QString::number(event.eventId);
    return name;
}

QString warningText(const NotifyTrafficEvent &event)
{
    if (event.kind == NotifyTrafficEvent::Loop)
        return QStringLiteral("loop at depth %1: %2").arg(event.result).arg(event.reason);
    const QString call = QStringLiteral("%1's OnNotify (%2 of event %3)")
                             .arg(event.pluginName, TrafficLine::deliveryName(event.delivery))
                             .arg(event.eventId);
    if (event.outcome == NotifyTrafficEvent::Running)
        return QStringLiteral("watchdog: %1 has run for %2 ms").arg(call).arg(event.elapsedMs);
    return QStringLiteral("watchdog: %1 returned after %2 ms").arg(call).arg(event.elapsedMs);
}

JsonLine common(const char *phase, const QString &name, const char *category, qint64 ts, int lane)
{
    JsonLine json;
    json.add("ph", QLatin1String(phase))
        .add("name", name)
        .add("cat", QLatin1String(category))
        .add("ts", ts)
        .add("pid", kPid)
        .add("tid", lane + 1);
    return json;
}

QString sliceArgs(const NotifyTrafficEvent &event, const Slice &slice)
{
    JsonLine args;
    if (!event.pluginName.isNull())
        args.add("plugin", event.pluginName);
    args.add("event", event.eventId)
        .add("p1", event.param1)
        .add("p2", event.param2)
        .add("result", event.result)
        .add("outcome", TrafficLine::outcomeName(event.outcome));
    if (event.queuedUs >= 0)
        args.add("queued_us", event.queuedUs);
    if (event.handlerUs >= 0)
        args.add("handler_us", event.handlerUs);
    if (!event.reason.isEmpty())
        args.add("reason", event.reason);
    args.add("id", event.id).add("cause", event.cause);
    if (event.producerThread != 0)
        args.add("thread", qint64(event.producerThread));
    if (!slice.warnings.isEmpty()) {
        QStringList texts;
        for (const QString &text : slice.warnings)
            texts.append(jsonString(text));
        args.addJson("warnings", jsonArray(texts));
    }
    return args.text();
}

QString metadata(const char *name, int lane, const char *key, const QString &value)
{
    return JsonLine()
        .add("ph", QStringLiteral("M"))
        .add("name", QLatin1String(name))
        .add("pid", kPid)
        .add("tid", lane + 1)
        .addJson("args", JsonLine().add(key, value).text())
        .text();
}

QString sortIndex(int lane)
{
    return JsonLine()
        .add("ph", QStringLiteral("M"))
        .add("name", QStringLiteral("thread_sort_index"))
        .add("pid", kPid)
        .add("tid", lane + 1)
        .addJson("args", JsonLine().add("sort_index", lane).text())
        .text();
}

// What waits in each queue, from the events: accepted minus delivered. A
// broadcast or a push counts once, at its first delivery.
class QueueDepths
{
public:
    // True when a depth changed.
    bool note(const NotifyTrafficEvent &event)
    {
        switch (event.kind) {
        case NotifyTrafficEvent::Post:
            return accept(event, &m_posts, nullptr);
        case NotifyTrafficEvent::Broadcast:
            return accept(event, &m_broadcasts, &m_pendingBroadcasts);
        case NotifyTrafficEvent::Push:
            return accept(event, &m_pushes, &m_pendingPushes);
        case NotifyTrafficEvent::DeliverPost:
            return take(&m_posts);
        case NotifyTrafficEvent::DeliverBroadcast:
            return m_pendingBroadcasts.remove(event.cause) && take(&m_broadcasts);
        case NotifyTrafficEvent::DeliverPush:
            return m_pendingPushes.remove(event.cause) && take(&m_pushes);
        default:
            return false;
        }
    }

    QString args() const
    {
        return JsonLine()
            .add("post", m_posts)
            .add("broadcast", m_broadcasts)
            .add("push", m_pushes)
            .text();
    }

private:
    static bool accept(const NotifyTrafficEvent &event, qint64 *depth, QSet<qint64> *pending)
    {
        if (event.outcome != NotifyTrafficEvent::Done || event.result == 0)
            return false;
        ++*depth;
        if (pending)
            pending->insert(event.id);
        return true;
    }
    // What was accepted before the first event kept is not known: never
    // below 0.
    static bool take(qint64 *depth)
    {
        if (*depth == 0)
            return false;
        --*depth;
        return true;
    }

    qint64 m_posts = 0;
    qint64 m_broadcasts = 0;
    qint64 m_pushes = 0;
    QSet<qint64> m_pendingBroadcasts;
    QSet<qint64> m_pendingPushes;
};

} // namespace

TimelineTrace::TimelineTrace(int bound)
    : m_bound(qMax(1, bound))
{
}

void TimelineTrace::add(const NotifyTrafficEvent &event)
{
    if (!TrafficKind::find(event.kind))
        return;
    m_events.push_back(event);
    if (int(m_events.size()) > m_bound) {
        m_events.pop_front();
        ++m_leftOut;
    }
}

void TimelineTrace::clear()
{
    m_events.clear();
    m_leftOut = 0;
    m_lost = 0;
}

QByteArray TimelineTrace::document() const
{
    const int count = int(m_events.size());
    // A capture without the monotonic clock is placed by its wall clock,
    // moved onto the clock of the events that have both.
    qint64 wallOffset = 0;
    for (const NotifyTrafficEvent &event : m_events) {
        if (event.timeUs != 0) {
            wallOffset = event.timeMs * 1000 - event.timeUs;
            break;
        }
    }
    std::vector<qint64> times(static_cast<size_t>(count));
    std::vector<int> byTime(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const NotifyTrafficEvent &event = m_events[size_t(i)];
        times[size_t(i)] = event.timeUs != 0 ? event.timeUs : event.timeMs * 1000 - wallOffset;
        byTime[size_t(i)] = i;
    }
    std::stable_sort(byTime.begin(), byTime.end(),
                     [&](int a, int b) { return times[size_t(a)] < times[size_t(b)]; });
    const qint64 origin = count ? times[size_t(byTime.front())] : 0;

    TimelineLanes lanes;
    std::vector<Slice> slices;
    QHash<qint64, int> sliceOfId;
    QHash<int, qint64> tickEnd;  // per lane: where the last tick ended
    std::vector<Entry> entries;
    int order = 0;
    const auto push = [&](qint64 ts, int rank, qint64 dur, const QString &text) {
        entries.push_back(Entry{ts, rank, dur, order++, text});
    };

    // Slices first, so that instants and flows find them.
    for (const int i : byTime) {
        const NotifyTrafficEvent &event = m_events[size_t(i)];
        if (!TimelineLanes::isCall(event.kind) && !TimelineLanes::isOperation(event.kind))
            continue;
        Slice slice;
        slice.lane = lanes.laneOf(event);
        slice.at = times[size_t(i)] - origin;
        slice.ts = slice.at;
        slice.event = i;
        const bool ran = TimelineLanes::isCall(event.kind) && event.handlerUs >= 0;
        slice.dur = ran ? event.handlerUs : 1;
        if (!ran) {
            // Ticks on one lane one after another, so that none overlaps.
            const auto end = tickEnd.constFind(slice.lane);
            if (end != tickEnd.constEnd() && *end > slice.ts)
                slice.ts = *end;
            tickEnd.insert(slice.lane, slice.ts + 1);
        }
        if (event.id != 0)
            sliceOfId.insert(event.id, int(slices.size()));
        slices.push_back(slice);
    }

    // Warnings and loops: instants in their call, and in its args.
    for (const int i : byTime) {
        const NotifyTrafficEvent &event = m_events[size_t(i)];
        if (event.kind != NotifyTrafficEvent::Slow && event.kind != NotifyTrafficEvent::Loop)
            continue;
        const QString text = warningText(event);
        const auto found = sliceOfId.constFind(event.cause);
        int lane;
        qint64 ts;
        if (found != sliceOfId.constEnd()) {
            Slice &slice = slices[size_t(*found)];
            slice.warnings.append(text);
            lane = slice.lane;
            const qint64 into = event.kind == NotifyTrafficEvent::Slow ? event.elapsedMs * 1000 : 0;
            ts = slice.ts + qBound<qint64>(0, into, slice.dur);
        } else {
            lane = lanes.laneOf(event);
            ts = times[size_t(i)] - origin;
        }
        JsonLine json = common("i", text, "warning", ts, lane);
        json.add("s", QStringLiteral("t")).addJson("args", JsonLine().add("text", text).text());
        push(ts, 1, 0, json.text());
    }

    qint64 causesNotDrawn = 0;
    for (const Slice &slice : slices) {
        const NotifyTrafficEvent &event = m_events[size_t(slice.event)];
        JsonLine json = common("X", sliceName(event),
                               TimelineLanes::isCall(event.kind) ? "call" : "operation", slice.ts,
                               slice.lane);
        json.add("dur", slice.dur).addJson("args", sliceArgs(event, slice));
        push(slice.ts, 0, slice.dur, json.text());
        if (event.cause == 0)
            continue;
        const auto cause = sliceOfId.constFind(event.cause);
        if (cause == sliceOfId.constEnd()) {
            ++causesNotDrawn;
            continue;
        }
        const Slice &from = slices[size_t(*cause)];
        // Where the effect was made, inside its cause (not on its last
        // microsecond, which the next slice may begin on).
        const qint64 start = qBound(from.ts, slice.at, from.ts + qMax<qint64>(0, from.dur - 1));
        JsonLine flowStart = common("s", QStringLiteral("cause"), "cause", start, from.lane);
        flowStart.add("id", event.cause);
        push(start, 2, 0, flowStart.text());
        JsonLine flowEnd = common("f", QStringLiteral("cause"), "cause", slice.ts, slice.lane);
        flowEnd.add("bp", QStringLiteral("e")).add("id", event.cause);
        push(slice.ts, 3, 0, flowEnd.text());
    }

    QueueDepths depths;
    for (const Slice &slice : slices) {
        if (!depths.note(m_events[size_t(slice.event)]))
            continue;
        JsonLine json = common("C", QStringLiteral("queued"), "queue", slice.ts, 0);
        json.addJson("args", depths.args());
        push(slice.ts, 4, 0, json.text());
    }

    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.ts != b.ts)
            return a.ts < b.ts;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.dur != b.dur)
            return a.dur > b.dur;
        return a.order < b.order;
    });

    QStringList lines;
    lines.append(metadata("process_name", 0, "name", m_application));
    for (int lane = 0; lane < lanes.lanes().size(); ++lane) {
        lines.append(metadata("thread_name", lane, "name", TimelineLanes::title(lanes.lanes().at(lane))));
        lines.append(sortIndex(lane));
    }
    for (const Entry &entry : entries)
        lines.append(entry.text);

    JsonLine other;
    other.add("application", m_application)
        .add("events", qint64(count))
        .add("bound", m_bound)
        .add("left_out", m_leftOut)
        .add("lost_by_source", m_lost)
        .add("causes_not_drawn", causesNotDrawn)
        .add("origin_us", origin);
    if (!m_note.isEmpty())
        other.add("note", m_note);
    QString text = QStringLiteral("{\"traceEvents\":[\n");
    text += lines.join(QStringLiteral(",\n"));
    text += QStringLiteral("\n],\"displayTimeUnit\":\"ms\",\"otherData\":");
    text += other.text();
    text += QStringLiteral("}\n");
    return text.toUtf8();
}

bool TimelineTrace::write(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(document());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
