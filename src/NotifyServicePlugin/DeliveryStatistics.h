#ifndef DELIVERYSTATISTICS_H
#define DELIVERYSTATISTICS_H

#include <QHash>
#include <QList>
#include <QString>

#include "INotifyStatistics.h"
#include "LatencyHistogram.h"

// What each receiver's OnNotify costs, per kind of delivery and event id.
// Lives in the service's thread and is used there only. Off, the service
// makes one test per delivery; on, one monotonic clock read at each end,
// and one at acceptance for a record's wait. Each row keeps two
// histograms (1008 bytes) for its percentiles.
class DeliveryStatistics
{
public:
    using Kind = NotifyTrafficEvent::Kind;

    // Rows beyond this are not made: event ids come from the plugins, and
    // the table must not grow without end.
    static constexpr int MaxRows = 100000;

    DeliveryStatistics() = default;

    bool isOn() const { return m_on; }
    void setOn(bool on) { m_on = on; }

    // Before OnNotify: when it began, or -1 when nothing is counted.
    qint64 start() const { return m_on ? nowNs() : -1; }
    // After OnNotify returned result or threw; acceptedUs: when its queued
    // record was accepted (TrafficHub::monotonicUs), or -1.
    void count(qint64 startedNs, const QString &pluginName, Kind kind, int eventId, int result,
               bool threw, qint64 acceptedUs);

    QList<NotifyDeliveryStats> rows() const;
    // In the order of rows().
    QList<NotifyDeliveryPercentiles> percentiles() const;
    void reset();

private:
    Q_DISABLE_COPY(DeliveryStatistics)

    struct Key
    {
        QString pluginName;
        Kind kind;
        int eventId;

        bool operator==(const Key &other) const
        {
            return kind == other.kind && eventId == other.eventId && pluginName == other.pluginName;
        }
    };
    friend decltype(qHash(0)) qHash(const Key &key, decltype(qHash(0)) seed);

    struct Counts
    {
        qint64 deliveries = 0;
        qint64 refused = 0;
        qint64 threw = 0;
        qint64 totalNs = 0;
        qint64 maxNs = 0;
        qint64 lastNs = 0;
        LatencyHistogram handler;
        LatencyHistogram queue;
    };

    static qint64 nowNs();
    // The rows' keys in the order of rows().
    QList<Key> sortedKeys() const;

    // A delivery's row, made when new; null once the table is full.
    Counts *rowOf(const QString &pluginName, Kind kind, int eventId);

    QHash<Key, Counts> m_rows;
    // The row counted last, null for none: a burst delivers to one row
    // after another. An insertion may move every row, so it is set anew
    // then.
    const Key *m_lastKey = nullptr;
    Counts *m_lastCounts = nullptr;
    bool m_on = false;
    bool m_fullWarned = false;
};

#endif // DELIVERYSTATISTICS_H
