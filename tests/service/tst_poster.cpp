#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "INotifyInspector.h"
#include "INotifyPosterFactory.h"
#include "NotifyTraffic.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"
#include "WaitFor.h"

// Posters: the service's deferred deliveries from any thread. Records are
// handed over in the caller's thread and delivered in the service's, through
// the same slots and trace as the service's own, after a line and a traffic
// event each as they are taken in.
class tst_Poster : public ServiceFixture
{
    Q_OBJECT

public:
    // Where a poster's operation is called from.
    enum Caller { MainThread, StdThread, QtThread };
    Q_ENUM(Caller)
    // What happened to the service before the call.
    enum Before { Nothing, Stopped, Destroyed };
    Q_ENUM(Before)

private slots:
    void init();
    void cleanup();

    void operations_data();
    void operations();
    void nullNameRefusedAtOnce();
    void receiverCheckedAtDelivery_data();
    void receiverCheckedAtDelivery();
    void createPosterOnlyInTheServiceThread();
    void queueStateCountsTheIntake();
    void runTakesInBehindTheQueuedRecords();
    void takeInOrderedAcrossObserversLoop_data();
    void takeInOrderedAcrossObserversLoop();
    void stopOrdersAcceptance_data();
    void stopOrdersAcceptance();
    void observerDestroysTheServiceAtTakeIn();
    void noContainerRefusesAtOnce();
    void boundRefusesAtOnce_data();
    void boundRefusesAtOnce();
    void intakeDrainedInSlices_data();
    void intakeDrainedInSlices();

private:
    // Runs call in the caller's thread and joins it; *thread is that thread's
    // id as the traffic gives it.
    static bool callFrom(Caller caller, const std::function<bool()> &call, quint64 *thread);
    bool operate(INotifyPoster *poster, Kind kind, int eventId, int param1);
    static QString posterLine(const char *function, const char *message);

    struct Observer : INotifyTrafficObserver
    {
        void OnTraffic(const NotifyTrafficEvent &event) override
        {
            events.append(event);
            threads.append(QThread::currentThread());
            if (onTraffic)
                onTraffic(event);
        }
        QList<NotifyTrafficEvent> events;
        QList<QThread *> threads;
        std::function<void(const NotifyTrafficEvent &)> onTraffic;
    };

    INotifyInspector *inspector() const { return qobject_cast<INotifyInspector *>(m_service); }
    INotifyPosterFactory *factory() const { return qobject_cast<INotifyPosterFactory *>(m_service); }
    QSharedPointer<INotifyPoster> createPoster() const
    {
        return qobject_cast<INotifyPosterFactory *>(m_service)->CreatePoster();
    }

    Observer m_observer;
};

namespace {

const QString B = QStringLiteral("B");
const int kEvent = 7;

quint64 currentThread()
{
    return quint64(quintptr(QThread::currentThreadId()));
}

const char *operationName(ServiceFixture::Kind kind)
{
    switch (kind) {
    case ServiceFixture::Post:
        return "PostNotify";
    case ServiceFixture::Broadcast:
        return "BroadcastNotify";
    case ServiceFixture::Push:
        return "PushNotify";
    case ServiceFixture::Send:
        break;
    }
    return nullptr;
}

NotifyTrafficEvent::Kind trafficKind(ServiceFixture::Kind kind)
{
    switch (kind) {
    case ServiceFixture::Post:
        return NotifyTrafficEvent::Post;
    case ServiceFixture::Broadcast:
        return NotifyTrafficEvent::Broadcast;
    case ServiceFixture::Push:
    case ServiceFixture::Send:
        break;
    }
    return NotifyTrafficEvent::Push;
}

} // namespace

void tst_Poster::init()
{
    initService();
    addReceiver(B);
    QVERIFY(m_service->Subscribe(B, kEvent));
    m_observer = Observer();
    inspector()->AddTrafficObserver(&m_observer);
    m_trace->clear();
}

void tst_Poster::cleanup()
{
    cleanupService();
}

bool tst_Poster::callFrom(Caller caller, const std::function<bool()> &call, quint64 *thread)
{
    bool result = false;
    auto body = [&] {
        *thread = currentThread();
        result = call();
    };
    switch (caller) {
    case MainThread:
        body();
        break;
    case StdThread:
        std::thread(body).join();
        break;
    case QtThread: {
        std::unique_ptr<QThread> qthread(QThread::create(body));
        qthread->start();
        qthread->wait();
        break;
    }
    }
    return result;
}

bool tst_Poster::operate(INotifyPoster *poster, Kind kind, int eventId, int param1)
{
    switch (kind) {
    case Post:
        return poster->PostNotify(B, eventId, param1, 0);
    case Broadcast:
        return poster->BroadcastNotify(eventId, param1, 0);
    case Push:
        return poster->PushNotify(eventId, param1, 0);
    case Send:
        break;
    }
    return false;
}

QString tst_Poster::posterLine(const char *function, const char *message)
{
    // The service refuses: its path, one of the three the trace ever names.
    return Trace::service(QLatin1String(function), QLatin1String(message));
}

void tst_Poster::operations_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<Before>("before");

    for (Kind kind : {Post, Broadcast, Push}) {
        for (Caller caller : {MainThread, StdThread, QtThread}) {
            for (Before before : {Nothing, Stopped, Destroyed}) {
                const QByteArray tag = QByteArray(operationName(kind)) + ", "
                                       + QMetaEnum::fromType<Caller>().valueToKey(caller) + ", "
                                       + QMetaEnum::fromType<Before>().valueToKey(before);
                QTest::newRow(tag.constData()) << kind << caller << before;
            }
        }
    }
}

// Accepted from every thread and delivered in the service's; refused with
// false once nothing could deliver, with a line of the producer's own.
void tst_Poster::operations()
{
    QFETCH(Kind, kind);
    QFETCH(Caller, caller);
    QFETCH(Before, before);

    QSharedPointer<INotifyPoster> poster = createPoster();
    QVERIFY(poster);
    QCOMPARE(serviceLines(), QStringList{line("CreatePoster", "called")});
    if (before == Stopped)
        m_service->StopThread();
    if (before == Destroyed) {
        CNotifyUIService::DestroyInstance();
        m_service = nullptr;
    }
    m_trace->clear();
    m_observer.events.clear();

    quint64 thread = 0;
    const bool accepted = callFrom(caller, [&] { return operate(poster.data(), kind, kEvent, 5); },
                                   &thread);
    if (before != Nothing) {
        QVERIFY(!accepted);
        const char *why = before == Stopped ? "Refused because the worker thread has stopped"
                                            : "Refused because the service is gone";
        // The worker's last lines after a stop race with it.
        QCOMPARE(m_trace->linesContaining(Trace::ServicePath),
                 QStringList{posterLine(operationName(kind), why)});
        QCOMPARE(m_trace->writerOf(posterLine(operationName(kind), why)) == QThread::currentThread(),
                 caller == MainThread);
        processPostedEvents();
        QVERIFY(m_log.isEmpty());
        QVERIFY(m_observer.events.isEmpty());
        return;
    }

    QVERIFY(accepted);
    // Nothing in the caller's thread: no line, no traffic, no delivery.
    QVERIFY(m_trace->lines().isEmpty());
    QVERIFY(m_observer.events.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_log, QStringList{QStringLiteral("B 7 5 0")}, kTimeout);
    QCOMPARE(m_plugins.size(), size_t(1));
    const auto *receiver = static_cast<TestReceiver *>(m_plugins.front().get());
    QCOMPARE(receiver->deliveries.last().thread, QCoreApplication::instance()->thread());

    const char *slot = slotOf(kind);
    const QByteArray takenIn = QByteArray(operationName(kind)) + " taken in from a poster";
    QStringList expected{line(slot, takenIn.constData())};
    if (kind == Post)
        expected << line(slot, "PostNotify");
    if (kind == Broadcast)
        expected << line(slot, "BraodNotify");
    expected << Trace::sendDelivered();
    QCOMPARE(recordLines(), expected);

    // The operation's event, then the delivery's, both in the service's thread.
    QCOMPARE(m_observer.events.size(), 2);
    QCOMPARE(m_observer.threads, (QList<QThread *>{m_service->thread(), m_service->thread()}));
    const NotifyTrafficEvent &operation = m_observer.events.at(0);
    QCOMPARE(operation.kind, trafficKind(kind));
    QCOMPARE(operation.outcome, NotifyTrafficEvent::Done);
    QCOMPARE(operation.pluginName, kind == Post ? B : QString());
    QCOMPARE(operation.eventId, kEvent);
    QCOMPARE(operation.param1, 5);
    QCOMPARE(operation.result, 1);
    QCOMPARE(operation.producerThread, thread);
    QCOMPARE(m_observer.events.at(1).result, 0);
    QCOMPARE(m_observer.events.at(1).producerThread, quint64(0));
    // Watched when it was accepted: the wait is known.
    QVERIFY(m_observer.events.at(1).queuedUs >= 0);
}

void tst_Poster::nullNameRefusedAtOnce()
{
    QSharedPointer<INotifyPoster> poster = createPoster();
    m_trace->clear();
    quint64 thread = 0;
    QVERIFY(!callFrom(StdThread, [&] { return poster->PostNotify(QString(), 1, 2, 3); }, &thread));
    QCOMPARE(m_trace->lines(), QStringList{posterLine("PostNotify", "Plugin Name is null")});
    QCOMPARE(inspector()->QueueState().posts, 0);
    processPostedEvents();
    QVERIFY(m_observer.events.isEmpty());
}

void tst_Poster::receiverCheckedAtDelivery_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown") << QStringLiteral("Ghost") << QStringLiteral("unknown plugin");
    QTest::newRow("empty, unknown") << QStringLiteral("") << QStringLiteral("unknown plugin");
    QTest::newRow("no INotify") << QStringLiteral("Plain") << QStringLiteral("not a receiver");
}

// The container is the service thread's: a poster's name is judged at
// delivery, where the record is dropped with a line and a refused event.
void tst_Poster::receiverCheckedAtDelivery()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    addPlain(QStringLiteral("Plain"));
    detachSlots();
    QSharedPointer<INotifyPoster> poster = createPoster();
    m_trace->clear();

    // A record behind it still arrives.
    quint64 thread = 0;
    QVERIFY(callFrom(StdThread, [&] {
        return poster->PostNotify(name, 1, 2, 3) && poster->PostNotify(B, 4, 0, 0);
    }, &thread));
    runSlot("onPostSignal");
    QCOMPARE(m_log, QStringList{QStringLiteral("B 4 0 0")});

    QStringList expected{line("onPostSignal", "PostNotify taken in from a poster"),
                         line("onPostSignal", "PostNotify taken in from a poster"),
                         line("onPostSignal", "PostNotify")};
    expected << Trace::sendRefused() << line("onPostSignal", "PostNotify") << Trace::sendDelivered();
    QCOMPARE(recordLines(), expected);
    QCOMPARE(m_observer.events.size(), 4);
    const NotifyTrafficEvent &dropped = m_observer.events.at(2);
    QCOMPARE(dropped.kind, NotifyTrafficEvent::DeliverPost);
    QCOMPARE(dropped.outcome, NotifyTrafficEvent::Refused);
    QCOMPARE(dropped.pluginName, name);
    QCOMPARE(dropped.result, -1);
    QCOMPARE(dropped.reason, reason);
}

void tst_Poster::createPosterOnlyInTheServiceThread()
{
    QSharedPointer<INotifyPoster> poster;
    auto *factory = qobject_cast<INotifyPosterFactory *>(m_service);
    QVERIFY(factory);
    std::thread([&] { poster = factory->CreatePoster(); }).join();
    QVERIFY(poster.isNull());
    QCOMPARE(m_trace->warnings().size(), 1);
    QVERIFY(m_trace->warnings().at(0).startsWith(QStringLiteral("CNotifyUIService::CreatePoster: ")));
    QVERIFY(m_trace->lines().isEmpty());
}

// Records in the intake are waiting records, and a run is on its way for them.
void tst_Poster::queueStateCountsTheIntake()
{
    detachSlots();
    QSharedPointer<INotifyPoster> poster = createPoster();
    std::thread([&] {
        poster->PostNotify(B, 1, 0, 0);
        poster->BroadcastNotify(2, 0, 0);
        poster->PushNotify(kEvent, 3, 0);
        poster->PostNotify(B, 4, 0, 0);
    }).join();
    NotifyQueueState state = inspector()->QueueState();
    QCOMPARE(state.posts, 2);
    QCOMPARE(state.broadcasts, 1);
    QCOMPARE(state.pushes, 1);

    // A post run takes both queues in; the push waits for its own run.
    runSlot("onPostSignal");
    QCOMPARE(m_log, (QStringList{QStringLiteral("B 1 0 0"), QStringLiteral("B 2 0 0"),
                                 QStringLiteral("B 4 0 0")}));
    state = inspector()->QueueState();
    QCOMPARE(state.posts + state.broadcasts, 0);
    QCOMPARE(state.pushes, 1);
    runSlot("onPushSignal");
    QCOMPARE(m_log.last(), QStringLiteral("B 7 3 0"));
    QCOMPARE(inspector()->QueueState().pushes, 0);
}

// Taken in at the start of a run, behind what the service's own thread had
// queued; a record the run's receivers queue waits for the next run.
void tst_Poster::runTakesInBehindTheQueuedRecords()
{
    detachSlots();
    QSharedPointer<INotifyPoster> poster = createPoster();
    QVERIFY(m_service->PostNotify(B, 1, 0, 0));
    std::thread([&] { poster->PostNotify(B, 2, 0, 0); }).join();
    bool once = true;
    m_hooks[B] = [&](int, int) {
        if (!once)
            return;
        once = false;
        std::thread([&] { poster->PostNotify(B, 3, 0, 0); }).join();
    };
    runSlot("onPostSignal");
    QCOMPARE(m_log, (QStringList{QStringLiteral("B 1 0 0"), QStringLiteral("B 2 0 0")}));
    runSlot("onPostSignal");
    QCOMPARE(m_log.last(), QStringLiteral("B 3 0 0"));
}

void tst_Poster::takeInOrderedAcrossObserversLoop_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("posts") << Post;
    QTest::newRow("broadcasts") << Broadcast;
    QTest::newRow("pushes") << Push;
}

// An observer that runs a nested event loop as it hears of the first record
// of a take-in lets the other queue's run take in what the producer handed
// over since: that comes behind the whole of the first take-in, in the
// producer's order.
void tst_Poster::takeInOrderedAcrossObserversLoop()
{
    QFETCH(Kind, kind);
    detachSlots();
    QSharedPointer<INotifyPoster> poster = createPoster();
    QVERIFY(operate(poster.data(), kind, kEvent, 1));
    QVERIFY(operate(poster.data(), kind, kEvent, 2));
    const char *otherSlot = kind == Push ? "onPostSignal" : "onPushSignal";
    bool once = true;
    m_observer.onTraffic = [&](const NotifyTrafficEvent &event) {
        if (event.producerThread == 0 || !std::exchange(once, false))
            return;
        QVERIFY(operate(poster.data(), kind, kEvent, 3));
        QVERIFY(QMetaObject::invokeMethod(m_service, otherSlot, Qt::QueuedConnection));
        QCoreApplication::processEvents();
    };
    runSlot(slotOf(kind));
    runSlot(slotOf(kind));
    QVERIFY(!once);
    QCOMPARE(m_log, (QStringList{QStringLiteral("B 7 1 0"), QStringLiteral("B 7 2 0"),
                                 QStringLiteral("B 7 3 0")}));
}

void tst_Poster::stopOrdersAcceptance_data()
{
    QTest::addColumn<int>("where");
    QTest::newRow("from the service's thread") << 0;
    QTest::newRow("inside a delivery") << 1;
    QTest::newRow("from another thread") << 2;
}

// Producers post without pause while StopThread comes: each record is either
// refused or delivered, once, in its producer's order, so that what a
// producer had accepted is a prefix of what it tried.
void tst_Poster::stopOrdersAcceptance()
{
    QFETCH(int, where);
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    inspector()->RemoveTrafficObserver(&m_observer);
    QSharedPointer<INotifyPoster> poster = createPoster();
    const int producers = 4;
    const int kMaxPerProducer = 25000;
    std::vector<int> accepted(producers, 0);
    std::atomic<int> started{0};
    bool stopped = false;
    if (where == 1) {
        m_hooks[B] = [&](int, int) {
            if (!std::exchange(stopped, true))
                m_service->StopThread();
        };
    }
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            started.fetch_add(1);
            for (int i = 0; i < kMaxPerProducer && poster->PostNotify(B, 1, p, i); ++i)
                accepted[size_t(p)] = i + 1;
        });
    }
    // The first delivery: the producers are under way.
    QVERIFY(QTest::qWaitFor([&] { return started.load() == producers && !m_log.isEmpty(); },
                            kTimeout));
    if (where == 0)
        m_service->StopThread();
    if (where == 2)
        std::thread([this] { m_service->StopThread(); }).join();
    for (std::thread &thread : threads)
        thread.join();
    QLoggingCategory::setFilterRules(QString());

    int total = 0;
    for (int count : accepted)
        total += count;
    QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), total, kTimeout);
    std::vector<int> next(producers, 0);
    for (const QString &entry : std::as_const(m_log)) {
        const QStringList fields = entry.split(QLatin1Char(' '));
        const int p = fields.at(2).toInt();
        QCOMPARE(fields.at(3).toInt(), next[size_t(p)]++);
    }
    processPostedEvents();
    QCOMPARE(m_log.size(), total);
    QCOMPARE(inspector()->QueueState().posts, 0);
}

// An observer that destroys the service as it hears of a record being taken
// in ends the run there; the rest go undelivered, as at any teardown.
void tst_Poster::observerDestroysTheServiceAtTakeIn()
{
    QSharedPointer<INotifyPoster> poster = createPoster();
    m_observer.onTraffic = [](const NotifyTrafficEvent &event) {
        if (event.kind == NotifyTrafficEvent::Post)
            CNotifyUIService::DestroyInstance();
    };
    const QPointer<CNotifyUIService> service(m_service);
    std::thread([&] {
        poster->PostNotify(B, 1, 0, 0);
        poster->PostNotify(B, 2, 0, 0);
    }).join();
    QTRY_VERIFY_WITH_TIMEOUT(service.isNull(), kTimeout);
    m_service = nullptr;
    processPostedEvents();
    QVERIFY(m_log.isEmpty());
    QVERIFY(!poster->PostNotify(B, 3, 0, 0));
}

// Without a container the service makes no connection: nothing would take
// a record in.
void tst_Poster::noContainerRefusesAtOnce()
{
    CNotifyUIService::DestroyInstance();
    Startup::SetPluginContainer(nullptr);
    // Once its worker has written its first line, which would otherwise land
    // among those compared below when that thread starts late.
    createService();
    QSharedPointer<INotifyPoster> poster = createPoster();
    m_trace->clear();
    QVERIFY(!poster->PushNotify(1, 0, 0));
    QCOMPARE(m_trace->lines(),
             QStringList{posterLine("PushNotify",
                                    "Refused because there is no plugin container to deliver through")});
}

void tst_Poster::boundRefusesAtOnce_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Caller>("caller");

    for (Kind kind : {Post, Broadcast, Push}) {
        for (Caller caller : {MainThread, StdThread, QtThread}) {
            const QByteArray tag = QByteArray(operationName(kind)) + ", "
                                   + QMetaEnum::fromType<Caller>().valueToKey(caller);
            QTest::newRow(tag.constData()) << kind << caller;
        }
    }
}

// Past the bound a poster's call answers false at once (the host's thread
// joins the caller without turning its loop: a call that waited would never
// return), with the service's line, and is counted; what was accepted is
// all delivered, the service's own calls are not bounded, and the room
// comes back once the records have gone into the queues.
void tst_Poster::boundRefusesAtOnce()
{
    QFETCH(Kind, kind);
    QFETCH(Caller, caller);
    const int kBound = 100;
    const int kPastIt = 3;

    QCOMPARE(factory()->IntakeBound(), 1 << 20);
    factory()->SetIntakeBound(kBound);
    QCOMPARE(factory()->IntakeBound(), kBound);
    QSharedPointer<INotifyPoster> poster = createPoster();
    int accepted = 0;
    quint64 thread = 0;
    callFrom(caller, [&] {
        for (int i = 0; i < kBound + kPastIt; ++i)
            accepted += operate(poster.data(), kind, kEvent, i) ? 1 : 0;
        return true;
    }, &thread);
    QCOMPARE(accepted, kBound);
    QCOMPARE(factory()->IntakeRefusals(), qint64(kPastIt));
    const QString refusal = Trace::service(QLatin1String(operationName(kind)),
                                           QStringLiteral("Refused because the poster intake is full"));
    QCOMPARE(m_trace->linesContaining(QStringLiteral("intake is full")),
             QStringList() << refusal << refusal << refusal);
    // The host's own calls keep their way.
    QVERIFY(enqueue(kind, B, kEvent, kBound));

    QVERIFY(waitFor([&] { return int(received(B).size()) == kBound + 1 && !inspector()->QueueState().runScheduled; },
                    kTimeout));
    QStringList expected;
    for (int i = 0; i < kBound; ++i)
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    QStringList got = received(B);
    // The host's record and the posters' come in no fixed order.
    QVERIFY(got.removeOne(QStringLiteral("%1 %2 0").arg(kEvent).arg(kBound)));
    QCOMPARE(got, expected);
    QVERIFY(callFrom(caller, [&] { return operate(poster.data(), kind, kEvent, 0); }, &thread));
    QCOMPARE(factory()->IntakeRefusals(), qint64(kPastIt));
}

void tst_Poster::intakeDrainedInSlices_data()
{
    QTest::addColumn<Kind>("kind");
    for (Kind kind : {Post, Broadcast, Push})
        QTest::newRow(operationName(kind)) << kind;
}

// A flood handed over while the host's thread was busy goes into the queues
// in pieces that fit a slice: the event loop turns between them, and every
// record is delivered once, in its producer's order.
void tst_Poster::intakeDrainedInSlices()
{
    QFETCH(Kind, kind);
    const int kFlood = 200;
    inspector()->RemoveTrafficObserver(&m_observer);
    m_service->SetSliceBudget(std::chrono::microseconds(0));
    QSharedPointer<INotifyPoster> poster = createPoster();
    quint64 thread = 0;
    QVERIFY(callFrom(StdThread, [&] {
        bool all = true;
        for (int i = 0; i < kFlood; ++i)
            all = operate(poster.data(), kind, kEvent, i) && all;
        return all;
    }, &thread));
    const QString takenIn = QLatin1String(operationName(kind)) + QStringLiteral(" taken in from a poster");
    QList<int> takenInAtTicks;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        takenInAtTicks.append(int(m_trace->linesContaining(takenIn).size()));
    });
    ticker.start(0);

    QVERIFY(waitFor([&] { return int(received(B).size()) == kFlood && !inspector()->QueueState().runScheduled; },
                    kTimeout));
    ticker.stop();
    QStringList expected;
    for (int i = 0; i < kFlood; ++i)
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    QCOMPARE(received(B), expected);
    // Ticks came while some had been taken in and others still waited.
    QVERIFY2(std::any_of(takenInAtTicks.begin(), takenInAtTicks.end(),
                         [&](int count) { return count > 0 && count < kFlood; }),
             qPrintable(QStringLiteral("taken in at the ticks: %1 ...").arg(takenInAtTicks.value(0))));
    const NotifyQueueState state = inspector()->QueueState();
    QCOMPARE(state.posts + state.broadcasts + state.pushes, 0);
}

QTEST_GUILESS_MAIN(tst_Poster)
#include "tst_poster.moc"
