#ifndef SLICEBUDGET_H
#define SLICEBUDGET_H

#include <QtGlobal>

#include <chrono>

// How long one run of a queue may deliver before it lets the event loop turn
// (a slice), and how often it reads the clock to know. Reading it per record
// would cost a quarter of a cheap record, so it is read once per stride of
// records, and the stride is fitted to what the queue's records have cost:
// cheap records read it rarely, slow ones after each record. The stride
// carries over from slice to slice, so that the slices of a slow queue stay
// near the budget too. A slice ends at the first reading that finds the
// budget spent. A queue's first reading comes after kFirstStride records, so
// that a few cheap records are never cut by a stray delay (the thread
// descheduled for a while); cheap records fit the stride up from there.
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
    // Records before a queue's first reading.
    static constexpr int kFirstStride = 64;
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
            return m_owner->read(*this);
        }

    private:
        friend class BasicSliceBudget;
        explicit Slice(BasicSliceBudget *owner)
            : m_owner(owner)
            , m_started(Clock::now())
            , m_lastReading(m_started)
            , m_stride(owner->m_stride)
            , m_untilReading(m_stride)
        {
        }

        BasicSliceBudget *m_owner;
        typename Clock::time_point m_started;
        typename Clock::time_point m_lastReading;
        // Records from the last reading to the next.
        int m_stride;
        int m_untilReading;
    };

    Duration budget() const { return m_budget; }
    // 0 ends every slice at its first reading.
    void setBudget(Duration budget) { m_budget = qMax(budget, Duration::zero()); }

    // Starts a slice; the clock is read once for it here.
    Slice beginSlice() { return Slice(this); }

private:
    bool read(Slice &slice)
    {
        const typename Clock::time_point now = Clock::now();
        m_stride = fittedStride((now - slice.m_lastReading) / slice.m_stride);
        slice.m_lastReading = now;
        slice.m_stride = m_stride;
        slice.m_untilReading = m_stride;
        return now - slice.m_started >= m_budget;
    }

    // As many records as fit into an eighth of the budget at perRecord each,
    // so that a slice overshoots its budget by little more than that.
    int fittedStride(Duration perRecord) const
    {
        const Duration eighth = m_budget / 8;
        if (eighth <= Duration::zero())
            return 1;
        if (perRecord <= Duration::zero())
            return kMaxStride;
        const auto fit = eighth / perRecord;
        return fit >= kMaxStride ? kMaxStride : qMax(1, int(fit));
    }

    Duration m_budget = std::chrono::duration_cast<Duration>(kDefaultBudget);
    int m_stride = kFirstStride;
};

using SliceBudget = BasicSliceBudget<std::chrono::steady_clock>;

#endif // SLICEBUDGET_H
