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

void StatisticsModel::setRows(const QList<NotifyDeliveryStats> &rows)
{
    if (rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), sameRow))
        return;
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int StatisticsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StatisticsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString StatisticsModel::text(const NotifyDeliveryStats &row, int column)
{
    const QLocale locale;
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

QVariant StatisticsModel::sortValue(const NotifyDeliveryStats &row, int column)
{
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
    if (role == Qt::DisplayRole)
        return text(row, index.column());
    if (role == SortRole)
        return sortValue(row, index.column());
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
    default:
        return QVariant();
    }
}

} // namespace Internal
} // namespace NotifyMonitor
