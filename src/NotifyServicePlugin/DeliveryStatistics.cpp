#include "DeliveryStatistics.h"

#include <algorithm>
#include <chrono>

#include "OwnedName.h"
#include "TraceLog.h"

namespace {

qint64 toUs(qint64 ns)
{
    return ns / 1000;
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
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void DeliveryStatistics::count(qint64 startedNs, const QString &pluginName, Kind kind, int eventId,
                               int result, bool threw)
{
    // Switched on during the call, or off.
    if (startedNs < 0 || !m_on)
        return;
    const qint64 spentNs = nowNs() - startedNs;
    auto row = m_rows.find(Key{pluginName, kind, eventId});
    if (row == m_rows.end()) {
        if (m_rows.size() >= MaxRows) {
            if (!m_fullWarned)
                qCWarning(notifyWarnings, "Delivery statistics hold %d rows; further rows are not counted",
                          MaxRows);
            m_fullWarned = true;
            return;
        }
        row = m_rows.insert(Key{ownedName(pluginName), kind, eventId}, Counts());
    }
    Counts &counts = row.value();
    ++counts.deliveries;
    if (threw)
        ++counts.threw;
    else if (result != 0)
        ++counts.refused;
    counts.totalNs += spentNs;
    counts.maxNs = std::max(counts.maxNs, spentNs);
    counts.lastNs = spentNs;
}

QList<NotifyDeliveryStats> DeliveryStatistics::rows() const
{
    QList<NotifyDeliveryStats> rows;
    rows.reserve(m_rows.size());
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        NotifyDeliveryStats row;
        row.pluginName = it.key().pluginName;
        row.kind = it.key().kind;
        row.eventId = it.key().eventId;
        row.deliveries = it->deliveries;
        row.refused = it->refused;
        row.threw = it->threw;
        row.totalUs = toUs(it->totalNs);
        row.maxUs = toUs(it->maxNs);
        row.lastUs = toUs(it->lastNs);
        rows.append(row);
    }
    // The hash's order changes from run to run.
    std::sort(rows.begin(), rows.end(), [](const NotifyDeliveryStats &a, const NotifyDeliveryStats &b) {
        if (a.pluginName != b.pluginName)
            return a.pluginName < b.pluginName;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return a.eventId < b.eventId;
    });
    return rows;
}

void DeliveryStatistics::reset()
{
    m_rows.clear();
    m_fullWarned = false;
}
