#include "TrafficJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

#include "JsonLine.h"
#include "TrafficLine.h"

namespace {

using Kind = NotifyTrafficEvent::Kind;
using Outcome = NotifyTrafficEvent::Outcome;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool readKind(const QJsonValue &value, Kind *kind)
{
    const QString name = value.toString();
    for (int k = NotifyTrafficEvent::Subscribe; k <= NotifyTrafficEvent::DeliverPush; ++k) {
        if (value.isString() && name == TrafficLine::kindName(Kind(k))) {
            *kind = Kind(k);
            return true;
        }
    }
    return false;
}

bool readOutcome(const QJsonValue &value, Outcome *outcome)
{
    const QString name = value.toString();
    for (int o = NotifyTrafficEvent::Done; o <= NotifyTrafficEvent::Threw; ++o) {
        if (value.isString() && name == TrafficLine::outcomeName(Outcome(o))) {
            *outcome = Outcome(o);
            return true;
        }
    }
    return false;
}

// An integer within [min, max]; JSON readers keep integers up to 2^53 exact.
bool readInteger(const QJsonObject &object, const char *key, double min, double max, qint64 *value)
{
    const QJsonValue field = object.value(QLatin1String(key));
    const double number = field.toDouble();
    if (!field.isDouble() || std::floor(number) != number || number < min || number > max)
        return false;
    *value = qint64(number);
    return true;
}

bool readInt(const QJsonObject &object, const char *key, int *value)
{
    qint64 wide = 0;
    if (!readInteger(object, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                     &wide))
        return false;
    *value = int(wide);
    return true;
}

// A string, or null for a null QString.
bool readText(const QJsonObject &object, const char *key, QString *text)
{
    const QJsonValue field = object.value(QLatin1String(key));
    if (field.isNull()) {
        *text = QString();
        return true;
    }
    if (!field.isString())
        return false;
    *text = field.toString();
    return true;
}

} // namespace

QString TrafficJson::format(const NotifyTrafficEvent &event)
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
    json.add("time", event.timeMs);
    return json.text();
}

bool TrafficJson::parse(const QByteArray &line, NotifyTrafficEvent *event, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(error, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("type")).toString() != QLatin1String("traffic"))
        return fail(error, QStringLiteral("not a traffic event"));
    NotifyTrafficEvent parsed;
    if (!readKind(object.value(QLatin1String("kind")), &parsed.kind))
        return fail(error, QStringLiteral("unknown \"kind\""));
    if (!readOutcome(object.value(QLatin1String("outcome")), &parsed.outcome))
        return fail(error, QStringLiteral("unknown \"outcome\""));
    const double maxExact = 9007199254740992.0;
    qint64 queued = -1;
    const bool queuedNull = object.value(QLatin1String("queued_us")).isNull();
    QString reason;
    if (!readText(object, "plugin", &parsed.pluginName) || !readInt(object, "event", &parsed.eventId)
        || !readInt(object, "p1", &parsed.param1) || !readInt(object, "p2", &parsed.param2)
        || !readInt(object, "result", &parsed.result)
        || !(queuedNull || readInteger(object, "queued_us", 0, maxExact, &queued))
        || !readText(object, "reason", &reason)
        || !readInteger(object, "time", -maxExact, maxExact, &parsed.timeMs))
        return fail(error, QStringLiteral("a field is missing or of the wrong type"));
    if (!object.contains(QLatin1String("queued_us")))
        return fail(error, QStringLiteral("a field is missing or of the wrong type"));
    parsed.queuedUs = queued;
    parsed.reason = reason;
    *event = parsed;
    return true;
}
