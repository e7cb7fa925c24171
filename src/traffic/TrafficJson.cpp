#include "TrafficJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

#include "JsonLine.h"
#include "TrafficKind.h"
#include "TrafficLine.h"

namespace {

// Reads the fields of one object, the first problem kept.
class Fields
{
public:
    explicit Fields(const QJsonObject &object)
        : m_object(object)
    {
    }

    QString error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }

    // The value under the first of the keys present; undefined for none.
    QJsonValue value(std::initializer_list<const char *> keys) const
    {
        for (const char *key : keys) {
            const QJsonValue found = m_object.value(QLatin1String(key));
            if (!found.isUndefined())
                return found;
        }
        return QJsonValue(QJsonValue::Undefined);
    }

    // A string, or null (a null QString) where null is allowed.
    QString text(std::initializer_list<const char *> keys, bool nullAllowed)
    {
        const QJsonValue found = value(keys);
        if (found.isString())
            return found.toString();
        if (!(found.isUndefined() || (nullAllowed && found.isNull())))
            fail(keys, "not a string");
        return QString();
    }

    qint64 integer(std::initializer_list<const char *> keys, qint64 min, qint64 max, qint64 absent)
    {
        const QJsonValue found = value(keys);
        if (found.isUndefined() || found.isNull())
            return absent;
        const double number = found.toDouble();
        // Doubles hold integers exactly up to 2^53, which covers every
        // wall clock and wait there is.
        if (!found.isDouble() || std::floor(number) != number || number < double(min)
            || number > double(max)) {
            fail(keys, "not an integer in range");
            return absent;
        }
        return qint64(number);
    }

    void fail(std::initializer_list<const char *> keys, const char *what)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("\"%1\": %2").arg(QLatin1String(*keys.begin()), QLatin1String(what));
    }

private:
    const QJsonObject &m_object;
    QString m_error;
};

bool outcomeOf(const QString &name, NotifyTrafficEvent::Outcome *outcome)
{
    for (int value = NotifyTrafficEvent::Done; value <= NotifyTrafficEvent::Running; ++value) {
        if (TrafficLine::outcomeName(NotifyTrafficEvent::Outcome(value)) == name) {
            *outcome = NotifyTrafficEvent::Outcome(value);
            return true;
        }
    }
    return false;
}

bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what;
    return false;
}

} // namespace

QString TrafficJson::format(const NotifyTrafficEvent &event, const QString &source)
{
    JsonLine json;
    json.add("type", QStringLiteral("traffic"))
        .add("kind", TrafficLine::kindName(event.kind))
        .add("outcome", TrafficLine::outcomeName(event.outcome));
    if (event.pluginName.isNull())
        json.addNull("plugin");
    else
        json.add("plugin", event.pluginName);
    json.add("event", event.eventId).add("p1", event.param1).add("p2", event.param2).add("result", event.result);
    if (event.queuedUs < 0)
        json.addNull("queued_us");
    else
        json.add("queued_us", event.queuedUs);
    if (event.reason.isEmpty())
        json.addNull("reason");
    else
        json.add("reason", event.reason);
    // Only a slow call has these: every other event keeps the shape it had.
    if (event.kind == NotifyTrafficEvent::Slow) {
        json.add("delivery", TrafficLine::deliveryName(event.delivery))
            .add("elapsed_ms", event.elapsedMs);
    }
    json.add("id", event.id).add("cause", event.cause);
    // A poster's operations only: every other event keeps the shape it had.
    if (event.producerThread != 0)
        json.add("thread", qint64(event.producerThread));
    json.add("time", event.timeMs);
    json.add("time_us", event.timeUs);
    if (event.handlerUs < 0)
        json.addNull("handler_us");
    else
        json.add("handler_us", event.handlerUs);
    if (!source.isEmpty())
        json.add("source", source);
    return json.text();
}

bool TrafficJson::parse(const QByteArray &line, NotifyTrafficEvent *event, QString *source,
                        QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, parseError.errorString());
    if (!document.isObject())
        return fail(error, QStringLiteral("not a JSON object"));
    return parse(document.object(), event, source, error);
}

bool TrafficJson::parse(const QJsonObject &object, NotifyTrafficEvent *event, QString *source,
                        QString *error)
{
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isUndefined() && type != QJsonValue(QStringLiteral("traffic")))
        return fail(error, QStringLiteral("not a traffic event"));

    Fields fields(object);
    NotifyTrafficEvent parsed;
    // The monitor spelt kinds for reading: "deliver post".
    const QString kindName = fields.text({"kind"}, false).replace(QLatin1Char(' '), QLatin1Char('-'));
    const TrafficKind *kind = TrafficKind::find(kindName);
    if (!kind)
        return fail(error, QStringLiteral("\"kind\": not a kind of traffic event"));
    parsed.kind = kind->kind;
    if (!outcomeOf(fields.text({"outcome"}, false), &parsed.outcome))
        return fail(error, QStringLiteral("\"outcome\": not an outcome"));

    const qint64 intMin = std::numeric_limits<int>::min();
    const qint64 intMax = std::numeric_limits<int>::max();
    const qint64 longMin = -(qint64(1) << 53);
    const qint64 longMax = qint64(1) << 53;
    parsed.pluginName = fields.text({"plugin"}, true);
    parsed.eventId = int(fields.integer({"event", "eventId"}, intMin, intMax, 0));
    parsed.param1 = int(fields.integer({"p1", "param1"}, intMin, intMax, 0));
    parsed.param2 = int(fields.integer({"p2", "param2"}, intMin, intMax, 0));
    parsed.result = int(fields.integer({"result"}, intMin, intMax, 0));
    parsed.queuedUs = fields.integer({"queued_us", "queuedUs"}, 0, longMax, -1);
    parsed.reason = fields.text({"reason"}, true);
    // Absent from what was written before events had ids: 0, not known.
    parsed.id = fields.integer({"id"}, 0, longMax, 0);
    parsed.cause = fields.integer({"cause"}, 0, longMax, 0);
    parsed.producerThread = quint64(fields.integer({"thread"}, 0, longMax, 0));
    // Before, "time" was local text and "timeMs" the number.
    parsed.timeMs = fields.integer({"timeMs", "time"}, longMin, longMax, 0);
    // Absent from what was written before the traffic was timed.
    parsed.timeUs = fields.integer({"time_us"}, longMin, longMax, 0);
    parsed.handlerUs = fields.integer({"handler_us"}, 0, longMax, -1);
    const QString parsedSource = fields.text({"source"}, true);
    if (!fields.ok())
        return fail(error, fields.error());
    // A slow call's, absent from every other event.
    const QJsonValue delivery = object.value(QLatin1String("delivery"));
    if (!delivery.isUndefined() && !TrafficLine::deliveryOf(delivery.toString(), &parsed.delivery))
        return fail(error, QStringLiteral("\"delivery\": not a kind of delivery"));
    parsed.elapsedMs = fields.integer({"elapsed_ms"}, 0, longMax, -1);
    if (!fields.ok())
        return fail(error, fields.error());
    *event = parsed;
    if (source)
        *source = parsedSource;
    return true;
}
