#include "StatisticsLine.h"

#include "INotifyStatistics.h"
#include "JsonLine.h"
#include "PercentileFields.h"
#include "TextEscape.h"
#include "TrafficLine.h"

namespace NotifyHost {
namespace StatisticsLine {

QString text(const NotifyDeliveryStats &row, const NotifyDeliveryPercentiles &percentiles)
{
    // The name is not run through arg(): a "%1" in it would take a value.
    return QLatin1String("  ") + TextEscape::echoedName(row.pluginName) + QLatin1Char(' ')
           + TrafficLine::deliveryName(row.kind)
           + QStringLiteral(" %1 deliveries=%2 refused=%3 threw=%4 total_us=%5 max_us=%6")
                 .arg(row.eventId)
                 .arg(row.deliveries)
                 .arg(row.refused)
                 .arg(row.threw)
                 .arg(row.totalUs)
                 .arg(row.maxUs)
           + PercentileFields::text(percentiles);
}

QString json(const NotifyDeliveryStats &row, const NotifyDeliveryPercentiles &percentiles)
{
    JsonLine json;
    json
        .add("type", QStringLiteral("stats"))
        .add("plugin", row.pluginName)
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

} // namespace StatisticsLine
} // namespace NotifyHost
