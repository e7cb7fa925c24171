#include "PercentileFields.h"

#include <QJsonObject>

#include "INotifyStatistics.h"
#include "JsonLine.h"

namespace PercentileFields {

namespace {

struct Field
{
    const char *key;
    qint64 NotifyDeliveryPercentiles::*value;
};

const Field kHandler[] = {
    {"p50_us", &NotifyDeliveryPercentiles::handlerP50Us},
    {"p95_us", &NotifyDeliveryPercentiles::handlerP95Us},
    {"p99_us", &NotifyDeliveryPercentiles::handlerP99Us},
};
const Field kQueue[] = {
    {"queue_p50_us", &NotifyDeliveryPercentiles::queueP50Us},
    {"queue_p95_us", &NotifyDeliveryPercentiles::queueP95Us},
    {"queue_p99_us", &NotifyDeliveryPercentiles::queueP99Us},
};

void appendText(QString &out, const Field &field, const NotifyDeliveryPercentiles &percentiles)
{
    out += QLatin1Char(' ') + QLatin1String(field.key) + QLatin1Char('=')
        + QString::number(percentiles.*field.value);
}

void add(JsonLine &json, const Field &field, const NotifyDeliveryPercentiles &percentiles)
{
    const qint64 value = percentiles.*field.value;
    if (value < 0)
        json.addNull(field.key);
    else
        json.add(field.key, value);
}

void read(const QJsonObject &json, const Field &field, NotifyDeliveryPercentiles *percentiles)
{
    const QJsonValue value = json.value(QLatin1String(field.key));
    percentiles->*field.value = value.isDouble() ? qint64(value.toDouble()) : -1;
}

} // namespace

QString text(const NotifyDeliveryPercentiles &percentiles)
{
    QString out;
    for (const Field &field : kHandler)
        appendText(out, field, percentiles);
    if (percentiles.queueP50Us < 0)
        return out;
    for (const Field &field : kQueue)
        appendText(out, field, percentiles);
    return out;
}

void addJson(JsonLine &json, const NotifyDeliveryPercentiles &percentiles)
{
    for (const Field &field : kHandler)
        add(json, field, percentiles);
    for (const Field &field : kQueue)
        add(json, field, percentiles);
}

void readJson(const QJsonObject &json, NotifyDeliveryPercentiles *percentiles)
{
    for (const Field &field : kHandler)
        read(json, field, percentiles);
    for (const Field &field : kQueue)
        read(json, field, percentiles);
}

} // namespace PercentileFields
