#ifndef NOTIFYHOST_STATISTICSLINE_H
#define NOTIFYHOST_STATISTICSLINE_H

#include <QString>

struct NotifyDeliveryPercentiles;
struct NotifyDeliveryStats;

namespace NotifyHost {

// One row of the delivery statistics as a tool prints it.
namespace StatisticsLine {

// "  PLUGIN KIND EVENT deliveries=N refused=N threw=N total_us=N max_us=N
// p50_us=N p95_us=N p99_us=N" and, for a queued record, the wait's
// queue_p50_us=N queue_p95_us=N queue_p99_us=N; the name quoted and escaped
// as the scenario language shows names.
QString text(const NotifyDeliveryStats &row, const NotifyDeliveryPercentiles &percentiles);
// {"type":"stats","plugin":...,"kind":...,"event":N,"deliveries":N,...,
//  "p50_us":N,...,"queue_p99_us":N}
QString json(const NotifyDeliveryStats &row, const NotifyDeliveryPercentiles &percentiles);

} // namespace StatisticsLine
} // namespace NotifyHost

#endif // NOTIFYHOST_STATISTICSLINE_H
