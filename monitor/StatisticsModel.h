#ifndef NOTIFYMONITOR_STATISTICSMODEL_H
#define NOTIFYMONITOR_STATISTICSMODEL_H

#include <QAbstractTableModel>
#include <QList>

#include "INotifyStatistics.h"

namespace NotifyMonitor {
namespace Internal {

// The service's delivery statistics as a table: one row per receiver, kind
// and event id. Qt::DisplayRole gives the texts, SortRole the values to
// sort by (numbers as numbers).
class StatisticsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Plugin, Kind, Event, Deliveries, Refused, Threw, MeanMs, MaxMs, TotalMs,
                  P50Ms, P95Ms, P99Ms, QueueP50Ms, QueueP95Ms, QueueP99Ms, ColumnCount };
    static constexpr int SortRole = Qt::UserRole;

    explicit StatisticsModel(QObject *parent = nullptr);

    // Replaces the rows when they changed, so that an idle table is left
    // alone (selection, scroll position).
    // percentiles: one per row, in the rows' order (none from a service
    // that has them not).
    void setRows(const QList<NotifyDeliveryStats> &rows,
                 const QList<NotifyDeliveryPercentiles> &percentiles = {});
    const QList<NotifyDeliveryStats> &rows() const { return m_rows; }
    NotifyDeliveryPercentiles percentiles(int row) const { return m_percentiles.value(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The text a cell shows, for the table and for export.
    static QString text(const NotifyDeliveryStats &row, int column,
                        const NotifyDeliveryPercentiles &percentiles = {});

private:
    static QVariant sortValue(const NotifyDeliveryStats &row, int column,
                              const NotifyDeliveryPercentiles &percentiles);
    // A percentile's microseconds, -1 where none was measured.
    static qint64 percentileUs(const NotifyDeliveryPercentiles &percentiles, int column);

    QList<NotifyDeliveryStats> m_rows;
    QList<NotifyDeliveryPercentiles> m_percentiles;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_STATISTICSMODEL_H
