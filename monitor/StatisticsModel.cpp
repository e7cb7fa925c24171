#include "StatisticsModel.h"

#include <QLocale>

#include <algorithm>

#include "TrafficLine.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

bool sameRow(const NotifyDeliveryStats &a, const NotifyDeliveryStats &b)
{
    return a.pluginName == b.pluginName && a.kind == b.kind && a.eventId == b.eventId
           && a.deliveries == b.deliveries && a.totalUs == b.totalUs && a.maxUs == b.maxUs
           && a.refused == b.refused && a.threw == b.threw;
}

double meanUs(const NotifyDeliveryStats &row)
{
    return row.deliveries > 0 ? double(row.totalUs) / double(row.deliveries) : 0.0;
}

QString milliseconds(double us)
{
    return QLocale().toString(us / 1000.0, 'f', 3);
}

} // namespace

StatisticsModel::StatisticsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void StatisticsModel::setRows(const QList<NotifyDeliveryStats> &rows,
                              const QList<NotifyDeliveryPercentiles> &percentiles)
{
    // The percentiles move only with the counts.
    if (rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), sameRow))
        return;
    beginResetModel();
    m_rows = rows;
    m_percentiles = percentiles;
    endResetModel();
}

qint64 StatisticsModel::percentileUs(const NotifyDeliveryPercentiles &percentiles, int column)
{
    switch (column) {
    case P50Ms:
        return percentiles.handlerP50Us;
    case P95Ms:
        return percentiles.handlerP95Us;
    case P99Ms:
        return percentiles.handlerP99Us;
    case QueueP50Ms:
        return percentiles.queueP50Us;
    case QueueP95Ms:
        return percentiles.queueP95Us;
    case QueueP99Ms:
        return percentiles.queueP99Us;
    default:
        return -1;
    }
}

int StatisticsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StatisticsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString StatisticsModel::text(const NotifyDeliveryStats &row, int column,
                              const NotifyDeliveryPercentiles &percentiles)
{
    const QLocale locale;
    if (column >= P50Ms && column < ColumnCount) {
        const qint64 us = percentileUs(percentiles, column);
        return us < 0 ? QString() : milliseconds(double(us));
    }
    switch (column) {
    case Plugin:
        return row.pluginName.isEmpty() ? QStringLiteral("\"\"") : row.pluginName;
    case Kind:
        return TrafficLine::deliveryName(row.kind);
    case Event:
        return QString::number(row.eventId);
    case Deliveries:
        return locale.toString(row.deliveries);
    case Refused:
        return locale.toString(row.refused);
    case Threw:
        return locale.toString(row.threw);
    case MeanMs:
        return milliseconds(meanUs(row));
    case MaxMs:
        return milliseconds(double(row.maxUs));
    case TotalMs:
        return milliseconds(double(row.totalUs));
    default:
        return QString();
    }
}

QVariant StatisticsModel::sortValue(const NotifyDeliveryStats &row, int column,
                                    const NotifyDeliveryPercentiles &percentiles)
{
    if (column >= P50Ms && column < ColumnCount)
        return percentileUs(percentiles, column);
    switch (column) {
    case Plugin:
    case Kind:
        return text(row, column);
    case Event:
        return row.eventId;
    case Deliveries:
        return row.deliveries;
    case Refused:
        return row.refused;
    case Threw:
        return row.threw;
    case MeanMs:
        return meanUs(row);
    case MaxMs:
        return row.maxUs;
    case TotalMs:
        return row.totalUs;
    default:
        return QVariant();
    }
}

QVariant StatisticsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const NotifyDeliveryStats &row = m_rows.at(index.row());
    const NotifyDeliveryPercentiles percentiles = m_percentiles.value(index.row());
    if (role == Qt::DisplayRole)
        return text(row, index.column(), percentiles);
    if (role == SortRole)
        return sortValue(row, index.column(), percentiles);
    if (role == Qt::TextAlignmentRole && index.column() >= Event)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

QVariant StatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Plugin:
        return tr("Plugin");
    case Kind:
        return tr("Kind");
    case Event:
        return tr("Event");
    case Deliveries:
        return tr("Deliveries");
    case Refused:
        return tr("Refused");
    case Threw:
        return tr("Threw");
    case MeanMs:
        return tr("Mean ms");
    case MaxMs:
        return tr("Max ms");
    case TotalMs:
        return tr("Total ms");
    case P50Ms:
        return tr("p50 ms");
    case P95Ms:
        return tr("p95 ms");
    case P99Ms:
        return tr("p99 ms");
    case QueueP50Ms:
        return tr("Queue p50 ms");
    case QueueP95Ms:
        return tr("Queue p95 ms");
    case QueueP99Ms:
        return tr("Queue p99 ms");
    default:
        return QVariant();
    }
}

} // namespace Internal
} // namespace NotifyMonitor
