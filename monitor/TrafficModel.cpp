#include "TrafficModel.h"

#include <QBrush>
#include <QColor>

#include <iterator>
#include <utility>

namespace NotifyMonitor {
namespace Internal {

TrafficModel::TrafficModel(int maxRows, QObject *parent)
    : QAbstractTableModel(parent)
    , m_maxRows(size_t(qMax(1, maxRows)))
{
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficModel::columnTitle(int column)
{
    switch (column) {
    case Time: return tr("Time");
    case Kind: return tr("Kind");
    case Source: return tr("Source");
    case Plugin: return tr("Plugin");
    case Event: return tr("Event");
    case Param1: return tr("Param 1");
    case Param2: return tr("Param 2");
    case Result: return tr("Result");
    case Queued: return tr("Queued");
    default: return QString();
    }
}

QString TrafficModel::cellText(const TrafficRow &row, int column)
{
    switch (column) {
    case Time: return row.timeText();
    case Kind: return row.kindText();
    case Source:
        if (row.isDelivery())
            return tr("delivery");
        return row.source;
    case Plugin: return row.pluginText();
    case Event: return row.hasEvent() ? QString::number(row.event.eventId) : QString();
    case Param1: return row.hasParams() ? QString::number(row.event.param1) : QString();
    case Param2: return row.hasParams() ? QString::number(row.event.param2) : QString();
    case Result: return row.resultText();
    case Queued: return row.queuedText();
    default: return QString();
    }
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return QVariant();
    const TrafficRow &shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(shown, index.column());
    case Qt::ToolTipRole:
        // The whole text, however narrow the column.
        return index.column() == Result || index.column() == Plugin || index.column() == Source
            ? QVariant(cellText(shown, index.column())) : QVariant();
    case Qt::ForegroundRole:
        // A broadcast reaches every plugin; one that does not receive is no
        // fault of anyone's: grey, where red is for real refusals.
        if (shown.isNonReceiver())
            return QBrush(QColor(0x90, 0x90, 0x90));
        if (!shown.isCommand() && shown.event.outcome != NotifyTrafficEvent::Done)
            return QBrush(QColor(0xb0, 0x20, 0x20));
        if (shown.isCommand())
            return QBrush(QColor(0x20, 0x40, 0xa0));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return columnTitle(section);
}

const TrafficRow &TrafficModel::row(int shownRow) const
{
    return m_rows[size_t(m_shown[size_t(shownRow)] - m_firstSerial)];
}

void TrafficModel::append(TrafficBatch batch)
{
    // Rows beyond the bound in the batch itself would be dropped at once.
    if (batch.size() > m_maxRows) {
        const size_t excess = batch.size() - m_maxRows;
        batch.erase(batch.begin(), batch.begin() + std::ptrdiff_t(excess));
        m_dropped += qint64(excess);
    }
    if (batch.empty())
        return;
    const size_t total = m_rows.size() + batch.size();
    if (total > m_maxRows)
        dropOldest(total - m_maxRows);

    const qint64 firstNew = m_firstSerial + qint64(m_rows.size());
    std::deque<qint64> shownNew;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (m_filter.matches(batch[i]))
            shownNew.push_back(firstNew + qint64(i));
    }
    m_rows.insert(m_rows.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    if (shownNew.empty())
        return;
    const int first = int(m_shown.size());
    beginInsertRows(QModelIndex(), first, first + int(shownNew.size()) - 1);
    m_shown.insert(m_shown.end(), shownNew.begin(), shownNew.end());
    endInsertRows();
}

void TrafficModel::dropOldest(size_t count)
{
    const qint64 end = m_firstSerial + qint64(count);
    size_t hidden = 0;
    while (hidden < m_shown.size() && m_shown[hidden] < end)
        ++hidden;
    if (hidden > 0) {
        beginRemoveRows(QModelIndex(), 0, int(hidden) - 1);
        m_shown.erase(m_shown.begin(), m_shown.begin() + std::ptrdiff_t(hidden));
    }
    m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(count));
    m_firstSerial = end;
    m_dropped += qint64(count);
    if (hidden > 0)
        endRemoveRows();
}

void TrafficModel::clear()
{
    beginResetModel();
    m_firstSerial += qint64(m_rows.size());
    m_rows.clear();
    m_shown.clear();
    m_dropped = 0;
    endResetModel();
}

void TrafficModel::setFilter(const TrafficFilter &filter)
{
    beginResetModel();
    m_filter = filter;
    rebuildShown();
    endResetModel();
}

void TrafficModel::rebuildShown()
{
    m_shown.clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_filter.matches(m_rows[i]))
            m_shown.push_back(m_firstSerial + qint64(i));
    }
}

} // namespace Internal
} // namespace NotifyMonitor
