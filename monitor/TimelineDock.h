#ifndef NOTIFYMONITOR_TIMELINEDOCK_H
#define NOTIFYMONITOR_TIMELINEDOCK_H

#include <QString>
#include <QWidget>

class QTableView;

namespace NotifyMonitor {
namespace Internal {

class TimelineView;
class TrafficModel;

// The Timeline dock beside the traffic table: its view of the rows the
// table shows, the selection shared both ways, and the export of those rows
// in Chrome's Trace Event Format.
class TimelineDock : public QWidget
{
    Q_OBJECT

public:
    TimelineDock(TrafficModel *model, QTableView *table, QWidget *parent = nullptr);

    TimelineView *view() const { return m_view; }
    // The rows shown, as one document; application names the process.
    bool exportTimeline(const QString &path, const QString &application, QString *error) const;

private:
    TrafficModel *m_model;
    QTableView *m_table;
    TimelineView *m_view;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TIMELINEDOCK_H
