#ifndef SLICEBUDGET_H
#define SLICEBUDGET_H

#include <QAtomicInt>
#include <QtGlobal>

#include <chrono>

#include "SliceAlarm.h"

// How long one run of a queue may deliver before it lets the event loop turn
// (a slice), and how often it reads the clock to know. Reading it per record
// would cost a quarter of a cheap record, so it is read once per stride of
// records. Nothing tells what the next record costs, so every slice starts
// with a stride of one record and lengthens it only as cheap records prove
// cheap: the stride doubles, up to kMaxStride, while the records measured
// since the last reading average under budget / kMaxStride, and drops back to
// one after any reading that finds them slower. A slice ends at the first
// reading that finds the budget spent. Records that turn slow inside a
// stride cheap ones earned would hold it for the whole stride: so once its
// stride is long and it has run a while, a slice arms an alarm (SliceAlarm)
// that cuts the stride short at the budget's end.
//
// Clock is a std::chrono clock; tests give one of their own.
template <typename Clock>
class BasicSliceBudget
{
public:
    using Duration = typename Clock::duration;

    // With the overshoot and the turn of the loop, the loop still turns
    // within half a 60 Hz frame (8 ms).
    static constexpr std::chrono::milliseconds kDefaultBudget{5};
    // At a cheap record's cost the clock then costs a tenth of a nanosecond
    // per record, and a reading still comes every 30 microseconds or so.
    static constexpr int kMaxStride = 256;
    // A slice arms its alarm once its stride is kAlarmStride long and it
    // has run for budget / kAlarmDivisor, so that a short run (a burst of a
    // few thousand records) never pays for the worker's wake. Until then a
    // stride may still hold slow records that follow cheap ones: up to 255
    // within the first 0.3 ms of a 5 ms slice.
    static constexpr int kAlarmStride = 16;
    static constexpr int kAlarmDivisor = 16;

    class Slice
    {
    public:
        // After each record: the slice has used its budget.
        // The alarm sets the count from another thread: a plain load and
        // store, as cheap as a decrement, and a lost store only delays the
        // reading to the stride's end (the alarm sounds again).
        bool spentAfterRecord()
        {
            const int left = m_untilReading.loadRelaxed() - 1;
            m_untilReading.storeRelaxed(left);
            if (Q_LIKELY(left > 0))
                return false;
            return read();
        }
        // What comes next may cost anything: the next reading comes after
        // one record.
        void restartStride()
        {
            m_stride = 1;
            m_untilReading.storeRelaxed(1);
        }
        // Before the slice's end, unless a receiver destroyed the service
        // (its worker, which sounds the alarm, is gone with it).
        void finish()
        {
            if (!m_armed)
                return;
            m_armed = false;
            m_alarm->disarm(m_outer);
        }

    private:
        friend class BasicSliceBudget;
        Slice(Duration budget, SliceAlarm *alarm)
            : m_started(Clock::now())
            , m_lastReading(m_started)
            , m_budget(budget)
            , m_cheapPerRecord(budget / kMaxStride)
            , m_alarm(alarm)
        {
        }

        bool read()
        {
            const typename Clock::time_point now = Clock::now();
            const bool cheap = now - m_lastReading < m_cheapPerRecord * m_stride;
            m_stride = !cheap ? 1 : m_stride < kMaxStride ? m_stride * 2 : kMaxStride;
            m_untilReading.storeRelaxed(m_stride);
            m_lastReading = now;
            const Duration elapsed = now - m_started;
            if (elapsed >= m_budget)
                return true;
            if (m_stride >= kAlarmStride && !m_armed && m_alarm)
                armIfLong(elapsed);
            return false;
        }

        void armIfLong(Duration elapsed)
        {
            if (elapsed < m_budget / kAlarmDivisor)
                return;
            m_armed = true;
            using AlarmDuration = SliceAlarm::Clock::duration;
            m_alarm->arm(std::chrono::duration_cast<AlarmDuration>(m_budget - elapsed),
                         &m_untilReading, &m_outer);
        }

        typename Clock::time_point m_started;
        typename Clock::time_point m_lastReading;
        Duration m_budget;
        // What a record may cost on average for the stride to grow.
        Duration m_cheapPerRecord;
        // Records from the last reading to the next.
        int m_stride = 1;
        QAtomicInt m_untilReading = 1;
        SliceAlarm *m_alarm;
        bool m_armed = false;
        SliceAlarm::Outer m_outer;
    };

    Duration budget() const { return m_budget; }
    // 0 ends every slice at its first reading, after one record.
    void setBudget(Duration budget) { m_budget = qMax(budget, Duration::zero()); }

    // Starts a slice; the clock is read once for it here. alarm may be null
    // (the slice then ends at its readings alone).
    Slice beginSlice(SliceAlarm *alarm) const { return Slice(m_budget, alarm); }
    // A slice that never ends (its readings come at the longest stride
    // soon): for a run that must deliver what it holds at once.
    static Slice endlessSlice() { return Slice(Duration::max(), nullptr); }

private:
    Duration m_budget = std::chrono::duration_cast<Duration>(kDefaultBudget);
};

using SliceBudget = BasicSliceBudget<std::chrono::steady_clock>;

#endif // SLICEBUDGET_H
