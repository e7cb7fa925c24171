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

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sched.h>
#endif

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
    QSharedPointer<INotifyPoster> poster =
            qobject_cast<INotifyPosterFactory *>(fixture.service)->CreatePoster();
    if (!poster) {
        state.SkipWithError("no poster");
        return;
    }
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

BENCHMARK(BM_PosterBurst)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostEventBurst)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexQueueBurst)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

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
