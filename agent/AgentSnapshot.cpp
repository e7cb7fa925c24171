#include "AgentSnapshot.h"

#include "AgentRequest.h"
#include "AgentSnapshotParts.h"
#include "JsonLine.h"
#include "PercentileFields.h"
#include "TrafficLine.h"

namespace {

QString subscriptionJson(const NotifySubscription &subscription)
{
    JsonLine json;
    AgentSnapshot::addName(json, "plugin", subscription.pluginName).add("event", subscription.eventId);
    return json.text();
}

// As notify-host --stats --json writes a row, but for its type.
QString deliveryJson(const NotifyDeliveryStats &row, const NotifyDeliveryPercentiles &percentiles)
{
    JsonLine json;
    AgentSnapshot::addName(json, "plugin", row.pluginName)
        .add("kind", TrafficLine::deliveryName(row.kind))
        .add("event", row.eventId)
        .add("deliveries", row.deliveries)
        .add("refused", row.refused)
        .add("threw", row.threw)
        .add("total_us", row.totalUs)
        .add("max_us", row.maxUs)
        .add("last_us", row.lastUs);
    PercentileFields::addJson(json, percentiles);
    return json.text();
}

QString queueJson(const NotifyQueueState &state)
{
    return JsonLine()
        .add("posts", state.posts)
        .add("broadcasts", state.broadcasts)
        .add("pushes", state.pushes)
        .add("worker_running", state.workerRunning)
        .add("run_scheduled", state.runScheduled)
        .text();
}

QString closed(const QString &items)
{
    return QLatin1Char('[') + items + QLatin1Char(']');
}

void appendItem(QString *items, const QString &item)
{
    if (!items->isEmpty())
        items->append(QLatin1Char(','));
    items->append(item);
}

} // namespace

JsonLine &AgentSnapshot::addName(JsonLine &json, const char *key, const QString &name)
{
    return name.isNull() ? json.addNull(key) : json.add(key, name);
}

AgentSnapshot::AgentSnapshot(std::shared_ptr<const Data> data, qint64 id)
    : m_data(std::move(data))
    , m_id(id)
{
}

QByteArray AgentSnapshot::next()
{
    const QString line = m_headWritten ? part() : head();
    m_headWritten = true;
    return line.toUtf8() + '\n';
}

bool AgentSnapshot::hasEntriesLeft() const
{
    return m_subscription < m_data->subscriptions.size() || m_delivery < m_data->deliveries.size();
}

void AgentSnapshot::fill(QString *subscriptions, QString *deliveries)
{
    int size = 0;
    const QList<NotifySubscription> &allSubscriptions = m_data->subscriptions;
    while (m_subscription < allSubscriptions.size() && size < PartBytes) {
        const QString item = subscriptionJson(allSubscriptions.at(m_subscription++));
        size += int(item.size()) + 1;
        appendItem(subscriptions, item);
    }
    const QList<NotifyDeliveryStats> &allDeliveries = m_data->deliveries;
    while (m_delivery < allDeliveries.size() && size < PartBytes) {
        const QString item = deliveryJson(allDeliveries.at(m_delivery),
                                          m_data->percentiles.value(m_delivery));
        ++m_delivery;
        size += int(item.size()) + 1;
        appendItem(deliveries, item);
    }
}

QString AgentSnapshot::head()
{
    const Data &data = *m_data;
    QString subscriptions;
    QString deliveries;
    fill(&subscriptions, &deliveries);
    JsonLine json = AgentRequest::answer("snapshot", m_id);
    json.addJson("plugins", data.plugins);
    if (data.hasService)
        json.addJson("subscriptions", closed(subscriptions)).addJson("queue", queueJson(data.queue));
    else
        json.addNull("subscriptions").addNull("queue");
    if (data.hasStatistics) {
        json.addJson("statistics", JsonLine()
                                       .add("enabled", data.statisticsEnabled)
                                       .add("watchdog_ms", data.watchdogMs)
                                       .addJson("deliveries", closed(deliveries))
                                       .text());
    } else {
        json.addNull("statistics");
    }
    json.addJson("watchdog", data.watchdog);
    if (hasEntriesLeft())
        json.add(AgentSnapshotParts::MoreKey, true);
    return json.text();
}

QString AgentSnapshot::part()
{
    QString subscriptions;
    QString deliveries;
    fill(&subscriptions, &deliveries);
    JsonLine json = AgentRequest::answer(AgentSnapshotParts::PartType, m_id);
    if (!subscriptions.isEmpty())
        json.addJson("subscriptions", closed(subscriptions));
    if (!deliveries.isEmpty())
        json.addJson("deliveries", closed(deliveries));
    if (hasEntriesLeft())
        json.add(AgentSnapshotParts::MoreKey, true);
    return json.text();
}
