#include "DeliveryStatistics.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "OwnedName.h"
#include "TraceLog.h"

namespace {

qint64 toUs(qint64 ns)
{
    return ns / 1000;
}

// The same characters in memory: equal without comparing them.
bool sameCharacters(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

decltype(qHash(0)) qHash(const DeliveryStatistics::Key &key, decltype(qHash(0)) seed)
{
    seed = qHash(key.pluginName, seed);
    seed = qHash(key.eventId, seed);
    return qHash(int(key.kind), seed);
}

qint64 DeliveryStatistics::nowNs()
{
#if defined(Q_OS_LINUX)
    // steady_clock's own clock here, without the library's call around it:
    // two reads per counted call.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#else
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

void DeliveryStatistics::count(qint64 startedNs, const QString &pluginName, Kind kind, int eventId,
                               int result, bool threw, qint64 acceptedUs)
{
    // Switched on during the call, or off.
    if (startedNs < 0 || !m_on)
        return;
    const qint64 spentNs = nowNs() - startedNs;
    Counts *found = rowOf(pluginName, kind, eventId);
    if (!found)
        return;
    Counts &counts = *found;
    ++counts.deliveries;
    if (threw)
        ++counts.threw;
    else if (result != 0)
        ++counts.refused;
    counts.totalNs += spentNs;
    counts.maxNs = std::max(counts.maxNs, spentNs);
    counts.lastNs = spentNs;
    counts.handler.add(toUs(spentNs));
    if (acceptedUs >= 0)
        counts.queue.add(toUs(startedNs) - acceptedUs);
}

DeliveryStatistics::Counts *DeliveryStatistics::rowOf(const QString &pluginName, Kind kind, int eventId)
{
    // The last row first, without a hash of the name, and mostly without a
    // look at its characters: a host sends by one name object, which the
    // row's key shares.
    if (m_lastKey && m_lastKey->eventId == eventId && m_lastKey->kind == kind
        && (sameCharacters(m_lastKey->pluginName, pluginName) || m_lastKey->pluginName == pluginName))
        return m_lastCounts;
    auto row = m_rows.find(Key{pluginName, kind, eventId});
    if (row == m_rows.end()) {
        if (m_rows.size() >= MaxRows) {
            if (!m_fullWarned)
                qCWarning(notifyWarnings, "Delivery statistics hold %d rows; further rows are not counted",
                          MaxRows);
            m_fullWarned = true;
            return nullptr;
        }
        row = m_rows.insert(Key{ownedName(pluginName), kind, eventId}, Counts());
    }
    m_lastKey = &row.key();
    m_lastCounts = &row.value();
    return m_lastCounts;
}

QList<DeliveryStatistics::Key> DeliveryStatistics::sortedKeys() const
{
    QList<Key> keys = m_rows.keys();
    // The hash's order changes from run to run.
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.pluginName != b.pluginName)
            return a.pluginName < b.pluginName;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return a.eventId < b.eventId;
    });
    return keys;
}

QList<NotifyDeliveryStats> DeliveryStatistics::rows() const
{
    QList<NotifyDeliveryStats> rows;
    const QList<Key> keys = sortedKeys();
    rows.reserve(keys.size());
    for (const Key &key : keys) {
        const Counts &counts = *m_rows.constFind(key);
        NotifyDeliveryStats row;
        row.pluginName = key.pluginName;
        row.kind = key.kind;
        row.eventId = key.eventId;
        row.deliveries = counts.deliveries;
        row.refused = counts.refused;
        row.threw = counts.threw;
        row.totalUs = toUs(counts.totalNs);
        row.maxUs = toUs(counts.maxNs);
        row.lastUs = toUs(counts.lastNs);
        rows.append(row);
    }
    return rows;
}

QList<NotifyDeliveryPercentiles> DeliveryStatistics::percentiles() const
{
    QList<NotifyDeliveryPercentiles> rows;
    const QList<Key> keys = sortedKeys();
    rows.reserve(keys.size());
    for (const Key &key : keys) {
        const Counts &counts = *m_rows.constFind(key);
        NotifyDeliveryPercentiles row;
        row.pluginName = key.pluginName;
        row.kind = key.kind;
        row.eventId = key.eventId;
        row.handlerP50Us = counts.handler.percentile(50);
        row.handlerP95Us = counts.handler.percentile(95);
        row.handlerP99Us = counts.handler.percentile(99);
        row.queueP50Us = counts.queue.percentile(50);
        row.queueP95Us = counts.queue.percentile(95);
        row.queueP99Us = counts.queue.percentile(99);
        rows.append(row);
    }
    return rows;
}

void DeliveryStatistics::reset()
{
    m_lastKey = nullptr;
    m_lastCounts = nullptr;
    m_rows.clear();
    m_fullWarned = false;
}
