// The service's costs against hand-made floors and against plain Qt, in one
// run (other libraries doing the same jobs: peer_bench.cpp). Every case runs
// with the trace and the traffic silenced, except the traced ones and the
// *Traffic ones, which turn one on and hand each line to a handler that
// drops it, and the *Observed ones, which give the service an observer that
// does nothing.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "ContextSwitches.h"
#include "CountingReceiver.h"
#include "NotifyItem.h"
#include "NotifyUIService.h"
#include "PluginContainer.h"
#include "ProtocolFloorWorker.h"
#include "Startup.h"
#include "TraceLog.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Rounds;
using BenchSupport::runBursts;
using BenchSupport::waitForDeliveries;

const char kPath[] = "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp";
const int kEvent = 1;
const int kOtherEvent = 2;

QtMessageHandler s_previousHandler = nullptr;

// A run for bench/instructions.sh (--counted_iterations), under callgrind,
// some fifty times slower than at native speed: a burst of 10,000 records
// would be cut into slices there that it is not cut into natively (about
// 1 ms), and each slice's turn of the loop would be counted per record. With
// this budget a burst is one slice, as natively.
bool s_countedRun = false;
const std::chrono::microseconds kCountedSliceBudget = std::chrono::seconds(10);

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
        if (service && s_countedRun)
            service->SetSliceBudget(kCountedSliceBudget);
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

// The floors: the transport only (one lookup, a cast, the call), and checked,
// with the container's calls the service must make, IsPluginExist before
// GetPluginObject, and nothing else.
void sendFloor(benchmark::State &state, bool checked)
{
    ServiceFixture fixture;
    PluginContainer *container = Startup::GetPluginContainer();
    const QString name = fixture.name();
    for (auto _ : state) {
        INotify *receiver = nullptr;
        if (!checked || container->IsPluginExist(name))
            receiver = qobject_cast<INotify *>(container->GetPluginObject(name, 0));
        benchmark::DoNotOptimize(receiver ? receiver->OnNotify(kEvent, 1, 2) : -1);
    }
}

void BM_SendNotifyFloor(benchmark::State &state)
{
    sendFloor(state, false);
}

void BM_SendNotifyFloorChecked(benchmark::State &state)
{
    sendFloor(state, true);
}

// 2. Bursts until the last record is delivered.

void postBurst(benchmark::State &state, int metering = Unmetered)
{
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    meter(fixture, metering);
    const QString name = fixture.name();
    runBursts(state, fixture.delivered,
              [&](int i) { fixture.service->PostNotify(name, kEvent, i, 0); });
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

// Qt's queued call, one per record: the peer every plugin has at hand.
void BM_QueuedCallBurst(benchmark::State &state)
{
    ServiceFixture fixture;
    INotify *receiver = fixture.receiver();
    QObject *receiverObject = fixture.receiverObject();
    runBursts(state, fixture.delivered, [&](int i) {
        QMetaObject::invokeMethod(
            receiverObject, [receiver, i] { receiver->OnNotify(kEvent, i, 0); },
            Qt::QueuedConnection);
    });
}

// How long the main thread's loop does not turn while a burst is delivered:
// the longest gap between two timeouts of a 1 ms precise timer, from the
// last post until the first timeout after the last delivery. Posting itself
// is not counted.
void BM_LoopStallDuringBurst(benchmark::State &state)
{
    const int count = int(state.range(0));
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    const QString name = fixture.name();
    BenchSupport::LoopGapMeter meter;
    std::vector<double> longest;
    for (auto _ : state) {
        const qint64 target = fixture.delivered + count;
        for (int i = 0; i < count; ++i)
            fixture.service->PostNotify(name, kEvent, i, 0);
        meter.start();
        waitForDeliveries(fixture.delivered, target);
        longest.push_back(meter.stop());
    }
    state.SetItemsProcessed(state.iterations() * count);
    BenchSupport::reportGaps(state, longest);
}

// The longest gap of the loop with slow records (a slice is bounded by time
// whatever a record costs): 0, a fresh queue's 100 records of 10 ms; 1, 300
// records of 2 ms in a run after a run of 10,000 cheap ones; 2, 10,000 cheap
// then 300 records of 2 ms in one run. The budget is 5 ms.
void BM_LoopGapSlowRecords(benchmark::State &state)
{
    const int shape = int(state.range(0));
    ServiceFixture fixture;
    if (!serviceReady(state, fixture))
        return;
    const QString name = fixture.name();
    const auto post = [&](int count, int micros) {
        for (int i = 0; i < count; ++i)
            fixture.service->PostNotify(name, micros > 0 ? int(CountingReceiver::kSlowEvent) : kEvent,
                                        i, micros);
    };
    BenchSupport::LoopGapMeter meter;
    std::vector<double> longest;
    for (auto _ : state) {
        if (shape == 1) {
            post(10000, 0);
            waitForDeliveries(fixture.delivered, fixture.delivered + 10000);
        }
        const qint64 before = fixture.delivered;
        if (shape == 2)
            post(10000, 0);
        post(shape == 0 ? 100 : 300, shape == 0 ? 10000 : 2000);
        meter.start();
        waitForDeliveries(fixture.delivered, before + (shape == 0 ? 100 : shape == 1 ? 300 : 10300));
        longest.push_back(meter.stop());
    }
    BenchSupport::reportGaps(state, longest);
}

// What slicing does to a big burst's promises, as counters: push_position,
// how many of 200,000 posts came before a push made right after them (all
// of them, as in one slot call); delivered_at_destroy, how many of 200,000
// posts were delivered by a destroy that a timer sends after the first
// delivery (all of them: the run had begun).
void BM_SlicedBurstPromises(benchmark::State &state)
{
    const int kPosts = 200000;
    double position = 0;
    double atDestroy = 0;
    for (auto _ : state) {
        {
            ServiceFixture fixture;
            if (!serviceReady(state, fixture))
                return;
            fixture.service->Subscribe(fixture.name(), CountingReceiver::kMarkEvent);
            for (int i = 0; i < kPosts; ++i)
                fixture.service->PostNotify(fixture.name(), kEvent, i, 0);
            fixture.service->PushNotify(CountingReceiver::kMarkEvent, 0, 0);
            waitForDeliveries(fixture.delivered, kPosts + 1);
            position = double(fixture.receivers.front()->markedAt);
        }
        ServiceFixture fixture;
        for (int i = 0; i < kPosts; ++i)
            fixture.service->PostNotify(fixture.name(), kEvent, i, 0);
        QTimer destroyer;
        qint64 delivered = -1;
        QObject::connect(&destroyer, &QTimer::timeout, [&] {
            if (fixture.delivered == 0 || delivered >= 0)
                return;
            CNotifyUIService::DestroyInstance();
            fixture.service = nullptr;
            delivered = fixture.delivered;
        });
        destroyer.start(0);
        while (delivered < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        atDestroy = double(delivered);
    }
    state.counters["push_position"] = position;
    state.counters["delivered_at_destroy"] = atDestroy;
}

// The floor for a burst, by hand: per record one container lookup
// to test the receiver and an append, then, drained in the main thread, one
// lookup, one cast and one call; one wake per burst, through a second thread
// and back, as the worker's. Checked, each lookup first asks IsPluginExist,
// as the service's lookup must: four container calls per record.
class FloorQueue : public QObject
{
public:
    FloorQueue(PluginContainer *container, bool checked)
        : m_container(container)
        , m_checked(checked)
    {
    }

    void post(const QString &name, int eventId, int param1, int param2)
    {
        if (!lookUp(name))
            return;
        m_queue.append(NotifyItem{eventId, param1, param2, 1, name});
        m_relay.wake(this, [this] { drain(); });
    }

private:
    void drain()
    {
        m_relay.drainBegun();
        for (int left = m_queue.size(); left > 0; --left) {
            const NotifyItem item = m_queue.takeFirst();
            if (INotify *receiver = lookUp(item.pluginName))
                receiver->OnNotify(item.eventId, item.param1, item.param2);
        }
    }
    INotify *lookUp(const QString &name)
    {
        if (m_checked && !m_container->IsPluginExist(name))
            return nullptr;
        return qobject_cast<INotify *>(m_container->GetPluginObject(name, 0));
    }

    PluginContainer *m_container;
    bool m_checked;
    QList<NotifyItem> m_queue;
    BenchSupport::Relay m_relay;
};

void postFloor(benchmark::State &state, bool checked)
{
    ServiceFixture fixture;
    FloorQueue floor(&fixture.container, checked);
    const QString name = fixture.name();
    runBursts(state, fixture.delivered, [&](int i) { floor.post(name, kEvent, i, 0); });
}

void BM_PostFloor(benchmark::State &state)
{
    postFloor(state, false);
}

void BM_PostFloorChecked(benchmark::State &state)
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
    const ContextSwitches switches;
    for (auto _ : state) {
        const qint64 target = fixture.delivered + 1;
        rounds.start();
        fixture.service->PostNotify(name, kEvent, 0, 0);
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    switches.report(state);
    rounds.reportPercentiles();
}

// The floor of one record's way through a worker: the worker's wake
// protocol and nothing else (ProtocolFloorWorker), its queued signal calling
// the receiver in the main thread.
void BM_PostLatencyFloor(benchmark::State &state)
{
    ServiceFixture fixture;
    INotify *receiver = fixture.receiver();
    ProtocolFloorWorker worker;
    QObject::connect(&worker, &ProtocolFloorWorker::woken, fixture.receiverObject(),
                     [receiver] { receiver->OnNotify(kEvent, 0, 0); });
    worker.start();
    Rounds rounds(state);
    const ContextSwitches switches;
    for (auto _ : state) {
        const qint64 target = fixture.delivered + 1;
        rounds.start();
        worker.wake();
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    switches.report(state);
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
    const ContextSwitches switches;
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
    switches.report(state);
    relayThread.quit();
    relayThread.wait();
    rounds.reportPercentiles();
}

void BM_SameThreadQueuedLatency(benchmark::State &state)
{
    ServiceFixture fixture;
    INotify *receiver = fixture.receiver();
    Rounds rounds(state);
    const ContextSwitches switches;
    for (auto _ : state) {
        const qint64 target = fixture.delivered + 1;
        rounds.start();
        QMetaObject::invokeMethod(
            fixture.receiverObject(), [receiver] { receiver->OnNotify(kEvent, 0, 0); },
            Qt::QueuedConnection);
        waitForDeliveries(fixture.delivered, target);
        rounds.stop();
    }
    switches.report(state);
    rounds.reportPercentiles();
}

// 4. Pushes to K subscribers among M registry entries; the other entries are
// subscriptions to another event by names no receiver answers to. A round is
// a burst of pushes that makes 10,000 deliveries, so that the one hop
// through the worker is shared and the figure is the cost of a delivery.

// Rounds of pushes, each until its deliveries are all made, timed per
// delivery.
template <typename Push>
void runPushRounds(benchmark::State &state, const qint64 &delivered, int subscribers, Push push)
{
    const int pushes = std::max(1, 10000 / subscribers);
    Rounds rounds(state);
    for (auto _ : state) {
        const qint64 target = delivered + qint64(pushes) * subscribers;
        rounds.start();
        for (int i = 0; i < pushes; ++i)
            push(i);
        waitForDeliveries(delivered, target);
        rounds.stop();
    }
    const double deliveries = double(state.iterations()) * pushes * subscribers;
    if (deliveries > 0)
        state.counters["ns_per_delivery"] = rounds.totalMicros() * 1e3 / deliveries;
    state.SetItemsProcessed(int64_t(deliveries));
}

void pushFanout(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    const int entries = int(state.range(1));
    ServiceFixture fixture(subscribers);
    if (!serviceReady(state, fixture))
        return;
    for (const QString &name : std::as_const(fixture.names))
        fixture.service->Subscribe(name, kEvent);
    for (int i = subscribers; i < entries; ++i)
        fixture.service->Subscribe(QStringLiteral("Other%1").arg(i), kOtherEvent);
    runPushRounds(state, fixture.delivered, subscribers,
                  [&](int i) { fixture.service->PushNotify(kEvent, i, 2); });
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

// The floor for a push, by hand: the records queued and drained in the main
// thread after one wake per burst, as the post floor's; each record goes to
// the subscribers in their order, with per receiver the container's calls the
// service must make, IsPluginExist and then GetPluginObject, each with a
// copy of the name, a cast and the call.
class PushFloor : public QObject
{
public:
    PushFloor(PluginContainer *container, const QStringList &subscribers)
        : m_container(container)
        , m_subscribers(subscribers)
    {
    }

    void push(int eventId, int param1, int param2)
    {
        m_queue.append(PushItem{eventId, param1, param2, 1, -1, 0});
        m_relay.wake(this, [this] { drain(); });
    }

private:
    void drain()
    {
        m_relay.drainBegun();
        for (int left = m_queue.size(); left > 0; --left) {
            const PushItem item = m_queue.takeFirst();
            for (const QString &name : std::as_const(m_subscribers)) {
                if (INotify *receiver = lookUp(name))
                    receiver->OnNotify(item.eventId, item.param1, item.param2);
            }
        }
    }
    INotify *lookUp(const QString &name)
    {
        if (!m_container->IsPluginExist(name))
            return nullptr;
        return qobject_cast<INotify *>(m_container->GetPluginObject(name, 0));
    }

    PluginContainer *m_container;
    const QStringList m_subscribers;
    QList<PushItem> m_queue;
    BenchSupport::Relay m_relay;
};

void BM_PushFanoutFloorChecked(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    ServiceFixture fixture(subscribers);
    PushFloor floor(&fixture.container, fixture.names);
    runPushRounds(state, fixture.delivered, subscribers,
                  [&](int i) { floor.push(kEvent, i, 2); });
}

// Broadcasts to the S receivers the container holds, in rounds of 10,000
// deliveries as the pushes'.
void BM_BroadcastFanout(benchmark::State &state)
{
    const int receivers = int(state.range(0));
    ServiceFixture fixture(receivers);
    if (!serviceReady(state, fixture))
        return;
    runPushRounds(state, fixture.delivered, receivers,
                  [&](int i) { fixture.service->BroadcastNotify(kEvent, i, 2); });
}

// The floor for a broadcast, by hand: queued and drained as the push floor's;
// each record asks the container for its plugins' names, then for each name
// IsPluginExist and GetPluginObject, each with a copy of the name, a cast and
// the call, as the service asks it.
class BroadcastFloor : public QObject
{
public:
    explicit BroadcastFloor(PluginContainer *container)
        : m_container(container)
    {
    }

    void broadcast(int eventId, int param1, int param2)
    {
        m_queue.append(NotifyItem{eventId, param1, param2, 1, QString()});
        m_relay.wake(this, [this] { drain(); });
    }

private:
    void drain()
    {
        m_relay.drainBegun();
        for (int left = m_queue.size(); left > 0; --left) {
            const NotifyItem item = m_queue.takeFirst();
            const QStringList names = m_container->GetPluginNameList();
            for (const QString &name : names) {
                if (!m_container->IsPluginExist(name))
                    continue;
                if (INotify *receiver = qobject_cast<INotify *>(m_container->GetPluginObject(name, 0)))
                    receiver->OnNotify(item.eventId, item.param1, item.param2);
            }
        }
    }

    PluginContainer *m_container;
    QList<NotifyItem> m_queue;
    BenchSupport::Relay m_relay;
};

void BM_BroadcastFanoutFloorChecked(benchmark::State &state)
{
    const int receivers = int(state.range(0));
    ServiceFixture fixture(receivers);
    BroadcastFloor floor(&fixture.container);
    runPushRounds(state, fixture.delivered, receivers,
                  [&](int i) { floor.broadcast(kEvent, i, 2); });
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

// The statistics' table at its cap: a send to each of Arg event ids with
// the statistics on, so that each makes a row of its own (with its two
// histograms). Resident memory from /proc/self/statm and the heap, before
// and after; the table is freed by the reset.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void BM_StatisticsRowsMemory(benchmark::State &state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        ServiceFixture fixture;
        if (!serviceReady(state, fixture))
            return;
        meter(fixture, Statistics);
        const QString name = fixture.name();
        const size_t heapBefore = heapInUse();
        const qint64 residentBefore = residentBytes();
        for (int i = 0; i < rows; ++i)
            fixture.service->SendNotify(name, i, 0, 0);
        const double heap = double(heapInUse()) - double(heapBefore);
        const double resident = double(residentBytes() - residentBefore);
        state.counters["rows"] = double(fixture.service->Statistics().size());
        state.counters["heap_MiB"] = heap / (1024 * 1024);
        state.counters["resident_MiB"] = resident / (1024 * 1024);
        state.counters["bytes_per_row"] = heap / rows;
        fixture.service->ResetStatistics();
    }
}

} // namespace

BENCHMARK(BM_SendNotify);
BENCHMARK(BM_SendNotifyFloor);
BENCHMARK(BM_SendNotifyFloorChecked);
BENCHMARK(BM_SendNotifyTraced);
BENCHMARK(BM_SendNotifyTraffic);
BENCHMARK(BM_SendNotifyObserved);
BENCHMARK(BM_SendNotifyStatistics);
BENCHMARK(BM_SendNotifyWatchdog);
BENCHMARK(BM_SendNotifyStatisticsWatchdog);
BENCHMARK(BM_PostBurst)->RangeMultiplier(10)->Range(1, 1000000)->UseManualTime();
BENCHMARK(BM_PostBurstTraffic)->Arg(10000)->UseManualTime();
BENCHMARK(BM_PostBurstStatistics)->Arg(10000)->UseManualTime();
BENCHMARK(BM_PostBurstWatchdog)->Arg(10000)->UseManualTime();
BENCHMARK(BM_PostBurstStatisticsWatchdog)->Arg(10000)->UseManualTime();
BENCHMARK(BM_PostFloor)->RangeMultiplier(10)->Range(1, 1000000)->UseManualTime();
BENCHMARK(BM_PostFloorChecked)->RangeMultiplier(10)->Range(1, 1000000)->UseManualTime();
BENCHMARK(BM_QueuedCallBurst)->RangeMultiplier(10)->Range(1, 1000000)->UseManualTime();
BENCHMARK(BM_LoopStallDuringBurst)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlicedBurstPromises)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopGapSlowRecords)->DenseRange(0, 2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostLatencyFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrossThreadQueuedLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SameThreadQueuedLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushFanout)
        ->ArgsProduct({{1, 10, 100}, {100, 1000, 10000, 100000}})
        ->Args({100000, 100000})
        ->UseManualTime();
BENCHMARK(BM_PushFanoutTraffic)->Args({100, 100})->UseManualTime();
BENCHMARK(BM_PushFanoutFloorChecked)->Arg(100)->Arg(100000)->UseManualTime();
BENCHMARK(BM_BroadcastFanout)->Arg(1)->Arg(100)->UseManualTime();
BENCHMARK(BM_BroadcastFanoutFloorChecked)->Arg(1)->Arg(100)->UseManualTime();
BENCHMARK(BM_SubscribeMany)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SubscribeSpread)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TraceLine);
BENCHMARK(BM_TraceLineNaive);
BENCHMARK(BM_TraceLineOff);
BENCHMARK(BM_QueuedRecordBytes)->Arg(1000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsRowsMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// The cases bench/instructions.sh counts, each registered once more as
// "counted/NAME" with a fixed number of iterations, so that callgrind's
// counts of two runs at two numbers differ by those iterations' work alone:
// the start-up, the fixture and the first round's warming cancel out.
struct CountedCase
{
    const char *name;
    void (*function)(benchmark::State &);
    std::vector<int64_t> args;
};

const CountedCase kCountedCases[] = {
    {"BM_SendNotify", BM_SendNotify, {}},
    {"BM_SendNotifyFloorChecked", BM_SendNotifyFloorChecked, {}},
    {"BM_SendNotifyStatistics", BM_SendNotifyStatistics, {}},
    {"BM_SendNotifyWatchdog", BM_SendNotifyWatchdog, {}},
    {"BM_PostBurst", BM_PostBurst, {10000}},
    {"BM_PostFloorChecked", BM_PostFloorChecked, {10000}},
    {"BM_PushFanout", BM_PushFanout, {100, 100}},
    {"BM_PushFanoutFloorChecked", BM_PushFanoutFloorChecked, {100}},
    {"BM_BroadcastFanout", BM_BroadcastFanout, {100}},
    {"BM_BroadcastFanoutFloorChecked", BM_BroadcastFanoutFloorChecked, {100}},
};

const char kCountedOption[] = "--counted_iterations=";

// Takes --counted_iterations=N out of the arguments; 0 without it.
int takeCountedIterations(int &argc, char **argv)
{
    int iterations = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith(kCountedOption))
            iterations = argument.mid(int(sizeof(kCountedOption)) - 1).toInt();
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return iterations;
}

void registerCountedCases(int iterations)
{
    s_countedRun = true;
    for (const CountedCase &counted : kCountedCases) {
        benchmark::internal::Benchmark *registered = benchmark::RegisterBenchmark(
                (std::string("counted/") + counted.name).c_str(), counted.function);
        if (!counted.args.empty())
            registered->Args(counted.args);
        registered->Iterations(iterations);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    s_previousHandler = qInstallMessageHandler(dropDebugLines);
    setTrace(false);
    const int countedIterations = takeCountedIterations(argc, argv);
    if (countedIterations > 0)
        registerCountedCases(countedIterations);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
