#ifndef PERCENTILEFIELDS_H
#define PERCENTILEFIELDS_H

#include <QString>

class JsonLine;
class QJsonObject;
struct NotifyDeliveryPercentiles;

// A statistics row's percentiles as the tools write them beside the row's
// counts: the handler's as p50_us, p95_us and p99_us, a queued record's
// wait as queue_p50_us, queue_p95_us and queue_p99_us.
namespace PercentileFields {

// " p50_us=N p95_us=N p99_us=N", then the wait's three where one was
// measured.
QString text(const NotifyDeliveryPercentiles &percentiles);
// The same keys, each null where nothing was measured.
void addJson(JsonLine &json, const NotifyDeliveryPercentiles &percentiles);
// Reads back what addJson wrote into percentiles' six values; a key that is
// null or missing (an older agent) reads as -1, nothing measured.
void readJson(const QJsonObject &json, NotifyDeliveryPercentiles *percentiles);

} // namespace PercentileFields

#endif // PERCENTILEFIELDS_H
