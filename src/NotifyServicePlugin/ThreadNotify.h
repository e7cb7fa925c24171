#ifndef THREADNOTIFY_H
#define THREADNOTIFY_H

#include <QAtomicInt>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include "ThreadExitLatch.h"

class SliceAlarm;

// The service's worker: sleeps until woken, then emits one signal per kind of
// pending delivery. It touches none of the service's data. Every connection
// to its signals must be queued (the default across threads): it emits while
// holding its mutex. It is not started by its constructor: connect to it
// first, then start() it, so that no connection is made while the new thread
// already reads them.
//
// A kind's flag stays set from the wake through the emission until the slot
// that the emission set off tells the worker it has begun (PostRunBegun and
// the others): until then that slot is still to run and takes whatever is
// queued by then, so further wakes of that kind need not wake the worker. A
// burst of records thus costs one wake, one emission and one slot run.
// The three wakes and the Run-begun calls must all be made in one thread,
// the service's; WakeFromAnyThread is the poster intake's, for every other.
class ThreadNotify : public QThread
{
    Q_OBJECT

public:
    ThreadNotify();
    ~ThreadNotify() override;

    void WakePostWait();
    void WakePushWait();
    void WakeBroadcastWait();
    // Ends the run loop at its next test; does not wait for it. Callable from
    // any thread.
    void WakeCloseApp();
    // WakeCloseApp has been called. Callable from any thread.
    bool WasToldToStop() const { return m_toldToStop.loadRelaxed(); }
    // Ends the run loop and waits for the thread, writing no line of its own:
    // until its very last code has run, so that a process that exits next
    // finds nothing of it unfreed.
    void EndAndWait();

    // The slot connected to PostSignal (PushSignal, BroadcastSignal) has
    // begun a run: the next wake of that kind wakes the worker again.
    void PostRunBegun();
    void PushRunBegun();
    void BroadcastRunBegun();

    // The kinds, as bits, for TakeOverRuns.
    enum Run { PostRun = 1, PushRun = 2, BroadcastRun = 4 };
    // The wake of one kind for records that other threads hand over (the
    // poster intake): callable from any thread at any time, concurrently.
    // Always under the lock, without the single-caller test of the wakes
    // above, and it writes no line.
    void WakeFromAnyThread(Run run);
    // The service calls slots itself in place of the worker (a run's
    // continuation). Every wake the worker has not answered yet is taken
    // over, so that the calls keep the order the worker's emissions would
    // have; so is fallback, when none of queueKinds has a slot call on its
    // way (a run that must go on by itself). Each is marked as on its way
    // until its Run-begun call, and the worker emits nothing for it.
    // Returns the kinds whose slots the caller must now call, in the order
    // post, push, broadcast. Callable from any thread.
    int TakeOverRuns(int fallback, int queueKinds);
    // The slot calls that the flags stand for went with the application
    // object's events: none is on its way any more. Only for a worker that
    // has ended, which emits nothing.
    void ForgetRunsOnTheWay();

    // While it waits, the worker sounds alarm (may be null) at its deadlines.
    // Before start(). WakeForAlarm: the alarm's deadline changed; any
    // thread.
    void SetSliceAlarm(SliceAlarm *alarm) { m_alarm = alarm; }
    void WakeForAlarm();

    // Told to stop, ended, or about to end because the application is
    // closing down: nothing will be emitted any more. Callable from any
    // thread.
    bool IsStopping() const;

    // For inspection, from the service's thread.
    struct Status
    {
        // Neither told to end nor ended.
        bool running = false;
        // A slot call is on its way: woken and still to be emitted by a
        // worker that goes on, or emitted to a connected slot that has not
        // begun yet.
        bool runOnTheWay = false;
    };
    Status CurrentStatus();

signals:
    void PostSignal();
    void BroadcastSignal();
    void PushSignal();

protected:
    void run() override;

private:
    Q_DISABLE_COPY(ThreadNotify)

    // What a kind's flag holds.
    enum Pending {
        Idle = 0,     // nothing to do for this kind
        Woken = 1,    // woken; the worker is to emit
        Emitted = 2,  // emitted; its slot has not begun yet
        TakenOver = 3, // the service calls its slot itself; not begun yet
    };

    void setPending(QAtomicInt &flag);
    void wakeIfIdle(QAtomicInt &flag, int read);
    void runBegun(QAtomicInt &flag);
    using Signal = void (ThreadNotify::*)();
    void emitIfWoken(QAtomicInt &flag, Signal signal);
    bool connected(Signal signal) const;
    bool anyWoken() const;
    QAtomicInt &flagOf(Run run);
    bool mustEnd() const;
    void waitSoundingAlarm();

    // Flags, not counters: wakes of one kind coalesce into one emission.
    // Written under m_mutex, but for the exchange that clears one as its run
    // begins (runBegun); atomic for that exchange and for the lock-free test
    // in setPending.
    QAtomicInt m_pushPending = Idle;
    QAtomicInt m_broadcastPending = Idle;
    QAtomicInt m_postPending = Idle;
    // Set under m_mutex, read without it by IsStopping.
    QAtomicInt m_closing = 0;
    QAtomicInt m_ended = 0;
    QAtomicInt m_toldToStop = 0;
    QMutex m_mutex;
    QWaitCondition m_waitCondition;
    ThreadExitLatch m_exitLatch;
    SliceAlarm *m_alarm = nullptr;
};

#endif // THREADNOTIFY_H
