#include "TrafficSearch.h"

#include "TrafficModel.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

bool rowHolds(const TrafficModel &model, int row, const QString &text)
{
    const TrafficRow &shown = model.row(row);
    for (int column = 0; column < TrafficModel::ColumnCount; ++column) {
        if (TrafficModel::cellText(shown, column).contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

int TrafficSearch::find(const TrafficModel &model, const QString &text, int from, Direction direction,
                        bool *wrapped)
{
    if (wrapped)
        *wrapped = false;
    const int count = model.rowCount();
    if (text.isEmpty() || count == 0)
        return -1;
    const int step = direction == Forward ? 1 : -1;
    int row = from < 0 ? (direction == Forward ? -1 : count) : from;
    for (int looked = 0; looked < count; ++looked) {
        const int next = row + step;
        if (wrapped && (next < 0 || next >= count))
            *wrapped = true;
        row = (next + count) % count;
        if (rowHolds(model, row, text))
            return row;
    }
    return -1;
}

} // namespace Internal
} // namespace NotifyMonitor
