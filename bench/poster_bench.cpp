// Bursts of records from 1, 2, 4 and 8 producer threads into the host's main
// thread: through a poster, against Qt's own way (QCoreApplication::postEvent
// of a custom event) and against a plain mutex and condition-variable queue,
// side by side in one run. A burst's time runs from the producers' start to
// the last record's delivery in the main thread; the figure per record is
// that time divided by all records of the burst. Each producer is pinned to a
// core of its own out of those the process may use (run it under taskset
// with at least producers + 2 cores; the count is in the context).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QObject>
#include <QSharedPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sched.h>
#endif

#include "BenchSupport.h"
#include "CountingReceiver.h"
#include "INotifyPosterFactory.h"
#include "NotifyUIService.h"
#include "PluginContainer.h"
#include "Startup.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kEvent = 1;
const int kRecordsPerProducer = 100000;

// The cores this process may use, in order, as it started; the main thread
// keeps the first.
std::vector<int> s_cores;

std::vector<int> allowedCores()
{
    std::vector<int> cores;
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &set))
                cores.push_back(core);
        }
    }
#endif
    return cores;
}

void pinCurrentThread(int core)
{
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
#else
    Q_UNUSED(core)
#endif
}

// Producer threads that live across a case's iterations, each pinned to a
// core of its own (the second allowed core on; with too few, they share),
// and run their job once per burst.
class Crew
{
public:
    Crew(int size, std::function<void(int producer)> job)
        : m_job(std::move(job))
    {
        const std::vector<int> &cores = s_cores;
        for (int i = 0; i < size; ++i) {
            const int core = cores.size() > 1 ? cores[size_t(1 + i) % cores.size()] : -1;
            m_threads.emplace_back([this, i, core] { loop(i, core); });
        }
    }
    ~Crew()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // Sets every producer off once; returns at once.
    void start()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_round;
        }
        m_changed.notify_all();
    }

private:
    Q_DISABLE_COPY(Crew)

    void loop(int producer, int core)
    {
        if (core >= 0)
            pinCurrentThread(core);
        int seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_quit || m_round != seen; });
                if (m_quit)
                    return;
                seen = m_round;
            }
            m_job(producer);
        }
    }

    std::function<void(int)> m_job;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_round = 0;
    bool m_quit = false;
};

// Runs bursts of a case: burst() sets them off, deliveredAll() waits in the
// main thread until the last record has been delivered.
void runBursts(benchmark::State &state, Crew &crew, qint64 &delivered,
               const std::function<void(qint64 target)> &deliverAll)
{
    const qint64 perBurst = qint64(state.range(0)) * kRecordsPerProducer;
    for (auto _ : state) {
        const qint64 target = delivered + perBurst;
        const Clock::time_point start = Clock::now();
        crew.start();
        deliverAll(target);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
    state.SetItemsProcessed(state.iterations() * perBurst);
    state.counters["producers"] = double(state.range(0));
    state.counters["cores"] = double(s_cores.size());
}

void waitForDeliveries(const qint64 &delivered, qint64 target)
{
    while (delivered < target)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The service over a container of one counting receiver.
class ServiceFixture
{
public:
    ServiceFixture()
        : receiver(&delivered)
    {
        container.AddPlugin(name, &receiver);
        Startup::SetPluginContainer(&container);
        service = CNotifyUIService::GetInstance();
    }
    ~ServiceFixture()
    {
        CNotifyUIService::DestroyInstance();
        Startup::ResetPluginContainer();
    }

    // Null, with the case skipped, when the service makes none.
    QSharedPointer<INotifyPoster> createPoster(benchmark::State &state)
    {
        QSharedPointer<INotifyPoster> poster =
                qobject_cast<INotifyPosterFactory *>(service)->CreatePoster();
        if (!poster)
            state.SkipWithError("no poster");
        return poster;
    }

    qint64 delivered = 0;
    CountingReceiver receiver;
    const QString name = QStringLiteral("Receiver");
    PluginContainer container;
    CNotifyUIService *service = nullptr;

private:
    Q_DISABLE_COPY(ServiceFixture)
};

void BM_PosterBurst(benchmark::State &state)
{
    ServiceFixture fixture;
    QSharedPointer<INotifyPoster> poster = fixture.createPoster(state);
    if (!poster)
        return;
    const QString name = fixture.name;
    Crew crew(int(state.range(0)), [&](int) {
        for (int i = 0; i < kRecordsPerProducer; ++i)
            poster->PostNotify(name, kEvent, i, 0);
    });
    runBursts(state, crew, fixture.delivered,
              [&](qint64 target) { waitForDeliveries(fixture.delivered, target); });
}

// Qt's way: one custom event per record, posted to an object of the main
// thread, which counts it.
class CountEvent : public QEvent
{
public:
    static QEvent::Type type()
    {
        static const int registered = QEvent::registerEventType();
        return QEvent::Type(registered);
    }
    explicit CountEvent(int param1)
        : QEvent(type())
        , param1(param1)
    {
    }
    const int param1;
};

class EventCounter : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() != CountEvent::type())
            return QObject::event(event);
        benchmark::DoNotOptimize(static_cast<CountEvent *>(event)->param1);
        ++delivered;
        return true;
    }
    qint64 delivered = 0;
};

void BM_PostEventBurst(benchmark::State &state)
{
    EventCounter counter;
    Crew crew(int(state.range(0)), [&](int) {
        for (int i = 0; i < kRecordsPerProducer; ++i)
            QCoreApplication::postEvent(&counter, new CountEvent(i));
    });
    runBursts(state, crew, counter.delivered,
              [&](qint64 target) { waitForDeliveries(counter.delivered, target); });
}

// The plainest queue: one mutex, one vector, one condition variable that
// wakes the main thread when the queue stops being empty; the main thread
// takes the whole vector at once and calls the receiver for each record.
class MutexQueue
{
public:
    void push(int param1)
    {
        bool wasEmpty;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            wasEmpty = m_records.empty();
            m_records.push_back(param1);
        }
        if (wasEmpty)
            m_nonEmpty.notify_one();
    }
    void deliverUntil(INotify *receiver, const qint64 &delivered, qint64 target)
    {
        std::vector<int> taken;
        while (delivered < target) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_nonEmpty.wait(lock, [&] { return !m_records.empty(); });
                taken.swap(m_records);
            }
            for (int param1 : taken)
                receiver->OnNotify(kEvent, param1, 0);
            taken.clear();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_nonEmpty;
    std::vector<int> m_records;
};

void BM_MutexQueueBurst(benchmark::State &state)
{
    qint64 delivered = 0;
    CountingReceiver receiver(&delivered);
    MutexQueue queue;
    Crew crew(int(state.range(0)), [&](int) {
        for (int i = 0; i < kRecordsPerProducer; ++i)
            queue.push(i);
    });
    runBursts(state, crew, delivered,
              [&](qint64 target) { queue.deliverUntil(&receiver, delivered, target); });
}

} // namespace

// Resident memory, in MiB; 0 where it cannot be read.
double residentMiB()
{
    double pages = 0;
#if defined(Q_OS_LINUX)
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        long resident = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &resident) == 2)
            pages = double(resident);
        std::fclose(statm);
    }
#endif
    return pages * 4096.0 / (1024.0 * 1024.0);
}

// Producers post as fast as they can while the host's thread is busy for a
// second without turning its loop; then they stop, and the loop delivers
// what was accepted. Counters: records accepted and refused, the memory it
// took, and the longest gap of the loop while it was delivered.
void BM_PosterFloodWhileBusy(benchmark::State &state)
{
    const int producers = int(state.range(0));
    ServiceFixture fixture;
    QSharedPointer<INotifyPoster> poster = fixture.createPoster(state);
    if (!poster)
        return;
    BenchSupport::LoopGapMeter meter;
    std::vector<double> longest;
    double accepted = 0;
    double refused = 0;
    double grownMiB = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        std::atomic<bool> stop{false};
        std::atomic<qint64> taken{0};
        std::atomic<qint64> turnedAway{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                qint64 yes = 0;
                qint64 no = 0;
                while (!stop.load(std::memory_order_relaxed))
                    (poster->PostNotify(fixture.name, kEvent, p, 0) ? yes : no) += 1;
                taken += yes;
                turnedAway += no;
            });
        }
        const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < until) {
        }
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
        grownMiB = std::max(grownMiB, residentMiB() - before);
        accepted += double(taken.load());
        refused += double(turnedAway.load());
        meter.start();
        waitForDeliveries(fixture.delivered, fixture.delivered + taken.load());
        longest.push_back(meter.stop());
    }
    if (longest.empty())
        return;
    const double rounds = double(longest.size());
    state.counters["accepted"] = accepted / rounds;
    state.counters["refused"] = refused / rounds;
    state.counters["grown_mib"] = grownMiB;
    BenchSupport::reportGaps(state, longest);
}

BENCHMARK(BM_PosterBurst)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostEventBurst)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexQueueBurst)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosterFloodWhileBusy)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    s_cores = allowedCores();
    if (!s_cores.empty())
        pinCurrentThread(s_cores.front());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
