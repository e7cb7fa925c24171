// Many rounds of create, use and destroy, the way a host does it: through the
// loaded plugin's root object, QueryInterface and the destroy event. Records
// and slot calls are still queued when the service goes, with the worker
// running or stopped. Afterwards no thread is left, nothing queued for the
// destroyed service is delivered, and nothing leaks (the sanitizer build's
// leak check, and a memcheck run of a smaller count).
//
// NOTIFY_CHURN_ROUNDS sets the number of rounds, shared among the modes
// (1000 by default).

#include <QAtomicInt>
#include <QPluginLoader>
#include <QtTest>

#include <memory>

#include "IBasePlugin.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "ProcessThreads.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"
#include "WaitFor.h"

namespace {

const int kTimeoutMs = 10000;

int threadCount()
{
    return ProcessThreads::count();
}

int totalRounds()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("NOTIFY_CHURN_ROUNDS", &ok);
    return ok && value > 0 ? value : 1000;
}

// Names the round when a check in it fails; the checks themselves cannot.
class RoundNote
{
public:
    explicit RoundNote(int round) : m_round(round) {}
    ~RoundNote()
    {
        if (QTest::currentTestFailed())
            qWarning("failed in round %d", m_round);
    }

private:
    int m_round;
};

} // namespace

// Counts the worker's emissions as they happen. Connected directly and after
// the service's own queued connections, so a count means that the service's
// slot call is already posted and waits for the event loop.
class EmissionCounter : public QObject
{
    Q_OBJECT

public:
    bool watch(QObject *worker)
    {
        return connect(worker, SIGNAL(PostSignal()), this, SLOT(onPost()), Qt::DirectConnection)
            && connect(worker, SIGNAL(PushSignal()), this, SLOT(onPush()), Qt::DirectConnection)
            && connect(worker, SIGNAL(BroadcastSignal()), this, SLOT(onBroadcast()),
                       Qt::DirectConnection);
    }
    void reset()
    {
        m_post.storeRelaxed(0);
        m_push.storeRelaxed(0);
        m_broadcast.storeRelaxed(0);
    }
    bool everyKind() const
    {
        return m_post.loadRelaxed() > 0 && m_push.loadRelaxed() > 0
            && m_broadcast.loadRelaxed() > 0;
    }
    int total() const
    {
        return m_post.loadRelaxed() + m_push.loadRelaxed() + m_broadcast.loadRelaxed();
    }

private slots:
    void onPost() { m_post.ref(); }
    void onPush() { m_push.ref(); }
    void onBroadcast() { m_broadcast.ref(); }

private:
    QAtomicInt m_post;
    QAtomicInt m_push;
    QAtomicInt m_broadcast;
};

class tst_Churn : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        // Destroyed straight after use: the worker may be mid-pass.
        AtOnce,
        // Every kind of slot call posted, the worker waiting again.
        SlotCallsQueued,
        // The same, then StopThread and the worker thread ended.
        StoppedWithSlotCallsQueued,
        // StopThread straight after use, then the destroy event at once: the
        // worker may be emitting, ending, or ended.
        StoppedAtOnce,
        // The worker thread ended before use: records refused, no slot call.
        StoppedBeforeUse,
        // Some deliveries made first, then as SlotCallsQueued.
        AfterPartialTurn,
    };
    Q_ENUM(Mode)

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rounds_data();
    void rounds();

private:
    IBasePlugin *rootObject() const;
    INotifyService *createService(bool newRootObject);
    // With accepts false the worker has stopped and the deferred operations
    // refuse.
    void use(INotifyService *service, int round, bool accepts);
    int delivered() const { return int(m_a.deliveries.size() + m_b.deliveries.size()); }

    std::unique_ptr<QPluginLoader> m_loader;
    PluginContainer m_container;
    TestReceiver m_a;
    TestReceiver m_b;
    EmissionCounter m_emissions;
    int m_threads = 0;
    std::unique_ptr<TraceCapture> m_trace;
};

void tst_Churn::initTestCase()
{
    if (!ProcessThreads::available())
        QSKIP("This platform gives no list of a process's threads");
    // Before any service: the test's own threads (QtTest's watchdog).
    m_threads = threadCount();
    m_container.AddPlugin(QStringLiteral("A"), &m_a);
    m_container.AddPlugin(QStringLiteral("B"), &m_b);
    Startup::SetPluginContainer(&m_container);

    // Every round starts with a root object and no service.
    TraceCapture quiet;
    m_loader.reset(new QPluginLoader(QStringLiteral(NOTIFY_PLUGIN_FILE)));
    QVERIFY2(m_loader->load(), qPrintable(m_loader->errorString()));
    QVERIFY(rootObject());
    rootObject()->OnDestroy();
    QVERIFY(pollFor([this] { return threadCount() == m_threads; }, kTimeoutMs));
}

void tst_Churn::cleanupTestCase()
{
    TraceCapture quiet;
    if (m_loader) {
        // The library never deletes its root object; the host does.
        if (IBasePlugin *root = rootObject())
            root->OnDestroy();
        delete m_loader->instance();
    }
    Startup::ResetPluginContainer();
}

void tst_Churn::init()
{
    m_trace.reset(new TraceCapture);
}

void tst_Churn::cleanup()
{
    // After a failed round the service may still be there.
    if (IBasePlugin *root = rootObject())
        root->OnDestroy();
    QCoreApplication::sendPostedEvents();
    m_trace.reset();
}

IBasePlugin *tst_Churn::rootObject() const
{
    return m_loader ? qobject_cast<IBasePlugin *>(m_loader->instance()) : nullptr;
}

// A host gets the service either from a new root object, whose constructor
// creates it, or by asking the root object it has for it again after the
// destroy event.
INotifyService *tst_Churn::createService(bool newRootObject)
{
    if (newRootObject)
        delete m_loader->instance();
    IBasePlugin *root = rootObject();
    void *out = nullptr;
    if (!root || !root->QueryInterface(NOTIFY_SERVICE_ID, &out))
        return nullptr;
    return qobject_cast<INotifyService *>(static_cast<QObject *>(out));
}

void tst_Churn::rounds_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("destroyed at once") << AtOnce;
    QTest::newRow("slot calls queued") << SlotCallsQueued;
    QTest::newRow("slot calls queued, worker stopped") << StoppedWithSlotCallsQueued;
    QTest::newRow("stopped, destroyed at once") << StoppedAtOnce;
    QTest::newRow("worker stopped before use") << StoppedBeforeUse;
    QTest::newRow("after a partial turn") << AfterPartialTurn;
}

// Every kind of record, several of each, so that wakes pile up; the
// subscriptions stay for the destroy event to free. One direct delivery.
void tst_Churn::use(INotifyService *service, int round, bool accepts)
{
    QVERIFY(service->Subscribe(QStringLiteral("A"), 3));
    QVERIFY(service->Subscribe(QStringLiteral("B"), 3));
    QVERIFY(service->Subscribe(QStringLiteral("B"), 4));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(service->PostNotify(QStringLiteral("A"), 1, round, i), accepts);
        QCOMPARE(service->BroadcastNotify(2, round, i), accepts);
        QCOMPARE(service->PushNotify(3, round, i), accepts);
    }
    QCOMPARE(service->SendNotify(QStringLiteral("B"), 4, round, 0), 0);
}

void tst_Churn::rounds()
{
    QFETCH(Mode, mode);

    const int modes = QMetaEnum::fromType<Mode>().keyCount();
    const int count = (totalRounds() + modes - 1) / modes;

    for (int round = 0; round < count; ++round) {
        RoundNote note(round);
        m_a.deliveries.clear();
        m_b.deliveries.clear();
        m_trace->clear();

        INotifyService *service = createService(round % 2 == 1);
        QVERIFY(service);
        QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
        QThread *worker = nullptr;
        QVERIFY(pollFor([&] {
            worker = m_trace->writerOf(Trace::workerRunEntered());
            return worker != nullptr;
        }, kTimeoutMs));
        QVERIFY(m_emissions.watch(worker));

        int due = 0; // deliveries made before the destroy event
        if (mode == StoppedBeforeUse) {
            service->StopThread();
            QVERIFY(pollFor([&] { return worker->isFinished(); }, kTimeoutMs));
        }
        if (mode == AfterPartialTurn) {
            QVERIFY(service->Subscribe(QStringLiteral("A"), 5));
            QVERIFY(service->PostNotify(QStringLiteral("B"), 1, round, -1));
            QVERIFY(service->PushNotify(5, round, -1));
            due += 2;
            QVERIFY(waitFor([&] { return delivered() == due; }, kTimeoutMs));
        }

        m_emissions.reset();
        use(service, round, mode != StoppedBeforeUse);
        if (QTest::currentTestFailed())
            return;
        ++due;
        if (mode == SlotCallsQueued || mode == StoppedWithSlotCallsQueued
            || mode == AfterPartialTurn)
            QVERIFY(pollFor([&] { return m_emissions.everyKind(); }, kTimeoutMs));
        if (mode == StoppedAtOnce)
            service->StopThread();
        if (mode == StoppedWithSlotCallsQueued) {
            service->StopThread();
            QVERIFY(pollFor([&] { return worker->isFinished(); }, kTimeoutMs));
        }
        if (mode == StoppedBeforeUse)
            QCOMPARE(m_emissions.total(), 0);
        // The event loop has not turned since use: every record is queued.
        QCOMPARE(delivered(), due);

        const int mark = m_trace->lines().size();
        rootObject()->OnDestroy();
        const QStringList teardown = m_trace->lines().mid(mark);
        // The worker ends once, with its closing line: in the teardown unless
        // StopThread ended it first. Only StoppedAtOnce leaves that to timing.
        bool endedFirst = mode == StoppedWithSlotCallsQueued || mode == StoppedBeforeUse;
        if (mode == StoppedAtOnce)
            endedFirst = !teardown.startsWith(Trace::workerClosing());
        QStringList expected{Trace::workerExited(), Trace::serviceDestroyed()};
        if (!endedFirst)
            expected.prepend(Trace::workerClosing());
        QCOMPARE(teardown, expected);
        QCOMPARE(m_trace->count(Trace::workerClosing()), 1);

        // A slot call that outlived its service would run now, and deliver.
        m_trace->clear();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(delivered(), due);
        QCOMPARE(m_trace->lines(), QStringList());

        // The worker has been joined; its kernel thread may take a moment
        // longer to go.
        QVERIFY2(pollFor([this] { return threadCount() == m_threads; }, kTimeoutMs),
                 qPrintable(QStringLiteral("%1 threads, %2 before")
                                .arg(threadCount())
                                .arg(m_threads)));
    }
}

QTEST_GUILESS_MAIN(tst_Churn)
#include "tst_churn.moc"
