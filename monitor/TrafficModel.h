#ifndef NOTIFYMONITOR_TRAFFICMODEL_H
#define NOTIFYMONITOR_TRAFFICMODEL_H

#include <QAbstractTableModel>

#include <deque>

#include "TrafficFilter.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {

// The traffic table's rows: at most maxRows kept, the oldest dropped and
// counted, and of those the ones the filter lets through shown. Rows arrive
// in batches, each one insertion (and at most one removal) for the views, so
// that the cost to the window does not grow with the rate of events.
class TrafficModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Kind, Source, Plugin, Event, Param1, Param2, Result, Queued, Id, Cause,
                  ColumnCount };
    // The CSV export's columns, as it has always had them: the JSON export
    // carries ids and causes.
    static constexpr int CsvColumnCount = Queued + 1;
    // What the Time column shows: the clock, the time since the first row
    // kept, or since the row shown above.
    enum TimeMode { Clock, SinceFirst, SincePrevious };

    explicit TrafficModel(int maxRows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void append(TrafficBatch batch);
    void clear();
    void setFilter(const TrafficFilter &filter);
    void setTimeMode(TimeMode mode);
    // Rows related to this shown row (an operation and its deliveries) get
    // a background of their own; -1 for none.
    void setCurrentRow(int shownRow);

    // A shown row.
    const TrafficRow &row(int shownRow) const;
    int keptRows() const { return int(m_rows.size()); }
    qint64 droppedRows() const { return m_dropped; }
    // The kept row of the traffic event with this id, shown or not; null
    // when it was dropped or never came. Scans: for a user's request.
    const TrafficRow *keptRowOfId(qint64 id) const;
    // Its shown row, or -1.
    int shownRowOfId(qint64 id) const;

    static QString cellText(const TrafficRow &row, int column);
    static QString columnTitle(int column);

private:
    Q_DISABLE_COPY(TrafficModel)

    void dropOldest(size_t count);
    QString timeText(int shownRow) const;
    void rebuildShown();

    const size_t m_maxRows;
    std::deque<TrafficRow> m_rows;
    // Serial of m_rows.front(); a row's serial never changes.
    qint64 m_firstSerial = 0;
    // Serials of the kept rows the filter lets through, ascending.
    std::deque<qint64> m_shown;
    qint64 m_dropped = 0;
    TrafficFilter m_filter;
    TimeMode m_timeMode = Clock;
    // Serial of the current row, -1 for none.
    qint64 m_currentSerial = -1;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICMODEL_H
