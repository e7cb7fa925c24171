#include "AgentRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace {

struct OperationInfo
{
    const char *name;
    AgentRequest::Operation operation;
    bool needsPlugin;
    bool hasParams;
};

const OperationInfo kOperations[] = {
    {"send", AgentRequest::Send, true, true},
    {"post", AgentRequest::Post, true, true},
    {"broadcast", AgentRequest::Broadcast, false, true},
    {"push", AgentRequest::Push, false, true},
    {"subscribe", AgentRequest::Subscribe, true, false},
    {"unsubscribe", AgentRequest::UnSubscribe, true, false},
};

bool fail(QString *error, const QString &text)
{
    *error = text;
    return false;
}

// A JSON number that is an integer within [min, max].
bool readInteger(const QJsonObject &object, const char *key, double min, double max,
                 qint64 *value, QString *error)
{
    const QJsonValue field = object.value(QLatin1String(key));
    const double number = field.toDouble();
    if (!field.isDouble() || std::floor(number) != number || number < min || number > max)
        return fail(error, QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
    *value = qint64(number);
    return true;
}

bool readInt(const QJsonObject &object, const char *key, int *value, QString *error)
{
    qint64 wide = 0;
    if (!readInteger(object, key, std::numeric_limits<int>::min(),
                     std::numeric_limits<int>::max(), &wide, error))
        return false;
    *value = int(wide);
    return true;
}

const OperationInfo *findOperation(const QString &name)
{
    for (const OperationInfo &info : kOperations) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

bool parseCommand(const QJsonObject &object, AgentRequest *request, QString *error)
{
    const OperationInfo *info = findOperation(object.value(QLatin1String("op")).toString());
    if (!info)
        return fail(error, QStringLiteral("unknown \"op\""));
    request->operation = info->operation;
    if (info->needsPlugin) {
        const QJsonValue plugin = object.value(QLatin1String("plugin"));
        if (!plugin.isString())
            return fail(error, QStringLiteral("\"plugin\" must be a string"));
        request->pluginName = plugin.toString();
    }
    if (!readInt(object, "event", &request->eventId, error))
        return false;
    if (!info->hasParams)
        return true;
    return readInt(object, "p1", &request->param1, error)
        && readInt(object, "p2", &request->param2, error);
}

bool parseDiagnostics(const QJsonObject &object, AgentRequest *request, QString *error)
{
    const QJsonValue statistics = object.value(QLatin1String("statistics"));
    if (!statistics.isUndefined() && !statistics.isBool())
        return fail(error, QStringLiteral("\"statistics\" must be true or false"));
    request->statistics = statistics.toBool(false);
    if (!object.contains(QLatin1String("watchdog_ms")))
        return true;
    qint64 watchdogMs = 0;
    if (!readInteger(object, "watchdog_ms", 0, AgentRequest::MaxWatchdogMs, &watchdogMs, error))
        return fail(error, QStringLiteral("\"watchdog_ms\" must be an integer from 0 to %1")
                               .arg(AgentRequest::MaxWatchdogMs));
    request->watchdogMs = int(watchdogMs);
    return true;
}

} // namespace

bool AgentRequest::parse(const QByteArray &line, AgentRequest *request, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(error, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    AgentRequest parsed;
    // 2^53: the largest integer a JSON reader keeps exactly.
    if (object.contains(QLatin1String("id"))
        && !readInteger(object, "id", 0, 9007199254740992.0, &parsed.id, error))
        return false;
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("snapshot")) {
        parsed.type = Snapshot;
    } else if (type == QLatin1String("command")) {
        parsed.type = Command;
        if (!parseCommand(object, &parsed, error))
            return false;
    } else if (type == QLatin1String("diagnostics")) {
        parsed.type = Diagnostics;
        if (!parseDiagnostics(object, &parsed, error))
            return false;
    } else {
        return fail(error, QStringLiteral("unknown \"type\""));
    }
    *request = parsed;
    return true;
}

QString AgentRequest::operationName(Operation operation)
{
    for (const OperationInfo &info : kOperations) {
        if (info.operation == operation)
            return QLatin1String(info.name);
    }
    return QString();
}

JsonLine AgentRequest::answer(const char *type, qint64 id)
{
    JsonLine json;
    json.add("type", QLatin1String(type));
    if (id >= 0)
        json.add("id", id);
    return json;
}
