#ifndef NOTIFYMONITOR_TRAFFICCHAIN_H
#define NOTIFYMONITOR_TRAFFICCHAIN_H

#include <QStringList>

namespace NotifyMonitor {
namespace Internal {

class TrafficModel;
struct TrafficRow;

// The chain of causes that led to a traffic event, as far as the kept rows
// reach: the first cause on the first line, each event it caused below it,
// indented one step more, down to the event itself.
namespace TrafficChain {

// "#8 post Logger 3 10 20 -> true", then "  #10 deliver post Logger 3 10 20 -> 0".
QStringList lines(const TrafficModel &model, const TrafficRow &row);
QString rowText(const TrafficRow &row);

} // namespace TrafficChain

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICCHAIN_H
