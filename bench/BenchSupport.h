#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

// What the service's cases and the peers' cases share, so that both are
// timed and woken alike.

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

// Runs the main thread's event loop until the count is reached.
inline void waitForDeliveries(const qint64 &delivered, qint64 count)
{
    while (delivered < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// One round's time, for both Google Benchmark's manual timing and the
// percentiles.
class Rounds
{
public:
    explicit Rounds(benchmark::State &state)
        : m_state(state)
    {
    }

    void start() { m_start = Clock::now(); }
    void stop()
    {
        const std::chrono::duration<double> elapsed = Clock::now() - m_start;
        m_state.SetIterationTime(elapsed.count());
        m_micros.push_back(elapsed.count() * 1e6);
    }
    double totalMicros() const
    {
        double total = 0;
        for (double micros : m_micros)
            total += micros;
        return total;
    }
    void reportPercentiles()
    {
        if (m_micros.empty())
            return;
        std::sort(m_micros.begin(), m_micros.end());
        m_state.counters["median_us"] = at(0.5);
        m_state.counters["p99_us"] = at(0.99);
    }

private:
    double at(double fraction) const
    {
        const size_t index = std::min(m_micros.size() - 1, size_t(fraction * double(m_micros.size())));
        return m_micros[index];
    }

    benchmark::State &m_state;
    Clock::time_point m_start;
    std::vector<double> m_micros;
};

// Bursts of state.range(0) records, each round timed from the first post
// until the last delivery. A burst of one is a record's latency: its
// percentiles are reported too.
template <typename Post>
void runBursts(benchmark::State &state, const qint64 &delivered, Post post)
{
    const int count = int(state.range(0));
    Rounds rounds(state);
    for (auto _ : state) {
        const qint64 target = delivered + count;
        rounds.start();
        for (int i = 0; i < count; ++i)
            post(i);
        waitForDeliveries(delivered, target);
        rounds.stop();
    }
    state.SetItemsProcessed(state.iterations() * count);
    rounds.reportPercentiles();
}

// The longest gap between two timeouts of a 1 ms precise timer while it
// runs: how long the main thread's loop went without turning.
class LoopGapMeter
{
public:
    LoopGapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longestMs = std::max(m_longestMs,
                                   std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
            ++m_ticks;
        });
    }

    void start()
    {
        m_longestMs = 0;
        m_last = Clock::now();
        m_timer.start();
    }
    // After one more timeout, so that the gap the last delivery ends counts.
    double stop()
    {
        const qint64 seen = m_ticks;
        while (m_ticks == seen)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_timer.stop();
        return m_longestMs;
    }

private:
    Q_DISABLE_COPY(LoopGapMeter)

    QTimer m_timer;
    Clock::time_point m_last;
    double m_longestMs = 0;
    qint64 m_ticks = 0;
};

// Each round's longest gap: the median as longest_gap_ms, the largest as
// worst_gap_ms.
inline void reportGaps(benchmark::State &state, std::vector<double> longest)
{
    if (longest.empty())
        return;
    std::sort(longest.begin(), longest.end());
    state.counters["longest_gap_ms"] = longest[longest.size() / 2];
    state.counters["worst_gap_ms"] = longest.back();
}

// The one wake of a burst, through a second thread and back into the main
// thread's loop, as the service's worker makes it: the least a queue
// filled and drained in the main thread needs.
class Relay
{
public:
    Relay()
    {
        m_object.moveToThread(&m_thread);
        m_thread.start();
    }
    ~Relay()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // Runs drain in back's thread, once for all the calls made until drain
    // calls drainBegun().
    template <typename Function>
    void wake(QObject *back, Function drain)
    {
        if (m_woken)
            return;
        m_woken = true;
        QMetaObject::invokeMethod(&m_object, [back, drain] {
            QMetaObject::invokeMethod(back, drain, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }
    void drainBegun() { m_woken = false; }

private:
    Q_DISABLE_COPY(Relay)

    QThread m_thread;
    QObject m_object;
    bool m_woken = false;
};

} // namespace BenchSupport

#endif // BENCHSUPPORT_H
