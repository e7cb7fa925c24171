// Other libraries doing the service's jobs, in the same run as the service's
// cases: queued delivery of a burst into the main thread's loop, and fan-out
// of one emission to S receivers. Each library's cases are built when its
// package was found; Qt's always are.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef NOTIFY_BENCH_POCO
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#endif
#ifdef NOTIFY_BENCH_BOOST
#include <boost/signals2/signal.hpp>
#endif
#ifdef NOTIFY_BENCH_SIGC
#include <sigc++/sigc++.h>
#endif

#include "BenchSupport.h"
#include "CountingReceiver.h"

// The sender of Qt's direct signals, outside the unnamed namespace so that
// the code moc generates for it can name it.
class PeerEmitter : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void notified(int eventId, int param1, int param2);
};

namespace {

using BenchSupport::Relay;
using BenchSupport::runBursts;

const int kEvent = 1;

struct Record
{
    int param1;
};

// 1. Queued delivery: a burst posted in the main thread, delivered there by
// its event loop. None of the peers looks a receiver up: each record goes to
// the one receiver the queue was made for.

class RecordEvent : public QEvent
{
public:
    explicit RecordEvent(int param1)
        : QEvent(type())
        , param1(param1)
    {
    }

    static QEvent::Type type()
    {
        static const int registered = QEvent::registerEventType();
        return QEvent::Type(registered);
    }

    const int param1;
};

class EventReceiver : public QObject
{
public:
    explicit EventReceiver(INotify *receiver)
        : m_receiver(receiver)
    {
    }

    bool event(QEvent *event) override
    {
        if (event->type() != RecordEvent::type())
            return QObject::event(event);
        m_receiver->OnNotify(kEvent, static_cast<RecordEvent *>(event)->param1, 0);
        return true;
    }

private:
    INotify *m_receiver;
};

// Qt's event queue: one posted event per record.
void BM_PeerQtPostEventBurst(benchmark::State &state)
{
    qint64 delivered = 0;
    CountingReceiver receiver(&delivered);
    EventReceiver target(&receiver);
    runBursts(state, delivered,
              [&](int i) { QCoreApplication::postEvent(&target, new RecordEvent(i)); });
}

// The least a queue with a worker needs: a mutex, a vector and a condition
// variable; the worker, woken once per burst, has the main thread drain it.
class StdQueue : public QObject
{
public:
    explicit StdQueue(INotify *receiver)
        : m_receiver(receiver)
        , m_worker([this] { work(); })
    {
    }
    ~StdQueue() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_worker.join();
    }

    void post(int param1)
    {
        bool wake;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(Record{param1});
            wake = !m_drainDue;
            m_drainDue = m_wakeDue = true;
        }
        if (wake)
            m_wake.notify_one();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_wakeDue; });
            if (m_quit)
                return;
            m_wakeDue = false;
            QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
        }
    }
    void drain()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_taken.swap(m_records);
            m_drainDue = false;
        }
        for (const Record &record : m_taken)
            m_receiver->OnNotify(kEvent, record.param1, 0);
        m_taken.clear();
    }

    INotify *m_receiver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Record> m_records;
    std::vector<Record> m_taken; // the main thread's: keeps its room
    bool m_drainDue = false;
    bool m_wakeDue = false;
    bool m_quit = false;
    std::thread m_worker; // last: starts once the rest is built
};

void BM_PeerStdQueueBurst(benchmark::State &state)
{
    qint64 delivered = 0;
    CountingReceiver receiver(&delivered);
    StdQueue queue(&receiver);
    runBursts(state, delivered, [&](int i) { queue.post(i); });
}

#ifdef NOTIFY_BENCH_POCO
class RecordNotification : public Poco::Notification
{
public:
    explicit RecordNotification(int param1)
        : param1(param1)
    {
    }

    const int param1;
};

// Poco's NotificationQueue, one reference-counted notification per record,
// drained in the main thread after one wake per burst, as the service's.
class PocoQueue : public QObject
{
public:
    explicit PocoQueue(INotify *receiver)
        : m_receiver(receiver)
    {
    }

    void post(int param1)
    {
        m_queue.enqueueNotification(new RecordNotification(param1));
        m_relay.wake(this, [this] { drain(); });
    }

private:
    void drain()
    {
        m_relay.drainBegun();
        for (;;) {
            // The queue hands over its reference.
            const Poco::AutoPtr<Poco::Notification> taken(m_queue.dequeueNotification());
            if (taken.isNull())
                return;
            m_receiver->OnNotify(kEvent, static_cast<const RecordNotification *>(taken.get())->param1, 0);
        }
    }

    INotify *m_receiver;
    Poco::NotificationQueue m_queue;
    Relay m_relay;
};

void BM_PeerPocoQueueBurst(benchmark::State &state)
{
    qint64 delivered = 0;
    CountingReceiver receiver(&delivered);
    PocoQueue queue(&receiver);
    runBursts(state, delivered, [&](int i) { queue.post(i); });
}
#endif

// 2. Fan-out: direct calls of S receivers per emission, in rounds of 10,000
// deliveries, as BM_PushFanout's.

struct Receivers
{
    explicit Receivers(int count)
    {
        for (int i = 0; i < count; ++i)
            all.emplace_back(new CountingReceiver(&delivered));
    }

    qint64 delivered = 0;
    std::vector<std::unique_ptr<CountingReceiver>> all;
};

template <typename Fire>
void runFanout(benchmark::State &state, int subscribers, Fire fire)
{
    const int emissions = std::max(1, 10000 / subscribers);
    BenchSupport::Rounds rounds(state);
    for (auto _ : state) {
        rounds.start();
        for (int i = 0; i < emissions; ++i)
            fire(i);
        rounds.stop();
    }
    const double deliveries = double(state.iterations()) * emissions * subscribers;
    if (deliveries > 0)
        state.counters["ns_per_delivery"] = rounds.totalMicros() * 1e3 / deliveries;
    state.SetItemsProcessed(int64_t(deliveries));
}

void BM_PeerQtSignalFanout(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    Receivers receivers(subscribers);
    PeerEmitter emitter;
    for (const auto &receiver : receivers.all)
        QObject::connect(&emitter, &PeerEmitter::notified, receiver.get(), &CountingReceiver::OnNotify);
    runFanout(state, subscribers, [&](int i) { Q_EMIT emitter.notified(kEvent, i, 2); });
}

// Boost.Signals2's and sigc++'s signals: connect takes any function object.
template <typename Signal>
void functorSignalFanout(benchmark::State &state)
{
    const int subscribers = int(state.range(0));
    Receivers receivers(subscribers);
    Signal signal;
    for (const auto &receiver : receivers.all) {
        CountingReceiver *target = receiver.get();
        signal.connect([target](int eventId, int param1, int param2) {
            target->OnNotify(eventId, param1, param2);
        });
    }
    runFanout(state, subscribers, [&](int i) { signal(kEvent, i, 2); });
}

#ifdef NOTIFY_BENCH_BOOST
void BM_PeerBoostSignals2Fanout(benchmark::State &state)
{
    functorSignalFanout<boost::signals2::signal<void(int, int, int)>>(state);
}
#endif

#ifdef NOTIFY_BENCH_SIGC
void BM_PeerSigcFanout(benchmark::State &state)
{
    functorSignalFanout<sigc::signal<void(int, int, int)>>(state);
}
#endif

} // namespace

// As the service's bursts: one record (its latency), 10,000, 1,000,000.
#define PEER_BURST(name) BENCHMARK(name)->Arg(1)->Arg(10000)->Arg(1000000)->UseManualTime()
#define PEER_FANOUT(name) BENCHMARK(name)->Arg(1)->Arg(10)->Arg(100)->Arg(100000)->UseManualTime()

PEER_BURST(BM_PeerQtPostEventBurst);
PEER_BURST(BM_PeerStdQueueBurst);
#ifdef NOTIFY_BENCH_POCO
PEER_BURST(BM_PeerPocoQueueBurst);
#endif
PEER_FANOUT(BM_PeerQtSignalFanout);
#ifdef NOTIFY_BENCH_BOOST
PEER_FANOUT(BM_PeerBoostSignals2Fanout);
#endif
#ifdef NOTIFY_BENCH_SIGC
PEER_FANOUT(BM_PeerSigcFanout);
#endif

#include "peer_bench.moc"
