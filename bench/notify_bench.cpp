// The service's costs against a hand-made floor and against plain Qt, in one
// run. Every case runs with the trace and the traffic silenced, except the
// traced ones and the *Traffic ones, which turn one on and hand each line to
// a handler that drops it, and the *Observed ones, which give the service an
// observer that does nothing.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <malloc.h>

#include "CountingReceiver.h"
#include "NotifyItem.h"
#include "NotifyUIService.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TraceLog.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPath[] = "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp";
const int kEvent = 1;
const int kOtherEvent = 2;

QtMessageHandler s_previousHandler = nullptr;

void dropDebugLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && s_previousHandler)
        s_previousHandler(type, context, message);
}

// The trace is debug output of its own category.
void setTrace(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("notify.trace.debug=true")
                                        : QStringLiteral("notify.trace.debug=false"));
}

class TraceOn
{
public:
    TraceOn() { setTrace(true); }
    ~TraceOn() { setTrace(false); }

private:
    Q_DISABLE_COPY(TraceOn)
};

// The traffic's lines on, the trace off.
class TrafficOn
{
public:
    TrafficOn()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false\n"
                                                        "notify.traffic.debug=true"));
    }
    ~TrafficOn() { setTrace(false); }

private:
    Q_DISABLE_COPY(TrafficOn)
};

class NullObserver : public INotifyTrafficObserver
{
public:
    void OnTraffic(const NotifyTrafficEvent &event) override { benchmark::DoNotOptimize(&event); }
};

// Runs the main thread's event loop until the count is reached.
void waitForDeliveries(const qint64 &delivered, qint64 count)
{
    while (delivered < count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The service on a container of its own holding receivers "Receiver0".. that
// all count into one counter.
class ServiceFixture
{
public:
    explicit ServiceFixture(int receiverCount = 1)
    {
        for (int i = 0; i < receiverCount; ++i) {
            receivers.emplace_back(new CountingReceiver(&delivered));
            names.append(QStringLiteral("Receiver%1").arg(i));
            container.AddPlugin(names.last(), receivers.back().get());
        }
        Startup::SetPluginContainer(&container);
        service = CNotifyUIService::GetInstance();
    }
    ~ServiceFixture()
    {
        if (service)
            service->RemoveTrafficObserver(&observer);
        CNotifyUIService::DestroyInstance();
        Startup::ResetPluginContainer();
    }

    INotify *receiver() const { return receivers.front().get(); }
    QObject *receiverObject() const { return receivers.front().get(); }
    const QString &name() const { return names.front(); }

    void observe()
    {
        if (service)
            service->AddTrafficObserver(&observer);
    }

    qint64 delivered = 0;
    NullObserver observer;
    PluginContainer container;
    std::vector<std::unique_ptr<CountingReceiver>> receivers;
    QStringList names;
    CNotifyUIService *service = nullptr;

private:
    Q_DISABLE_COPY(ServiceFixture)
};

// What a case switches on through INotifyStatistics. The watchdog's
// threshold is far above any call here: it samples, and never warns.
enum Metering { Unmetered = 0, Statistics = 1, Watchdog = 2 };
const int kBenchWatchdogMs = 1000;

void meter(const ServiceFixture &fixture, int metering)
{
    if (!fixture.service)
        return;
    fixture.service->SetStatisticsEnabled((metering & Statistics) != 0);
    fixture.service->SetWatchdogThreshold((metering & Watchdog) != 0 ? kBenchWatchdogMs : 0);
}

bool serviceReady(benchmark::State &state, const ServiceFixture &fixture)
{
    if (fixture.service)
        return true;
    state.SkipWithError("the service could not be created");
    return false;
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

// 1. Direct delivery against the same steps done by hand.

void sendNotifyLoop(benchmark::State &state, int metering = Unmetered)
{
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    meter(fixture, metering);
    const QString name = fixture.name();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.service->SendNotify(name, kEvent, 1, 2));
}

void BM_SendNotify(benchmark::State &state)
{
    sendNotifyLoop(state);
}

void BM_SendNotifyStatistics(benchmark::State &state)
{
    sendNotifyLoop(state, Statistics);
}

void BM_SendNotifyWatchdog(benchmark::State &state)
{
    sendNotifyLoop(state, Watchdog);
}

void BM_SendNotifyStatisticsWatchdog(benchmark::State &state)
{
    sendNotifyLoop(state, Statistics | Watchdog);
}

void BM_SendNotifyTraffic(benchmark::State &state)
{
    TrafficOn traffic;
    sendNotifyLoop(state);
}

void BM_SendNotifyTraced(benchmark::State &state)
{
    TraceOn trace;
    sendNotifyLoop(state);
}

void BM_SendNotifyObserved(benchmark::State &state)
{
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    fixture.observe();
    const QString name = fixture.name();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.service->SendNotify(name, kEvent, 1, 2));
}

void BM_SendNotifyFloor(benchmark::State &state)
{
    ServiceFixture fixture;
    PluginContainer *container = Startup::GetPluginContainer();
    const QString name = fixture.name();
    for (auto _ : state) {
        INotify *receiver = qobject_cast<INotify *>(container->GetPluginObject(name, 0));
        benchmark::DoNotOptimize(receiver ? receiver->OnNotify(kEvent, 1, 2) : -1);
    }
}

// 2. Bursts until the last record is delivered.

void postBurst(benchmark::State &state, int metering = Unmetered)
{
    const int count = int(state.range(0));
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    meter(fixture, metering);
    const QString name = fixture.name();
    for (auto _ : state) {
        const qint64 target = fixture.delivered + count;
        for (int i = 0; i < count; ++i)
            fixture.service->PostNotify(name, kEvent, i, 0);
        waitForDeliveries(fixture.delivered, target);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_PostBurst(benchmark::State &state)
{
    postBurst(state);
}

void BM_PostBurstStatistics(benchmark::State &state)
{
    postBurst(state, Statistics);
}

void BM_PostBurstWatchdog(benchmark::State &state)
{
    postBurst(state, Watchdog);
}

void BM_PostBurstStatisticsWatchdog(benchmark::State &state)
{
    postBurst(state, Statistics | Watchdog);
}

// Two lines per record: its acceptance and its delivery.
void BM_PostBurstTraffic(benchmark::State &state)
{
    TrafficOn traffic;
    postBurst(state);
}

void BM_QueuedCallBurst(benchmark::State &state)
{
    const int count = int(state.range(0));
    ServiceFixture fixture;
    INotify *receiver = fixture.receiver();
    for (auto _ : state) {
        const qint64 target = fixture.delivered + count;
        for (int i = 0; i < count; ++i) {
            QMetaObject::invokeMethod(
                fixture.receiverObject(), [receiver, i] { receiver->OnNotify(kEvent, i, 0); },
                Qt::QueuedConnection);
        }
        waitForDeliveries(fixture.delivered, target);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The floor for a burst, by hand: per record one container lookup
// to test the receiver and an append, then, drained in the main thread, one
// lookup, one cast and one call; one wake per burst, through a second thread
// and back, as the worker's. With askExists, each lookup first asks
// IsPluginExist, as the service's lookup must.
class FloorQueue : public QObject
{
public:
    FloorQueue(PluginContainer *container, bool askExists)
        : m_container(container)
        , m_askExists(askExists)
    {
        m_relay.moveToThread(&m_relayThread);
        m_relayThread.start();
    }
    ~FloorQueue() override
    {
        m_relayThread.quit();
        m_relayThread.wait();
    }

    void post(const QString &name, int eventId, int param1, int param2)
    {
        if (!lookUp(name))
            return;
        m_queue.append(NotifyItem{eventId, param1, param2, name});
        if (m_woken)
            return;
        m_woken = true;
        QMetaObject::invokeMethod(&m_relay, [this] {
            QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

private:
    void drain()
    {
        m_woken = false;
        for (int left = m_queue.size(); left > 0; --left) {
            const NotifyItem item = m_queue.takeFirst();
            if (INotify *receiver = lookUp(item.pluginName))
                receiver->OnNotify(item.eventId, item.param1, item.param2);
        }
    }
    INotify *lookUp(const QString &name)
    {
        if (m_askExists && !m_container->IsPluginExist(name))
            return nullptr;
        return qobject_cast<INotify *>(m_container->GetPluginObject(name, 0));
    }

    PluginContainer *m_container;
    bool m_askExists;
    QList<NotifyItem> m_queue;
    bool m_woken = false;
    QThread m_relayThread;
    QObject m_relay;
};

void postFloor(benchmark::State &state, bool askExists)
{
    const int count = int(state.range(0));
    ServiceFixture fixture;
    FloorQueue floor(&fixture.container, askExists);
    const QString name = fixture.name();
    for (auto _ : state) {
        const qint64 target = fixture.delivered + count;
        for (int i = 0; i < count; ++i)
            floor.post(name, kEvent, i, 0);
        waitForDeliveries(fixture.delivered, target);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_PostFloor(benchmark::State &state)
{
    postFloor(state, false);
}

void BM_PostFloorWithExists(benchmark::State &state)
{
    postFloor(state, true);
}

// 3. One record from the call until OnNotify runs.

void BM_PostLatency(benchmark::State &state)
{
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    const QString name = fixture.name();
    Rounds rounds(state);
    for (auto _ : state) {
        const qint64 target = fixture.delivered + 1;
        rounds.start();
        fixture.service->PostNotify(name, kEvent, 0, 0);
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    rounds.reportPercentiles();
}

// Plain Qt's way through a second thread: a queued call into its event loop,
// which makes a queued call back.
void BM_CrossThreadQueuedLatency(benchmark::State &state)
{
    ServiceFixture fixture;
    INotify *receiver = fixture.receiver();
    QObject *receiverObject = fixture.receiverObject();
    QThread relayThread;
    QObject relay;
    relay.moveToThread(&relayThread);
    relayThread.start();
    Rounds rounds(state);
    for (auto _ : state) {
        const qint64 target = fixture.delivered + 1;
        rounds.start();
        QMetaObject::invokeMethod(
            &relay,
            [receiver, receiverObject] {
                QMetaObject::invokeMethod(
                    receiverObject, [receiver] { receiver->OnNotify(kEvent, 0, 0); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    relayThread.quit();
    relayThread.wait();
    rounds.reportPercentiles();
}

void BM_SameThreadQueuedLatency(benchmark::State &state)
{
    ServiceFixture fixture;
    INotify *receiver = fixture.receiver();
    Rounds rounds(state);
    for (auto _ : state) {
        const qint64 target = fixture.delivered + 1;
        rounds.start();
        QMetaObject::invokeMethod(
            fixture.receiverObject(), [receiver] { receiver->OnNotify(kEvent, 0, 0); },
            Qt::QueuedConnection);
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    rounds.reportPercentiles();
}

// 4. Pushes to K subscribers among M registry entries; the other entries are
// subscriptions to another event by names no receiver answers to. A round is
// a burst of pushes that makes 10,000 deliveries, so that the one hop
// through the worker is shared and the figure is the cost of a delivery.

void pushFanout(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    const int entries = int(state.range(1));
    const int pushes = std::max(1, 10000 / subscribers);
    ServiceFixture fixture(subscribers);
    if (!serviceReady(state, fixture))
        return;
    for (const QString &name : std::as_const(fixture.names))
        fixture.service->Subscribe(name, kEvent);
    for (int i = subscribers; i < entries; ++i)
        fixture.service->Subscribe(QStringLiteral("Other%1").arg(i), kOtherEvent);

    Rounds rounds(state);
    for (auto _ : state) {
        const qint64 target = fixture.delivered + qint64(pushes) * subscribers;
        rounds.start();
        for (int i = 0; i < pushes; ++i)
            fixture.service->PushNotify(kEvent, i, 2);
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    const double deliveries = double(state.iterations()) * pushes * subscribers;
    if (deliveries > 0)
        state.counters["ns_per_delivery"] = rounds.totalMicros() * 1e3 / deliveries;
    state.SetItemsProcessed(int64_t(deliveries));
}

void BM_PushFanout(benchmark::State &state)
{
    pushFanout(state);
}

void BM_PushFanoutTraffic(benchmark::State &state)
{
    TrafficOn traffic;
    pushFanout(state);
}

// 5. Subscribe and UnSubscribe: N pairs of one plugin against N plugins with
// one pair each (all of one event id), each subscribed and then
// unsubscribed once per round.

void subscribeRounds(benchmark::State &state, const QStringList &names, const QList<int> &ids)
{
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    const int count = int(names.size());
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            fixture.service->Subscribe(names.at(i), ids.at(i));
        for (int i = 0; i < count; ++i)
            fixture.service->UnSubscribe(names.at(i), ids.at(i));
    }
    const double calls = 2.0 * double(state.iterations()) * count;
    state.SetItemsProcessed(int64_t(calls));
}

void BM_SubscribeMany(benchmark::State &state)
{
    const int count = int(state.range(0));
    // Held on the heap like the other case's names, so that copies cost the
    // same.
    const QString name = QStringLiteral("Plugin%1").arg(0);
    QStringList names;
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        names.append(name);
        ids.append(i);
    }
    subscribeRounds(state, names, ids);
}

void BM_SubscribeSpread(benchmark::State &state)
{
    const int count = int(state.range(0));
    QStringList names;
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        names.append(QStringLiteral("Plugin%1").arg(i));
        ids.append(kEvent);
    }
    subscribeRounds(state, names, ids);
}

// 6. One stamped line, ours against the plain form, both to the dropping
// handler; and ours with the trace off.

void BM_TraceLine(benchmark::State &state)
{
    TraceOn trace;
    for (auto _ : state)
        TraceLog::stamped(kPath, "SendNotify", "called");
}

void BM_TraceLineNaive(benchmark::State &state)
{
    TraceOn trace;
    for (auto _ : state) {
        qDebug("%s: %s: %s: %s",
               QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")).toLocal8Bit().constData(),
               kPath, "SendNotify", "called");
    }
}

void BM_TraceLineOff(benchmark::State &state)
{
    for (auto _ : state)
        TraceLog::stamped(kPath, "SendNotify", "called");
}

// 7. Heap held per queued record: the records are posted while the event
// loop does not turn, so that none is delivered until they are all counted.

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_QueuedRecordBytes(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        ServiceFixture fixture;
        if (!serviceReady(state, fixture))
            return;
        const QString name = fixture.name();
        const size_t before = heapInUse();
        for (int i = 0; i < count; ++i)
            fixture.service->PostNotify(name, kEvent, i, 0);
        const size_t after = heapInUse();
        state.counters["bytes_per_record"] = (double(after) - double(before)) / count;
        waitForDeliveries(fixture.delivered, count);
    }
}

} // namespace

BENCHMARK(BM_SendNotify);
BENCHMARK(BM_SendNotifyFloor);
BENCHMARK(BM_SendNotifyTraced);
BENCHMARK(BM_SendNotifyTraffic);
BENCHMARK(BM_SendNotifyObserved);
BENCHMARK(BM_SendNotifyStatistics);
BENCHMARK(BM_SendNotifyWatchdog);
BENCHMARK(BM_SendNotifyStatisticsWatchdog);
BENCHMARK(BM_PostBurst)->RangeMultiplier(10)->Range(1, 1000000)->UseRealTime();
BENCHMARK(BM_PostBurstTraffic)->Arg(10000)->UseRealTime();
BENCHMARK(BM_PostBurstStatistics)->Arg(10000)->UseRealTime();
BENCHMARK(BM_PostBurstWatchdog)->Arg(10000)->UseRealTime();
BENCHMARK(BM_PostBurstStatisticsWatchdog)->Arg(10000)->UseRealTime();
BENCHMARK(BM_PostFloor)->RangeMultiplier(10)->Range(1, 1000000)->UseRealTime();
BENCHMARK(BM_PostFloorWithExists)->Arg(10000)->UseRealTime();
BENCHMARK(BM_QueuedCallBurst)->RangeMultiplier(10)->Range(1, 1000000)->UseRealTime();
BENCHMARK(BM_PostLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrossThreadQueuedLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SameThreadQueuedLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushFanout)->ArgsProduct({{1, 10, 100}, {100, 1000, 10000, 100000}})->UseManualTime();
BENCHMARK(BM_PushFanoutTraffic)->Args({100, 100})->UseManualTime();
BENCHMARK(BM_SubscribeMany)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SubscribeSpread)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TraceLine);
BENCHMARK(BM_TraceLineNaive);
BENCHMARK(BM_TraceLineOff);
BENCHMARK(BM_QueuedRecordBytes)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    s_previousHandler = qInstallMessageHandler(dropDebugLines);
    setTrace(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
