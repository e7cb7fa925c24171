#ifndef NOTIFYMONITOR_TRAFFICSEARCH_H
#define NOTIFYMONITOR_TRAFFICSEARCH_H

#include <QString>

namespace NotifyMonitor {
namespace Internal {

class TrafficModel;

// Find next and previous over the rows the table shows: the first row after
// (or before) from whose cells hold text, ignoring case, wrapping round.
class TrafficSearch
{
public:
    enum Direction { Forward, Backward };

    // -1 when no row holds it; from may be -1 (start at either end).
    // *wrapped, when given, says whether the row found lies past the end (or
    // before the start) the search went round.
    static int find(const TrafficModel &model, const QString &text, int from, Direction direction,
                    bool *wrapped = nullptr);

private:
    TrafficSearch() = delete;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICSEARCH_H
