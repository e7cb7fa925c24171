#ifndef NOTIFYMONITOR_RATEHISTORY_H
#define NOTIFYMONITOR_RATEHISTORY_H

#include <QVector>
#include <QtGlobal>

#include <array>

namespace NotifyMonitor {
namespace Internal {

// Counts per wall-clock second over the last minute, in fixed memory: a slot
// per second, reused once its second has passed out of the window.
class RateHistory
{
public:
    static constexpr int Seconds = 60;

    void count(qint64 timeMs);
    // The counts of the Seconds seconds up to and including the one of
    // nowMs, oldest first.
    QVector<int> perSecond(qint64 nowMs) const;
    void clear();

private:
    static qint64 secondOf(qint64 timeMs);

    std::array<int, Seconds> m_counts{};
    std::array<qint64, Seconds> m_seconds{};
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_RATEHISTORY_H
