#include <QSemaphore>
#include <QtTest>

#include <memory>

#ifndef Q_OS_WIN
#include <pthread.h>
#endif

#include "ThreadNotify.h"
#include "TraceCapture.h"

// Lives in the main thread, so that the worker's signals reach it queued,
// as they reach the service.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    void listenTo(ThreadNotify *worker)
    {
        m_worker = worker;
        connect(worker, &ThreadNotify::PostSignal, this, &SignalRecorder::onPost);
        connect(worker, &ThreadNotify::PushSignal, this, &SignalRecorder::onPush);
        connect(worker, &ThreadNotify::BroadcastSignal, this, &SignalRecorder::onBroadcast);
    }

    QStringList received;
    bool allInMainThread = true;

    // Like the service's slots, each tells the worker it has begun, so that
    // the next wake of its kind is answered again; off, the flags stay set.
    bool beginsRuns = true;

private slots:
    void onPost()
    {
        if (beginsRuns)
            m_worker->PostRunBegun();
        record(QStringLiteral("post"));
    }
    void onPush()
    {
        if (beginsRuns)
            m_worker->PushRunBegun();
        record(QStringLiteral("push"));
    }
    void onBroadcast()
    {
        if (beginsRuns)
            m_worker->BroadcastRunBegun();
        record(QStringLiteral("broadcast"));
    }

private:
    ThreadNotify *m_worker = nullptr;

    void record(const QString &kind)
    {
        received.append(kind);
        allInMainThread = allInMainThread && QThread::currentThread() == thread();
    }
};

class tst_ThreadNotify : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wakesBeforeFirstWaitComeInOnePass_data();
    void wakesBeforeFirstWaitComeInOnePass();
    void wakesBeforeTheRunBeginsAreAnsweredByIt_data();
    void wakesBeforeTheRunBeginsAreAnsweredByIt();
    void callDuringAnEmissionTakesNoLock_data();
    void callDuringAnEmissionTakesNoLock();
    void closingWithFlagsPendingEmitsNothing();
    void deletingAtOnceWritesLinesInOrder();
    void endingOutlastsTheThreadsLastCode();

private:
    bool startHeldWorker();
    void wake(const QString &kind);

    std::unique_ptr<TraceCapture> m_trace;
    std::unique_ptr<ThreadNotify> m_worker;
    SignalRecorder m_recorder;
};

namespace {
const int timeoutMs = 5000;
}

void tst_ThreadNotify::init()
{
    m_trace.reset(new TraceCapture);
    m_recorder.received.clear();
    m_recorder.allInMainThread = true;
}

void tst_ThreadNotify::cleanup()
{
    // A held worker could never be joined.
    m_trace->release();
    m_worker.reset();
    QCoreApplication::sendPostedEvents();
    m_trace.reset();
}

// The worker is held in its entry line, before it first takes its mutex, so
// every wake the test makes now is seen at its first test, in one pass.
bool tst_ThreadNotify::startHeldWorker()
{
    m_trace->holdAt(Trace::workerRunEntered());
    m_worker.reset(new ThreadNotify);
    m_recorder.listenTo(m_worker.get());
    m_worker->start();
    return m_trace->waitUntilHeld(timeoutMs);
}

void tst_ThreadNotify::wake(const QString &kind)
{
    if (kind == QLatin1String("post"))
        m_worker->WakePostWait();
    else if (kind == QLatin1String("push"))
        m_worker->WakePushWait();
    else if (kind == QLatin1String("broadcast"))
        m_worker->WakeBroadcastWait();
    else
        QFAIL(qPrintable(QStringLiteral("no wake named ") + kind));
}

void tst_ThreadNotify::wakesBeforeFirstWaitComeInOnePass_data()
{
    QTest::addColumn<QStringList>("wakes");
    QTest::addColumn<QStringList>("emitted");

    QTest::newRow("one post") << QStringList{"post"} << QStringList{"post"};
    QTest::newRow("posts coalesce") << QStringList{"post", "post", "post"} << QStringList{"post"};
    QTest::newRow("all three, reversed")
        << QStringList{"broadcast", "push", "post"} << QStringList{"post", "push", "broadcast"};
    QTest::newRow("all three, repeated")
        << QStringList{"push", "broadcast", "post", "push", "post", "broadcast"}
        << QStringList{"post", "push", "broadcast"};
    QTest::newRow("broadcast before push")
        << QStringList{"broadcast", "push"} << QStringList{"push", "broadcast"};
}

void tst_ThreadNotify::wakesBeforeFirstWaitComeInOnePass()
{
    QFETCH(QStringList, wakes);
    QFETCH(QStringList, emitted);

    QVERIFY(startHeldWorker());
    QStringList wakeLines;
    for (const QString &kind : std::as_const(wakes)) {
        wake(kind);
        const QString function = QStringLiteral("Wake%1Wait").arg(kind.at(0).toUpper() + kind.mid(1));
        wakeLines.append(Trace::worker(function, QStringLiteral("called")));
    }
    QCOMPARE(m_trace->linesContaining(QStringLiteral(": Wake")), wakeLines);

    m_trace->release();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.received, emitted, timeoutMs);

    // A later pass starts only after this one has emitted all it will: any
    // extra signal from the first pass would arrive before this one.
    m_worker->WakePushWait();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.received, emitted + QStringList{"push"}, timeoutMs);
    QVERIFY(m_recorder.allInMainThread);
}

void tst_ThreadNotify::wakesBeforeTheRunBeginsAreAnsweredByIt_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("post") << QStringLiteral("post");
    QTest::newRow("push") << QStringLiteral("push");
    QTest::newRow("broadcast") << QStringLiteral("broadcast");
}

// Once a kind's signal is emitted, its flag stays set until the slot tells
// the worker its run has begun: wakes until then are answered by that run
// and emit nothing more; the first wake after it emits again.
void tst_ThreadNotify::wakesBeforeTheRunBeginsAreAnsweredByIt()
{
    QFETCH(QString, kind);
    // Another kind, to learn that a pass has ended: a pass emits in the order
    // post, push, broadcast, so a second signal of kind would come first.
    const QString probe = kind == QLatin1String("broadcast") ? QStringLiteral("post")
                                                             : QStringLiteral("broadcast");
    m_recorder.beginsRuns = false;
    m_worker.reset(new ThreadNotify);
    m_recorder.listenTo(m_worker.get());
    m_worker->start();

    wake(kind);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.received, QStringList{kind}, timeoutMs);
    wake(kind);
    wake(kind);
    QVERIFY(m_worker->CurrentStatus().runOnTheWay);
    wake(probe);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.received, (QStringList{kind, probe}), timeoutMs);

    // The run begins; from now on a wake wakes the worker again.
    if (kind == QLatin1String("post"))
        m_worker->PostRunBegun();
    else if (kind == QLatin1String("push"))
        m_worker->PushRunBegun();
    else
        m_worker->BroadcastRunBegun();
    wake(kind);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.received, (QStringList{kind, probe, kind}), timeoutMs);
}

void tst_ThreadNotify::callDuringAnEmissionTakesNoLock_data()
{
    QTest::addColumn<QString>("call");

    QTest::newRow("a wake of the kind on its way") << QStringLiteral("wake");
    // The slot the emission sets off begins its run at once: on one core it
    // would otherwise wait for the worker at every run.
    QTest::newRow("the beginning of its run") << QStringLiteral("run begun");
}

// The worker emits while it holds its mutex. A wake of a kind whose run is
// on its way, and the beginning of that run, must not wait for it: here the
// emission is held, in the worker thread, until the main thread's call has
// returned. Were the call to take the mutex, the hold would time out.
void tst_ThreadNotify::callDuringAnEmissionTakesNoLock()
{
    QFETCH(QString, call);
    QSemaphore emitting;
    QSemaphore callReturned;
    QSemaphore holdEnded;
    bool timedOut = false; // written before holdEnded is released
    m_worker.reset(new ThreadNotify);
    // Direct, so that it runs inside the emission; nothing else may be.
    connect(m_worker.get(), &ThreadNotify::PostSignal, m_worker.get(), [&] {
        emitting.release();
        timedOut = !callReturned.tryAcquire(1, timeoutMs);
        holdEnded.release();
    }, Qt::DirectConnection);
    m_worker->start();

    m_worker->WakePostWait();
    QVERIFY(emitting.tryAcquire(1, timeoutMs));
    if (call == QLatin1String("wake"))
        m_worker->WakePostWait();
    else
        m_worker->PostRunBegun();
    callReturned.release();
    QVERIFY(holdEnded.tryAcquire(1, 2 * timeoutMs));
    QVERIFY(!timedOut);
    // Before the locals the connection refers to go.
    m_worker.reset();
}

void tst_ThreadNotify::closingWithFlagsPendingEmitsNothing()
{
    QVERIFY(startHeldWorker());
    m_worker->WakePostWait();
    m_worker->WakePushWait();
    m_worker->WakeBroadcastWait();
    m_worker->WakeCloseApp();
    QCOMPARE(m_trace->count(Trace::worker(QStringLiteral("WakeCloseApp"), QStringLiteral("Entered"))), 1);

    m_trace->release();
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->isFinished(), timeoutMs);
    // Anything emitted before the thread ended has been posted by now.
    QCoreApplication::sendPostedEvents();
    QVERIFY(m_recorder.received.isEmpty());
    QCOMPARE(m_trace->count(Trace::workerClosing()), 1);

    // An ended worker still writes its line for a wake, and emits nothing.
    m_trace->clear();
    m_worker->WakePostWait();
    QCOMPARE(m_trace->lines(), QStringList{Trace::worker(QStringLiteral("WakePostWait"), QStringLiteral("called"))});
    QCoreApplication::sendPostedEvents();
    QVERIFY(m_recorder.received.isEmpty());

    // Deleting the ended worker writes only its exit line.
    m_trace->clear();
    m_worker.reset();
    QCOMPARE(m_trace->lines(), QStringList{Trace::workerExited()});
}

void tst_ThreadNotify::deletingAtOnceWritesLinesInOrder()
{
    m_worker.reset(new ThreadNotify);
    m_worker->start();
    m_worker.reset();
    const QStringList expected{Trace::workerConstructed(),
                               Trace::workerRunEntered(), Trace::workerClosing(), Trace::workerExited()};
    QCOMPARE(m_trace->lines(), expected);
}

#ifndef Q_OS_WIN
namespace {

QAtomicInt s_lastDestructorDone;

// Stands for Qt's record of the thread, which the thread frees after run()
// has returned; slow, so that a wait that ends before it does is seen to.
void slowDestructor(void *)
{
    QThread::msleep(200);
    s_lastDestructorDone.storeRelease(1);
}

} // namespace
#endif

// A process that exits once the worker has ended must find all of the
// thread's data freed, or a leak checker reports what it had yet to free.
void tst_ThreadNotify::endingOutlastsTheThreadsLastCode()
{
#ifdef Q_OS_WIN
    QSKIP("Windows' wait for a thread already outlasts its last code");
#else
    pthread_key_t key;
    QCOMPARE(pthread_key_create(&key, &slowDestructor), 0);
    s_lastDestructorDone.storeRelaxed(0);
    m_worker.reset(new ThreadNotify);
    connect(m_worker.get(), &QThread::started, m_worker.get(),
            [key] { pthread_setspecific(key, &s_lastDestructorDone); }, Qt::DirectConnection);
    m_worker->start();
    m_worker->EndAndWait();
    const bool done = s_lastDestructorDone.loadAcquire();
    m_worker.reset();
    pthread_key_delete(key);
    QVERIFY(done);
#endif
}

QTEST_GUILESS_MAIN(tst_ThreadNotify)
#include "tst_threadnotify.moc"
