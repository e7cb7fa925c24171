#ifndef NOTIFYMONITOR_STATISTICSVIEW_H
#define NOTIFYMONITOR_STATISTICSVIEW_H

#include <QWidget>

#include <QList>

#include "INotifyStatistics.h"

class QCheckBox;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;

namespace NotifyMonitor {
namespace Internal {

class StatisticsModel;

// What each receiver's OnNotify has cost: a sortable table of the service's
// delivery statistics, refreshed with the traffic, and its export; below it
// the switches of the diagnostics (the statistics, the watchdog's threshold)
// of the host shown.
class StatisticsView : public QWidget
{
    Q_OBJECT

public:
    // The watchdog's longest threshold, as INotifyStatistics takes it.
    static constexpr int MaxWatchdogMs = 600000;

    explicit StatisticsView(QWidget *parent = nullptr);

    // Null: there is no service to ask (or it keeps no statistics).
    void refresh(INotifyStatistics *statistics);
    // An attached host's, as its last snapshot had them.
    void showRows(const QList<NotifyDeliveryStats> &rows,
                  const QList<NotifyDeliveryPercentiles> &percentiles);
    // What the switches show, without asking for it.
    void setDiagnostics(bool statistics, int watchdogMs);
    bool statisticsSwitch() const;
    int watchdogMs() const;
    // CSV (the table's texts under a header line) of every row, in the order
    // shown; replaces path as a whole, or leaves it and says why in *error.
    bool exportCsv(const QString &path, QString *error) const;

    StatisticsModel &model() { return *m_model; }

signals:
    void exportRequested();
    // The user switched: what the host shown should count and watch.
    void diagnosticsRequested(bool statistics, int watchdogMs);

private:
    StatisticsModel *m_model;
    QSortFilterProxyModel *m_sorted;
    QTableView *m_table;
    QCheckBox *m_statisticsSwitch;
    QSpinBox *m_watchdog;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_STATISTICSVIEW_H
