#include <QtTest>

#include <functional>
#include <thread>

#include "INotifyInspector.h"
#include "NotifyTraffic.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "TestReceiver.h"
#include "WaitFor.h"

// The service handed to a thread of the host's own (a std::thread, the way a
// plugin's background work would call it). Nothing in the service is locked,
// so such calls are refused the way Qt refuses an object used from the wrong
// thread: a warning naming both threads, a failure result, and nothing
// touched: no trace line, no queue, no registry, no container.
class tst_ForeignThread : public ServiceFixture
{
    Q_OBJECT

public:
    enum Operation {
        Subscribe,
        UnSubscribe,
        SendNotify,
        PostNotify,
        BroadcastNotify,
        PushNotify,
        GetNotifyPlugin,
        Subscriptions,
        QueueState,
        AddTrafficObserver
    };
    Q_ENUM(Operation)

private slots:
    void init();
    void cleanup();

    void refusedFromAnotherThread_data();
    void refusedFromAnotherThread();
    void concurrentCallsLeaveTheQueueIntact();
    void stopThreadFromAnyThread();
    void movedServiceFollowsItsThread();
    void warningsHaveACategoryOfTheirOwn_data();
    void warningsHaveACategoryOfTheirOwn();

private:
    // Runs call in a new std::thread and joins it; the thread's QThread is
    // what the warnings name.
    QThread *runInOtherThread(const std::function<void()> &call);
    QString refusal(const char *operation, QThread *caller) const;
    // Every kind of slot run, then every posted event: whatever was queued is
    // delivered by now.
    void deliverEverything();

    struct Observer : INotifyTrafficObserver
    {
        void OnTraffic(const NotifyTrafficEvent &) override { ++heard; }
        int heard = 0;
    } m_observer;
};

namespace {

const QString B = QStringLiteral("B");
// B holds this subscription; the foreign calls aim at it or beside it.
const int kSubscribed = 5;
const int kOther = 6;

} // namespace

void tst_ForeignThread::init()
{
    initService();
    addReceiver(B);
    QVERIFY(m_service->Subscribe(B, kSubscribed));
    m_trace->clear();
    m_container->resetCounts();
}

void tst_ForeignThread::cleanup()
{
    if (m_service)
        m_service->RemoveTrafficObserver(&m_observer);
    m_observer.heard = 0;
    cleanupService();
}

QThread *tst_ForeignThread::runInOtherThread(const std::function<void()> &call)
{
    QThread *caller = nullptr;
    std::thread thread([&] {
        caller = QThread::currentThread();
        call();
    });
    thread.join();
    return caller;
}

QString tst_ForeignThread::refusal(const char *operation, QThread *caller) const
{
    return QString::asprintf("CNotifyUIService::%s: Current thread (%p) is not the service's "
                             "thread (%p). The call is refused.",
                             operation, static_cast<void *>(caller),
                             static_cast<void *>(m_service->thread()));
}

// Each slot once, then whatever its run goes on with (a run longer than its
// slice's budget continues after a turn of the event loop), until no run is
// on its way.
void tst_ForeignThread::deliverEverything()
{
    for (Kind kind : {Post, Broadcast, Push})
        runSlot(slotOf(kind));
    auto *inspector = qobject_cast<INotifyInspector *>(static_cast<QObject *>(m_service));
    QVERIFY(inspector);
    QVERIFY(waitFor([inspector] { return !inspector->QueueState().runScheduled; }, kTimeout));
    processPostedEvents();
}

void tst_ForeignThread::refusedFromAnotherThread_data()
{
    QTest::addColumn<Operation>("operation");
    // What each call would change, had it been carried out: B would lose or
    // gain a subscription, or get a delivery.
    QTest::newRow("Subscribe") << Subscribe;
    QTest::newRow("UnSubscribe") << UnSubscribe;
    QTest::newRow("SendNotify") << SendNotify;
    QTest::newRow("PostNotify") << PostNotify;
    QTest::newRow("BroadcastNotify") << BroadcastNotify;
    QTest::newRow("PushNotify") << PushNotify;
    QTest::newRow("getNotifyPlugin") << GetNotifyPlugin;
    // The inspection interface, for tools: they would read the registry and
    // the queues while this thread changes them, or hear nothing.
    QTest::newRow("Subscriptions") << Subscriptions;
    QTest::newRow("QueueState") << QueueState;
    QTest::newRow("AddTrafficObserver") << AddTrafficObserver;
}

void tst_ForeignThread::refusedFromAnotherThread()
{
    QFETCH(Operation, operation);

    bool refused = false;
    QThread *caller = runInOtherThread([&] {
        switch (operation) {
        case Subscribe:
            refused = !m_service->Subscribe(B, kOther);
            break;
        case UnSubscribe:
            refused = !m_service->UnSubscribe(B, kSubscribed);
            break;
        case SendNotify:
            refused = m_service->SendNotify(B, 1, 0, 0) == -1;
            break;
        case PostNotify:
            refused = !m_service->PostNotify(B, 2, 0, 0);
            break;
        case BroadcastNotify:
            refused = !m_service->BroadcastNotify(3, 0, 0);
            break;
        case PushNotify:
            refused = !m_service->PushNotify(kSubscribed, 4, 0);
            break;
        case GetNotifyPlugin:
            refused = !m_service->getNotifyPlugin(B);
            break;
        case Subscriptions:
            refused = m_service->Subscriptions().isEmpty();
            break;
        case QueueState:
            refused = !m_service->QueueState().workerRunning;
            break;
        case AddTrafficObserver:
            m_service->AddTrafficObserver(&m_observer);
            refused = true;
            break;
        }
    });
    QVERIFY(caller);
    QVERIFY(caller != m_service->thread());
    QVERIFY(refused);
    const char *name = QTest::currentDataTag();
    QCOMPARE(m_trace->warnings(), QStringList{refusal(name, caller)});
    QCOMPARE(serviceLines(), QStringList());
    QCOMPARE(m_container->calls, QStringList());

    // Nothing was queued, and the registry is as it was: B still holds its
    // one subscription and no other.
    deliverEverything();
    QCOMPARE(received(B), QStringList());
    QVERIFY(m_service->PushNotify(kSubscribed, 7, 0));
    QVERIFY(m_service->PushNotify(kOther, 8, 0));
    deliverEverything();
    QCOMPARE(received(B), QStringList{QStringLiteral("5 7 0")});
    QCOMPARE(m_observer.heard, 0);
}

// The heap stays whole while another thread keeps calling: every post of the
// service's own thread is delivered once, in order, and none of the other's.
void tst_ForeignThread::concurrentCallsLeaveTheQueueIntact()
{
    // Below QtTest's default limit of printed warnings.
    const int count = 1500;
    std::thread other([this] {
        for (int i = 0; i < count; ++i)
            m_service->PostNotify(B, 2, i, 0);
    });
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        QVERIFY(m_service->PostNotify(B, 1, i, 0));
        expected.append(QStringLiteral("1 %1 0").arg(i));
    }
    other.join();
    deliverEverything();
    QCOMPARE(received(B), expected);
    QCOMPARE(m_trace->warnings().size(), count);
}

// StopThread only sets the worker's flag under its lock: allowed anywhere.
void tst_ForeignThread::stopThreadFromAnyThread()
{
    runInOtherThread([this] { m_service->StopThread(); });
    QTRY_VERIFY_WITH_TIMEOUT(m_trace->lines().contains(Trace::workerClosing()), kTimeout);
    QCOMPARE(m_trace->warnings(), QStringList());
    QCOMPARE(serviceLines(), QStringList{line("StopThread", "called")});
}

// A host that moves the service to another thread makes that the one
// allowed, and the thread it left a foreign one.
void tst_ForeignThread::movedServiceFollowsItsThread()
{
    QThread *home = QThread::currentThread();
    QThread other;
    other.start();
    m_service->moveToThread(&other);
    QVERIFY(!m_service->Subscribe(B, kOther));
    QCOMPARE(m_trace->warnings(), QStringList{refusal("Subscribe", home)});

    bool accepted = false;
    QVERIFY(QMetaObject::invokeMethod(
        m_service,
        [&] {
            accepted = m_service->Subscribe(B, kOther);
            m_service->moveToThread(home);
        },
        Qt::BlockingQueuedConnection));
    other.quit();
    QVERIFY(other.wait(kTimeout));
    QVERIFY(accepted);

    QVERIFY(m_service->UnSubscribe(B, kOther));
    QCOMPARE(m_trace->warnings().size(), 1);
    QCOMPARE(m_service->thread(), home);
}

// The warnings go out under "notify", on by default, and the trace under
// "notify.trace": a host that turns the trace off still hears of its calls
// from the wrong thread, and one rule silences the warnings.
void tst_ForeignThread::warningsHaveACategoryOfTheirOwn_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("warned");

    QTest::newRow("default") << QString() << true;
    QTest::newRow("trace off") << QStringLiteral("notify.trace=false") << true;
    QTest::newRow("trace's debug output off") << QStringLiteral("notify.trace.debug=false") << true;
    QTest::newRow("the service's other categories off") << QStringLiteral("notify.*=false") << true;
    QTest::newRow("warnings off") << QStringLiteral("notify.warning=false") << false;
    QTest::newRow("all of notify off") << QStringLiteral("notify*=false") << false;
}

void tst_ForeignThread::warningsHaveACategoryOfTheirOwn()
{
    QFETCH(QString, rules);
    QFETCH(bool, warned);
    QLoggingCategory::setFilterRules(rules);
    QThread *caller = runInOtherThread([this] { m_service->Subscribe(B, kOther); });
    QLoggingCategory::setFilterRules(QString());

    const QStringList expected = warned ? QStringList{refusal("Subscribe", caller)} : QStringList();
    QCOMPARE(m_trace->warnings(), expected);
    QCOMPARE(m_trace->warningCategories(),
             warned ? QStringList{QStringLiteral("notify")} : QStringList());
}

QTEST_GUILESS_MAIN(tst_ForeignThread)
#include "tst_foreignthread.moc"
