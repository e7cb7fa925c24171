#ifndef SLICEBUDGET_H
#define SLICEBUDGET_H

#include <QtGlobal>

#include <chrono>

// How long one run of a queue may deliver before it lets the event loop turn
// (a slice), and how often it reads the clock to know. Reading it per record
// would cost a quarter of a cheap record, so it is read once per stride of
// records. Nothing tells what the next record costs, so every slice starts
// with a stride of one record and lengthens it only as cheap records prove
// cheap: the stride doubles, up to kMaxStride, while the records measured
// since the last reading average under budget / kMaxStride, and drops back to
// one after any reading that finds them slower. A slow record therefore
// never hides inside a long stride of its own kind, and a slice ends at the
// first reading that finds the budget spent.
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

    class Slice
    {
    public:
        // After each record: the slice has used its budget.
        bool spentAfterRecord()
        {
            if (Q_LIKELY(--m_untilReading > 0))
                return false;
            return read();
        }
        // What comes next may cost anything: the next reading comes after
        // one record.
        void restartStride()
        {
            m_stride = 1;
            m_untilReading = 1;
        }

    private:
        friend class BasicSliceBudget;
        explicit Slice(Duration budget)
            : m_started(Clock::now())
            , m_lastReading(m_started)
            , m_budget(budget)
            , m_cheapPerRecord(budget / kMaxStride)
        {
        }

        bool read()
        {
            const typename Clock::time_point now = Clock::now();
            const bool cheap = now - m_lastReading < m_cheapPerRecord * m_stride;
            m_stride = !cheap ? 1 : m_stride < kMaxStride ? m_stride * 2 : kMaxStride;
            m_untilReading = m_stride;
            m_lastReading = now;
            return now - m_started >= m_budget;
        }

        typename Clock::time_point m_started;
        typename Clock::time_point m_lastReading;
        Duration m_budget;
        // What a record may cost on average for the stride to grow.
        Duration m_cheapPerRecord;
        // Records from the last reading to the next.
        int m_stride = 1;
        int m_untilReading = 1;
    };

    Duration budget() const { return m_budget; }
    // 0 ends every slice at its first reading, after one record.
    void setBudget(Duration budget) { m_budget = qMax(budget, Duration::zero()); }

    // Starts a slice; the clock is read once for it here.
    Slice beginSlice() const { return Slice(m_budget); }
    // A slice that never ends (its readings come at the longest stride
    // soon): for a run that must deliver what it holds at once.
    static Slice endlessSlice() { return Slice(Duration::max()); }

private:
    Duration m_budget = std::chrono::duration_cast<Duration>(kDefaultBudget);
};

using SliceBudget = BasicSliceBudget<std::chrono::steady_clock>;

#endif // SLICEBUDGET_H
