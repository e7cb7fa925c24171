/*
 * Keeps a ring of counters, each stamped with the second it belongs to. The stamp lets perSecond
 * tell a current count from a leftover one, so no timer has to empty old slots.
 */
#include "RateHistory.h"

namespace NotifyMonitor {
namespace Internal {

qint64 RateHistory::secondOf(qint64 timeMs)
{
    // Rounds down for times before the epoch too.
    return timeMs >= 0 ? timeMs / 1000 : -((-timeMs + 999) / 1000);
}

void RateHistory::count(qint64 timeMs)
{
    const qint64 second = secondOf(timeMs);
    // The second modulo keeps the slot in range for negative seconds: -1 gives 59, as 125 gives 5.
    const int slot = int(((second % Seconds) + Seconds) % Seconds);
    if (m_seconds[slot] != second || m_counts[slot] == 0) {
        m_seconds[slot] = second;
        m_counts[slot] = 0;
    }
    ++m_counts[slot];
}

QVector<int> RateHistory::perSecond(qint64 nowMs) const
{
    QVector<int> counts(Seconds, 0);
    const qint64 now = secondOf(nowMs);
    for (int i = 0; i < Seconds; ++i) {
        const qint64 second = now - (Seconds - 1) + i;
        const int slot = int(((second % Seconds) + Seconds) % Seconds);
        // A slot with another stamp saw nothing in this second, which stays 0.
        if (m_seconds[slot] == second)
            counts[i] = m_counts[slot];
    }
    return counts;
}

void RateHistory::clear()
{
    m_counts.fill(0);
    m_seconds.fill(0);
}

} // namespace Internal
} // namespace NotifyMonitor
