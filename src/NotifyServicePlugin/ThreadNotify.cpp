#include "ThreadNotify.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMutexLocker>

#include <chrono>

#include "SliceAlarm.h"
#include "TraceLog.h"

namespace {
const char kPath[] = "..\\..\\src\\NotifyServicePlugin\\ThreadNotify.cpp";
}

ThreadNotify::ThreadNotify()
    : QThread(nullptr)
{
    TraceLog::calledColon(kPath, "ThreadNotify");
}

ThreadNotify::~ThreadNotify()
{
    EndAndWait();
    TraceLog::stamped(kPath, "~ThreadNotify", "Exited");
}

void ThreadNotify::WakePostWait()
{
    TraceLog::stamped(kPath, "WakePostWait", "called");
    setPending(m_postPending);
}

void ThreadNotify::WakePushWait()
{
    TraceLog::stamped(kPath, "WakePushWait", "called");
    setPending(m_pushPending);
}

void ThreadNotify::WakeBroadcastWait()
{
    TraceLog::stamped(kPath, "WakeBroadcastWait", "called");
    setPending(m_broadcastPending);
}

void ThreadNotify::WakeCloseApp()
{
    TraceLog::stamped(kPath, "WakeCloseApp", "Entered");
    m_toldToStop.storeRelaxed(1);
    QMutexLocker locker(&m_mutex);
    m_closing.storeRelaxed(1);
    m_waitCondition.wakeAll();
}

void ThreadNotify::EndAndWait()
{
    {
        QMutexLocker locker(&m_mutex);
        m_closing.storeRelaxed(1);
        m_waitCondition.wakeAll();
    }
    // Refused, with Qt's warning, from the worker itself.
    if (!wait())
        return;
    m_exitLatch.wait();
}

void ThreadNotify::PostRunBegun()
{
    runBegun(m_postPending);
}

void ThreadNotify::PushRunBegun()
{
    runBegun(m_pushPending);
}

void ThreadNotify::BroadcastRunBegun()
{
    runBegun(m_broadcastPending);
}

void ThreadNotify::WakeForAlarm()
{
    QMutexLocker locker(&m_mutex);
    m_waitCondition.wakeAll();
}

// The flag is read by a read-modify-write that leaves it as it is: one
// step in its order of writes with runBegun's exchange. Read before that
// exchange and found set, it is released to it, and the take-in that follows
// the run's beginning sees the record the poster handed over before this
// wake; read after it, it is Idle, and the worker is woken.
void ThreadNotify::WakeFromAnyThread(Run run)
{
    QMutexLocker locker(&m_mutex);
    QAtomicInt &flag = flagOf(run);
    wakeIfIdle(flag, flag.fetchAndAddRelease(0));
}

int ThreadNotify::TakeOverRuns(int fallback, int queueKinds)
{
    QMutexLocker locker(&m_mutex);
    int taken = 0;
    bool onTheWay = false;
    for (Run run : {PostRun, PushRun, BroadcastRun}) {
        QAtomicInt &flag = flagOf(run);
        if (flag.testAndSetRelaxed(Woken, TakenOver))
            taken |= run;
        onTheWay = onTheWay || ((queueKinds & run) && flag.loadRelaxed() != Idle);
    }
    if (fallback && !onTheWay) {
        flagOf(Run(fallback)).storeRelaxed(TakenOver);
        taken |= fallback;
    }
    return taken;
}

void ThreadNotify::ForgetRunsOnTheWay()
{
    QMutexLocker locker(&m_mutex);
    for (Run run : {PostRun, PushRun, BroadcastRun})
        flagOf(run).storeRelaxed(Idle);
}

QAtomicInt &ThreadNotify::flagOf(Run run)
{
    switch (run) {
    case PostRun:
        return m_postPending;
    case PushRun:
        return m_pushPending;
    case BroadcastRun:
        break;
    }
    return m_broadcastPending;
}

bool ThreadNotify::IsStopping() const
{
    return m_closing.loadRelaxed() || m_ended.loadRelaxed() || QCoreApplication::closingDown();
}

ThreadNotify::Status ThreadNotify::CurrentStatus()
{
    QMutexLocker locker(&m_mutex);
    Status status;
    status.running = isRunning() && !mustEnd() && !m_ended.loadRelaxed();
    // An emission with nobody connected starts no run; a slot call the
    // service makes itself needs no connection.
    const bool emitted = (m_postPending.loadRelaxed() == Emitted && connected(&ThreadNotify::PostSignal))
                         || (m_pushPending.loadRelaxed() == Emitted && connected(&ThreadNotify::PushSignal))
                         || (m_broadcastPending.loadRelaxed() == Emitted
                             && connected(&ThreadNotify::BroadcastSignal));
    const bool takenOver = m_postPending.loadRelaxed() == TakenOver
                           || m_pushPending.loadRelaxed() == TakenOver
                           || m_broadcastPending.loadRelaxed() == TakenOver;
    status.runOnTheWay = emitted || takenOver || (status.running && anyWoken());
    return status;
}

bool ThreadNotify::connected(Signal signal) const
{
    return isSignalConnected(QMetaMethod::fromSignal(signal));
}

// The test before the lock is sound because a flag leaves Idle only here, in
// TakeOverRuns' fallback (both in the one thread that calls this) and in
// WakeFromAnyThread, and returns to Idle only in runBegun, in this thread
// too; the worker only ever turns Woken into Emitted, and a StopThread from
// another thread Woken into TakenOver. A flag this thread reads as not Idle
// therefore stays not Idle until this thread begins a run of its kind: a slot
// call of this kind is still to be emitted or still to begin, and when it
// begins it takes the record queued before this wake. A flag read as Idle is
// tested again under the lock, where another thread's wake may have set it
// meanwhile. (The worker's own write needs the atomic, not any ordering: the
// record lives in this thread's queue.)
void ThreadNotify::setPending(QAtomicInt &flag)
{
    if (flag.loadRelaxed() != Idle)
        return;
    QMutexLocker locker(&m_mutex);
    wakeIfIdle(flag, flag.loadRelaxed());
}

// Called with m_mutex held; read is the flag's value as read under it. A flag
// already set has its slot call on the way: setting it again would have the
// worker emit a second one.
void ThreadNotify::wakeIfIdle(QAtomicInt &flag, int read)
{
    if (read != Idle)
        return;
    flag.storeRelaxed(Woken);
    m_waitCondition.wakeAll();
}

// Also clears a flag still Woken: the run beginning now takes everything
// queued, so the worker has nothing left to emit for it. Without the lock:
// the worker holds it across its emissions, and the slot an emission sets
// off begins here, so taking it would have this thread wait for the worker
// at every run (on one core, a switch to the worker and back). The writers
// under the lock that may meet this exchange, the worker's emission and
// TakeOverRuns, test and set in one step, so either finds the flag Idle and
// does nothing, or set it before and stands for a slot call on its way, as
// when the lock ordered them. A poster's wake that found the flag set and
// did not wake the worker handed its record over before it looked: the
// exchange acquires what that wake released (WakeFromAnyThread), so that
// the take-in that follows sees the record.
void ThreadNotify::runBegun(QAtomicInt &flag)
{
    flag.fetchAndStoreAcquire(Idle);
}

// Called with m_mutex held.
void ThreadNotify::emitIfWoken(QAtomicInt &flag, Signal signal)
{
    if (flag.testAndSetRelaxed(Woken, Emitted))
        emit(this->*signal)();
}

// Called with m_mutex held.
bool ThreadNotify::anyWoken() const
{
    return m_postPending.loadRelaxed() == Woken || m_pushPending.loadRelaxed() == Woken
           || m_broadcastPending.loadRelaxed() == Woken;
}

// Called with m_mutex held.
bool ThreadNotify::mustEnd() const
{
    return m_closing.loadRelaxed() || QCoreApplication::closingDown();
}

// Called with m_mutex held: waits for a wake, or until the slice alarm is due.
void ThreadNotify::waitSoundingAlarm()
{
    const SliceAlarm::Clock::duration due =
            m_alarm ? m_alarm->sound() : SliceAlarm::Clock::duration(-1);
    if (due < SliceAlarm::Clock::duration::zero()) {
        m_waitCondition.wait(&m_mutex);
        return;
    }
    m_waitCondition.wait(&m_mutex, QDeadlineTimer(std::chrono::duration_cast<std::chrono::nanoseconds>(due),
                                                  Qt::PreciseTimer));
}

void ThreadNotify::run()
{
    m_exitLatch.arm();
    TraceLog::stamped(kPath, "run", "called");
    for (;;) {
        QMutexLocker locker(&m_mutex);
        while (!mustEnd() && !anyWoken())
            waitSoundingAlarm();
        if (mustEnd()) {
            // Ending takes precedence over pending work.
            m_ended.storeRelaxed(1);
            TraceLog::stamped(kPath, "run", "Application is closing");
            return;
        }
        emitIfWoken(m_postPending, &ThreadNotify::PostSignal);
        emitIfWoken(m_pushPending, &ThreadNotify::PushSignal);
        emitIfWoken(m_broadcastPending, &ThreadNotify::BroadcastSignal);
    }
}
