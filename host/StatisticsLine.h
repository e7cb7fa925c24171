#ifndef NOTIFYHOST_STATISTICSLINE_H
#define NOTIFYHOST_STATISTICSLINE_H

#include <QString>

struct NotifyDeliveryStats;

namespace NotifyHost {

// One row of the delivery statistics as a tool prints it.
namespace StatisticsLine {

// "  PLUGIN KIND EVENT deliveries=N refused=N threw=N total_us=N max_us=N",
// the name quoted and escaped as the scenario language shows names.
QString text(const NotifyDeliveryStats &row);
// {"type":"stats","plugin":...,"kind":...,"event":N,"deliveries":N,...}
QString json(const NotifyDeliveryStats &row);

} // namespace StatisticsLine
} // namespace NotifyHost

#endif // NOTIFYHOST_STATISTICSLINE_H
