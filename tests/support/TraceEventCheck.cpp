#include "TraceEventCheck.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>

#include <cmath>

namespace {

bool isInteger(const QJsonValue &value)
{
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

struct Span
{
    double ts;
    double end;
};

using Lane = QPair<qint64, qint64>;

class Checker
{
public:
    QStringList problems;

    void fail(int index, const QString &what)
    {
        // The first few tell enough.
        if (problems.size() < 20)
            problems.append(QStringLiteral("event %1: %2").arg(index).arg(what));
    }

    void check(const QList<QJsonObject> &events)
    {
        for (int i = 0; i < events.size(); ++i)
            checkFields(i, events.at(i));
        for (int i = 0; i < events.size(); ++i)
            checkPlace(i, events.at(i));
        for (auto it = m_used.cbegin(); it != m_used.cend(); ++it) {
            if (!m_named.contains(*it))
                problems.append(QStringLiteral("lane %1/%2 has no thread_name").arg(it->first).arg(it->second));
        }
    }

private:
    void checkFields(int i, const QJsonObject &event)
    {
        const QString phase = event.value(QLatin1String("ph")).toString();
        static const QSet<QString> phases{QStringLiteral("X"), QStringLiteral("M"), QStringLiteral("s"),
                                          QStringLiteral("f"), QStringLiteral("C"), QStringLiteral("i")};
        if (!phases.contains(phase))
            return fail(i, QStringLiteral("unknown or missing ph"));
        if (!event.value(QLatin1String("name")).isString())
            return fail(i, QStringLiteral("no name"));
        if (!isInteger(event.value(QLatin1String("pid"))) || !isInteger(event.value(QLatin1String("tid"))))
            return fail(i, QStringLiteral("pid or tid not an integer"));
        const Lane lane(qint64(event.value(QLatin1String("pid")).toDouble()),
                        qint64(event.value(QLatin1String("tid")).toDouble()));
        if (phase == QLatin1String("M")) {
            const QString name = event.value(QLatin1String("name")).toString();
            const QJsonObject args = event.value(QLatin1String("args")).toObject();
            if (name == QLatin1String("thread_name") || name == QLatin1String("process_name")) {
                if (!args.value(QLatin1String("name")).isString())
                    return fail(i, QStringLiteral("a name without args.name"));
                if (name == QLatin1String("thread_name"))
                    m_named.insert(lane);
            } else if (name != QLatin1String("thread_sort_index")) {
                return fail(i, QStringLiteral("unknown metadata"));
            }
            return;
        }
        m_used.insert(lane);
        if (!event.value(QLatin1String("ts")).isDouble() || event.value(QLatin1String("ts")).toDouble() < 0)
            return fail(i, QStringLiteral("no ts"));
        if (!event.value(QLatin1String("cat")).isString())
            return fail(i, QStringLiteral("no cat"));
        const double ts = event.value(QLatin1String("ts")).toDouble();
        if (phase == QLatin1String("X")) {
            const QJsonValue dur = event.value(QLatin1String("dur"));
            if (!dur.isDouble() || dur.toDouble() < 0)
                return fail(i, QStringLiteral("dur missing or negative"));
            if (!event.value(QLatin1String("args")).isObject())
                return fail(i, QStringLiteral("a slice without args"));
            m_slices[lane].append(Span{ts, ts + dur.toDouble()});
        } else if (phase == QLatin1String("s") || phase == QLatin1String("f")) {
            if (!isInteger(event.value(QLatin1String("id"))))
                return fail(i, QStringLiteral("a flow without an integer id"));
            if (event.value(QLatin1String("cat")) != QJsonValue(QStringLiteral("cause"))
                || event.value(QLatin1String("name")) != QJsonValue(QStringLiteral("cause")))
                return fail(i, QStringLiteral("a flow not of the one style"));
            if (phase == QLatin1String("f") && event.value(QLatin1String("bp")) != QJsonValue(QStringLiteral("e")))
                return fail(i, QStringLiteral("a flow end not bound to its enclosing slice"));
        } else if (phase == QLatin1String("C")) {
            const QJsonObject args = event.value(QLatin1String("args")).toObject();
            if (args.isEmpty())
                return fail(i, QStringLiteral("a counter without values"));
            for (auto it = args.begin(); it != args.end(); ++it) {
                if (!it.value().isDouble())
                    return fail(i, QStringLiteral("a counter value not a number"));
            }
        } else if (phase == QLatin1String("i")) {
            if (event.value(QLatin1String("s")) != QJsonValue(QStringLiteral("t")))
                return fail(i, QStringLiteral("an instant not of its thread"));
        }
        const auto last = m_lastTs.constFind(lane);
        if (last != m_lastTs.constEnd() && *last > ts)
            return fail(i, QStringLiteral("ts goes back on its lane"));
        m_lastTs.insert(lane, ts);
    }

    void checkPlace(int i, const QJsonObject &event)
    {
        const QString phase = event.value(QLatin1String("ph")).toString();
        if (phase != QLatin1String("s") && phase != QLatin1String("f"))
            return;
        const Lane lane(qint64(event.value(QLatin1String("pid")).toDouble()),
                        qint64(event.value(QLatin1String("tid")).toDouble()));
        const double ts = event.value(QLatin1String("ts")).toDouble();
        bool inside = false;
        for (const Span &span : m_slices.value(lane)) {
            if (span.ts <= ts && ts <= span.end) {
                inside = true;
                break;
            }
        }
        if (!inside)
            return fail(i, QStringLiteral("a flow outside every slice of its lane"));
        const qint64 id = qint64(event.value(QLatin1String("id")).toDouble());
        if (phase == QLatin1String("s")) {
            m_started.insert(id, ts);
            return;
        }
        if (!m_started.contains(id) || m_started.value(id) > ts)
            fail(i, QStringLiteral("a flow end before any start of its id"));
    }

    QSet<Lane> m_named;
    QSet<Lane> m_used;
    QHash<Lane, QList<Span>> m_slices;
    QHash<Lane, double> m_lastTs;
    QHash<qint64, double> m_started;
};

} // namespace

QList<QJsonObject> TraceEventCheck::events(const QByteArray &document)
{
    QList<QJsonObject> all;
    const QJsonArray array = QJsonDocument::fromJson(document).object().value(QLatin1String("traceEvents")).toArray();
    for (const QJsonValue &value : array)
        all.append(value.toObject());
    return all;
}

QStringList TraceEventCheck::problems(const QByteArray &document)
{
    if (QString::fromUtf8(document).toUtf8() != document)
        return {QStringLiteral("not valid UTF-8")};
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError)
        return {QStringLiteral("not JSON: ") + error.errorString()};
    if (!json.isObject())
        return {QStringLiteral("not the object form")};
    const QJsonObject root = json.object();
    if (!root.value(QLatin1String("traceEvents")).isArray())
        return {QStringLiteral("no traceEvents array")};
    const QString unit = root.value(QLatin1String("displayTimeUnit")).toString();
    if (unit != QLatin1String("ms") && unit != QLatin1String("ns"))
        return {QStringLiteral("displayTimeUnit is neither ms nor ns")};
    QList<QJsonObject> all;
    const QJsonArray array = root.value(QLatin1String("traceEvents")).toArray();
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return {QStringLiteral("an event that is not an object")};
        all.append(value.toObject());
    }
    Checker checker;
    checker.check(all);
    return checker.problems;
}
