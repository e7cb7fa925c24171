#ifndef NOTIFYMONITOR_STATISTICSVIEW_H
#define NOTIFYMONITOR_STATISTICSVIEW_H

#include <QWidget>

class INotifyStatistics;
class QSortFilterProxyModel;
class QTableView;

namespace NotifyMonitor {
namespace Internal {

class StatisticsModel;

// What each receiver's OnNotify has cost: a sortable table of the service's
// delivery statistics, refreshed with the traffic, and its export.
class StatisticsView : public QWidget
{
    Q_OBJECT

public:
    explicit StatisticsView(QWidget *parent = nullptr);

    // Null: there is no service to ask (or it keeps no statistics).
    void refresh(INotifyStatistics *statistics);
    // CSV (the table's texts under a header line) of every row, in the order
    // shown; replaces path as a whole, or leaves it and says why in *error.
    bool exportCsv(const QString &path, QString *error) const;

    StatisticsModel &model() { return *m_model; }

signals:
    void exportRequested();

private:
    StatisticsModel *m_model;
    QSortFilterProxyModel *m_sorted;
    QTableView *m_table;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_STATISTICSVIEW_H
