#include "AgentCommand.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace NotifyHost {

QByteArray AgentCommand::request(const ScenarioCommand &command, qint64 id)
{
    const TrafficKind *operation = ScenarioCommand::operation(command.kind);
    if (!operation || command.kind == ScenarioCommand::Stop || command.kind == ScenarioCommand::Destroy)
        return QByteArray();
    QJsonObject request{{QStringLiteral("type"), QStringLiteral("command")},
                        {QStringLiteral("op"), QLatin1String(operation->name)},
                        {QStringLiteral("event"), command.eventId},
                        {QStringLiteral("id"), id}};
    if (operation->takesPlugin)
        request.insert(QStringLiteral("plugin"), command.pluginName);
    if (operation->hasParams()) {
        request.insert(QStringLiteral("p1"), command.param1);
        request.insert(QStringLiteral("p2"), command.param2);
    }
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QString AgentCommand::notRunText(const ScenarioCommand &command)
{
    return QStringLiteral("%1 did not run: an attached host runs send, post, broadcast, push, "
                          "subscribe and unsubscribe only").arg(command.text);
}

QString AgentCommand::resultText(const QJsonObject &answer)
{
    const QJsonValue result = answer.value(QLatin1String("result"));
    if (result.isBool())
        return result.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (result.isDouble())
        return QString::number(result.toInt());
    return answer.value(QLatin1String("error")).toString();
}

} // namespace NotifyHost
