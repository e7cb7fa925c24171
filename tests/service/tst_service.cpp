#include <QtTest>

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "CountingContainer.h"
#include "NotifyUIService.h"
#include "ProcessThreads.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "ThreadNotify.h"
#include "TraceCapture.h"

// Allocation failures on demand: the chosen allocation made with the
// throwing operator new on the arming thread, counted from the worker's
// constructor line on, throws std::bad_alloc. Earlier ones are left alone
// because QThread's constructor does not survive a failing allocation; and
// message handlers are left out because Qt 5 does not survive a throw from
// inside one. A probe may run at those allocations instead, to look at the
// construction while it is under way.
namespace FaultInjection {

thread_local bool t_waitingForWorker = false;
thread_local bool t_armed = false;
thread_local bool t_inHandler = false;
thread_local long t_countdown = 0;
thread_local bool t_fired = false;
thread_local void (*t_probe)() = nullptr;
thread_local bool t_inProbe = false;

void failAllocationAfterWorker(long index)
{
    t_countdown = index;
    t_fired = false;
    t_armed = false;
    t_waitingForWorker = true;
}

// Whether the failure was injected since failAllocationAfterWorker.
bool disarm()
{
    t_waitingForWorker = false;
    t_armed = false;
    t_probe = nullptr;
    return t_fired;
}

// Runs probe at every allocation after the worker's constructor line (none
// fails), until disarm.
void probeAllocationsAfterWorker(void (*probe)())
{
    failAllocationAfterWorker(-1);
    t_probe = probe;
}

bool shouldFail()
{
    if (!t_armed || t_inHandler)
        return false;
    if (t_probe) {
        if (!t_inProbe) {
            t_inProbe = true;
            t_probe();
            t_inProbe = false;
        }
        return false;
    }
    if (t_countdown-- > 0)
        return false;
    t_armed = false;
    t_fired = true;
    return true;
}

// Marks this thread's stay in the message handler and arms the injection on
// the worker's constructor line, for as long as it is installed.
class HandlerShield
{
public:
    HandlerShield() { s_previous = qInstallMessageHandler(&HandlerShield::handler); }
    ~HandlerShield() { qInstallMessageHandler(s_previous); }

private:
    Q_DISABLE_COPY(HandlerShield)

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        t_inHandler = true;
        s_previous(type, context, message);
        t_inHandler = false;
        if (t_waitingForWorker && message.endsWith(QLatin1String("ThreadNotify.cpp: ThreadNotify: called"))) {
            t_waitingForWorker = false;
            t_armed = true;
        }
    }

    static QtMessageHandler s_previous;
};

QtMessageHandler HandlerShield::s_previous = nullptr;

} // namespace FaultInjection

void *operator new(std::size_t size)
{
    if (FaultInjection::shouldFail())
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return std::malloc(size ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return std::malloc(size ? size : 1);
}

Q_NEVER_INLINE void operator delete(void *p) noexcept
{
    std::free(p);
}

Q_NEVER_INLINE void operator delete[](void *p) noexcept
{
    std::free(p);
}

Q_NEVER_INLINE void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

Q_NEVER_INLINE void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

Q_NEVER_INLINE void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

Q_NEVER_INLINE void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

// A thread with an event loop of its own, joined when it goes.
class HelperThread : public QThread
{
public:
    HelperThread() { start(); }
    ~HelperThread() override
    {
        quit();
        wait();
    }
};

class tst_Service : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getInstanceIsTheOneService();
    void metacast_data();
    void metacast();
    void slotsConnectedOnlyWithContainer_data();
    void slotsConnectedOnlyWithContainer();
    void destroyInstanceTearsDownInOrder();
    void teardownDropsQueuedWork();
    void failedConstructionStopsTheWorker();
    void workerStartsAfterTheConnections();

private:
    ThreadNotify *runningWorker() const;

    std::unique_ptr<TraceCapture> m_trace;
    std::unique_ptr<CountingContainer> m_container;
};

namespace {

const int timeoutMs = 5000;

QStringList threadIds()
{
    return ProcessThreads::ids();
}

// Threads started since before, by id: a joined worker's thread may take a
// moment to disappear, so compare ids rather than counts.
QStringList threadsStartedSince(const QStringList &before)
{
    QStringList started;
    for (const QString &id : threadIds()) {
        if (!before.contains(id))
            started.append(id);
    }
    return started;
}

} // namespace

void tst_Service::init()
{
    m_trace.reset(new TraceCapture);
    m_container.reset(new CountingContainer);
    Startup::SetPluginContainer(m_container.get());
}

void tst_Service::cleanup()
{
    CNotifyUIService::DestroyInstance();
    QCoreApplication::sendPostedEvents();
    Startup::ResetPluginContainer();
    m_container.reset();
    m_trace.reset();
}

// The service's worker, found as the thread that wrote the run loop's entry
// line.
ThreadNotify *tst_Service::runningWorker() const
{
    if (!QTest::qWaitFor([this] { return m_trace->writerOf(Trace::workerRunEntered()) != nullptr; }, timeoutMs))
        return nullptr;
    return qobject_cast<ThreadNotify *>(m_trace->writerOf(Trace::workerRunEntered()));
}

void tst_Service::getInstanceIsTheOneService()
{
    CNotifyUIService *service = CNotifyUIService::GetInstance();
    QVERIFY(service);
    QCOMPARE(CNotifyUIService::GetInstance(), service);
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
    QCOMPARE(service->thread(), QThread::currentThread());
    QVERIFY(!service->parent());
}

enum class CastResult { Object, ServicePart, InspectorPart, Null };
Q_DECLARE_METATYPE(CastResult)

void tst_Service::metacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<CastResult>("result");

    QTest::newRow("short id") << QByteArray("INotifyService") << CastResult::ServicePart;
    QTest::newRow("full id") << QByteArray("com.telvor.skyvanterlink.plugin.INotifyService")
                             << CastResult::ServicePart;
    QTest::newRow("inspector short id") << QByteArray("INotifyInspector") << CastResult::InspectorPart;
    QTest::newRow("inspector id") << QByteArray("com.telvor.skyvanterlink.plugin.INotifyInspector")
                                  << CastResult::InspectorPart;
    QTest::newRow("class") << QByteArray("CNotifyUIService") << CastResult::Object;
    QTest::newRow("QObject") << QByteArray("QObject") << CastResult::Object;
    QTest::newRow("receiver id") << QByteArray("com.telvor.skyvanterlink.plugin.INotify")
                                 << CastResult::Null;
    QTest::newRow("worker class") << QByteArray("ThreadNotify") << CastResult::Null;
    QTest::newRow("other case") << QByteArray("com.telvor.skyvanterlink.plugin.inotifyservice")
                                << CastResult::Null;
    QTest::newRow("null") << QByteArray() << CastResult::Null;
}

void tst_Service::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(CastResult, result);

    CNotifyUIService *service = CNotifyUIService::GetInstance();
    QVERIFY(service);
    void *expected = nullptr;
    if (result == CastResult::Object)
        expected = static_cast<QObject *>(service);
    else if (result == CastResult::ServicePart)
        expected = static_cast<INotifyService *>(service);
    else if (result == CastResult::InspectorPart)
        expected = static_cast<INotifyInspector *>(service);
    QCOMPARE(service->qt_metacast(name.isNull() ? nullptr : name.constData()), expected);
}

// With no container the service makes no connection. Shown by listening to
// the worker after the service did: for every emission the service's queued
// call, had it one, is posted before ours and so runs first.
void tst_Service::slotsConnectedOnlyWithContainer_data()
{
    QTest::addColumn<bool>("withContainer");
    QTest::newRow("container") << true;
    QTest::newRow("no container") << false;
}

void tst_Service::slotsConnectedOnlyWithContainer()
{
    QFETCH(bool, withContainer);
    if (!withContainer)
        Startup::SetPluginContainer(nullptr);

    CNotifyUIService *service = CNotifyUIService::GetInstance();
    QVERIFY(service);
    QCOMPARE(CNotifyUIService::GetInstance(), service);
    QStringList serviceLines{Trace::serviceConstructed()};
    if (!withContainer) {
        serviceLines.append(Trace::service(QStringLiteral("CNotifyUIService"),
                                           QStringLiteral("plugincontainer or threadNotify or SubscribeItem hash is null")));
    }
    QCOMPARE(m_trace->linesContaining(Trace::ServicePath), serviceLines);

    ThreadNotify *worker = runningWorker();
    QVERIFY(worker);
    int emissions = 0;
    QObject listener;
    connect(worker, &ThreadNotify::PushSignal, &listener, [&] { ++emissions; });
    connect(worker, &ThreadNotify::BroadcastSignal, &listener, [&] { ++emissions; });

    // Without a container nothing could deliver them: refused, and so the
    // worker is woken by hand.
    QCOMPARE(service->PushNotify(1, 2, 3), withContainer);
    QCOMPARE(service->BroadcastNotify(4, 5, 6), withContainer);
    if (!withContainer) {
        const QString refused = QStringLiteral("Refused because there is no plugin container to deliver through");
        QCOMPARE(m_trace->linesContaining(Trace::ServicePath).mid(serviceLines.size()),
                 (QStringList{Trace::service(QStringLiteral("PushNotify"), QStringLiteral("called")),
                              Trace::service(QStringLiteral("PushNotify"), refused),
                              Trace::service(QStringLiteral("BroadcastNotify"), QStringLiteral("called")),
                              Trace::service(QStringLiteral("BroadcastNotify"), refused)}));
        worker->WakePushWait();
        worker->WakeBroadcastWait();
    }
    const QString pushRun = Trace::service(QStringLiteral("onPushSignal"), QStringLiteral("called"));
    const QString broadcastRun = Trace::service(QStringLiteral("onBroadcastSignal"), QStringLiteral("called"));
    if (withContainer) {
        // The push waits (nobody subscribes), and its run takes over the
        // broadcast's wake when the worker has not emitted it yet: what must
        // hold is that each slot ran once, whoever set it off.
        QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(pushRun), 1, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(broadcastRun), 1, timeoutMs);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(emissions, 2, timeoutMs);
    QCOMPARE(m_trace->count(pushRun), 0);
    QCOMPARE(m_trace->count(broadcastRun), 0);
}

void tst_Service::destroyInstanceTearsDownInOrder()
{
    QVERIFY(CNotifyUIService::GetInstance());
    QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(Trace::workerRunEntered()), 1, timeoutMs);

    m_trace->clear();
    CNotifyUIService::DestroyInstance();
    const QStringList expected{Trace::workerClosing(), Trace::workerExited(),
                               Trace::serviceDestroyed()};
    QCOMPARE(m_trace->lines(), expected);

    m_trace->clear();
    CNotifyUIService::DestroyInstance();
    QVERIFY(m_trace->lines().isEmpty());

    // A new service from scratch, with a new worker.
    QVERIFY(CNotifyUIService::GetInstance());
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
    QCOMPARE(m_trace->count(Trace::workerConstructed()), 1);
}

// The worker has emitted for the post (a listener in another thread heard it)
// while the main thread ran no events: the record is still queued and so is
// the service's slot call. Teardown must drop both.
void tst_Service::teardownDropsQueuedWork()
{
    TestReceiver receiver;
    QVERIFY(m_container->AddPlugin(QStringLiteral("B"), &receiver));
    CNotifyUIService *service = CNotifyUIService::GetInstance();
    QVERIFY(service);
    ThreadNotify *worker = runningWorker();
    QVERIFY(worker);

    QSemaphore emitted;
    QObject listener;
    HelperThread helper;
    listener.moveToThread(&helper);
    connect(worker, &ThreadNotify::PostSignal, &listener, [&] { emitted.release(); });

    QVERIFY(service->PostNotify(QStringLiteral("B"), 7, 1, 2));
    QVERIFY(emitted.tryAcquire(1, timeoutMs));
    CNotifyUIService::DestroyInstance();

    QCoreApplication::sendPostedEvents();
    QVERIFY(receiver.deliveries.isEmpty());
    QVERIFY(m_trace->linesContaining(QStringLiteral(": onPostSignal: ")).isEmpty());
}

// Every allocation of a construction after the worker has started fails in
// turn, until construction succeeds. With no container construction makes
// no connection: Qt's connect does not survive a failing allocation either.
void tst_Service::failedConstructionStopsTheWorker()
{
    Startup::SetPluginContainer(nullptr);
    const QStringList threadsBefore = threadIds();
    FaultInjection::HandlerShield shield;
    long failures = 0;
    CNotifyUIService *service = nullptr;
    for (long failAt = 0; !service; ++failAt) {
        QVERIFY2(failAt < 1000, "construction never succeeded");
        m_trace->clear();
        FaultInjection::failAllocationAfterWorker(failAt);
        service = CNotifyUIService::GetInstance();
        if (!FaultInjection::disarm())
            break;

        QVERIFY2(!service, qPrintable(QStringLiteral("allocation %1").arg(failAt)));
        const QStringList lines = m_trace->lines();
        QVERIFY(lines.contains(Trace::workerConstructed()));
        QVERIFY(lines.contains(Trace::workerExited()));
        if (lines.contains(Trace::workerRunEntered()))
            QVERIFY(lines.contains(Trace::workerClosing()));
        QVERIFY(!lines.contains(Trace::serviceDestroyed()));
        QTRY_COMPARE_WITH_TIMEOUT(threadsStartedSince(threadsBefore), QStringList(), timeoutMs);
        ++failures;
    }
    QVERIFY(service);
    QVERIFY(failures > 0);
    
    QCOMPARE(CNotifyUIService::GetInstance(), service);
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
}

namespace {

// QObject::receivers is protected; a pointer to it formed in a derived class
// may be called on any object.
struct Connections : QObject
{
    static int of(const QObject *sender, const char *signal)
    {
        int (QObject::*receivers)(const char *) const = &Connections::receivers;
        return (sender->*receivers)(signal);
    }
};

int taskCount()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// What the worker thread saw of its connections as it began to run.
struct FirstRun
{
    TraceCapture *trace = nullptr;
    int threadsBefore = 0;
    bool seen = false;
    QList<int> connections;

    void look()
    {
        if (seen || !trace->waitUntilHeld(timeoutMs))
            return;
        seen = true;
        QObject *worker = trace->writerOf(Trace::workerRunEntered());
        for (const char *signal : {SIGNAL(PostSignal()), SIGNAL(PushSignal()), SIGNAL(BroadcastSignal())})
            connections.append(worker ? Connections::of(worker, signal) : -1);
        trace->release();
    }
};

FirstRun s_firstRun;

} // namespace

// A worker thread that starts before the service has connected to it reads
// its connections (to emit started) while they are being made. Every
// allocation of the construction after the worker's constructor line checks
// whether the thread exists yet; once it does, the construction waits there
// until the thread is held at its first line and its connections have been
// counted. With the thread started last, they are all made by then.
void tst_Service::workerStartsAfterTheConnections()
{
    s_firstRun = FirstRun();
    s_firstRun.trace = m_trace.get();
    s_firstRun.threadsBefore = taskCount();
    m_trace->holdAt(Trace::workerRunEntered());
    FaultInjection::HandlerShield shield;
    FaultInjection::probeAllocationsAfterWorker([] {
        if (taskCount() > s_firstRun.threadsBefore)
            s_firstRun.look();
    });
    CNotifyUIService *service = CNotifyUIService::GetInstance();
    FaultInjection::disarm();
    s_firstRun.look();
    QVERIFY(service);
    QVERIFY(s_firstRun.seen);
    QCOMPARE(s_firstRun.connections, (QList<int>{1, 1, 1}));
}

QTEST_GUILESS_MAIN(tst_Service)
#include "tst_service.moc"
