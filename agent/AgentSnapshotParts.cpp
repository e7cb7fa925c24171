#include "AgentSnapshotParts.h"

namespace {

QString typeOf(const QJsonObject &object)
{
    return object.value(QLatin1String("type")).toString();
}

bool hasMore(const QJsonObject &object)
{
    return object.value(QLatin1String(AgentSnapshotParts::MoreKey)).toBool();
}

} // namespace

bool AgentSnapshotParts::take(const QJsonObject &line, QJsonObject *snapshot)
{
    const QString type = typeOf(line);
    if (type == QLatin1String("snapshot")) {
        m_head = line;
        m_head.remove(QLatin1String(MoreKey));
        m_subscriptions = line.value(QLatin1String("subscriptions")).toArray();
        m_deliveries = line.value(QLatin1String("statistics"))
                           .toObject()
                           .value(QLatin1String("deliveries"))
                           .toArray();
        m_open = true;
    } else if (type == QLatin1String(PartType) && m_open) {
        add(line);
    } else {
        return false;
    }
    if (hasMore(line))
        return false;
    *snapshot = finish();
    return true;
}

void AgentSnapshotParts::reset()
{
    m_open = false;
    m_head = QJsonObject();
    m_subscriptions = QJsonArray();
    m_deliveries = QJsonArray();
}

void AgentSnapshotParts::add(const QJsonObject &part)
{
    const QJsonArray subscriptions = part.value(QLatin1String("subscriptions")).toArray();
    for (const QJsonValue &value : subscriptions)
        m_subscriptions.append(value);
    const QJsonArray deliveries = part.value(QLatin1String("deliveries")).toArray();
    for (const QJsonValue &value : deliveries)
        m_deliveries.append(value);
}

QJsonObject AgentSnapshotParts::finish()
{
    QJsonObject snapshot = m_head;
    // A snapshot without a service has null here, and keeps it.
    if (snapshot.value(QLatin1String("subscriptions")).isArray())
        snapshot.insert(QLatin1String("subscriptions"), m_subscriptions);
    if (snapshot.value(QLatin1String("statistics")).isObject()) {
        QJsonObject statistics = snapshot.value(QLatin1String("statistics")).toObject();
        statistics.insert(QLatin1String("deliveries"), m_deliveries);
        snapshot.insert(QLatin1String("statistics"), statistics);
    }
    reset();
    return snapshot;
}
