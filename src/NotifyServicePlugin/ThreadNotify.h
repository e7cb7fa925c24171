#ifndef THREADNOTIFY_H
#define THREADNOTIFY_H

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// The service's worker: sleeps until woken, then emits one signal per kind of
// pending delivery. It touches none of the service's data. Every connection
// to its signals must be queued (the default across threads): it emits while
// holding its mutex. It is not started by its constructor: connect to it
// first, then start() it, so that no connection is made while the new thread
// already reads them.
class ThreadNotify : public QThread
{
    Q_OBJECT

public:
    ThreadNotify();
    ~ThreadNotify() override;

    void WakePostWait();
    void WakePushWait();
    void WakeBroadcastWait();
    // Ends the run loop at its next test; does not wait for it.
    void WakeCloseApp();

    // For inspection, from the service's thread.
    struct Status
    {
        // Neither told to end nor ended.
        bool running = false;
        // A signal is pending that the run loop will emit, or was emitted and
        // its slot has not begun.
        bool runOnTheWay = false;
    };
    Status CurrentStatus();
    // Each slot connected to the signals calls this as it begins.
    void RunStarted();

signals:
    void PostSignal();
    void BroadcastSignal();
    void PushSignal();

protected:
    void run() override;

private:
    Q_DISABLE_COPY(ThreadNotify)

    void setPending(int &flag);
    bool mustEnd() const;
    using Signal = void (ThreadNotify::*)();
    bool connected(Signal signal) const;
    void emitted(Signal signal);

    // Flags, not counters: wakes of one kind coalesce into one emission.
    int m_pushPending = 0;
    int m_broadcastPending = 0;
    int m_postPending = 0;
    bool m_closing = false;
    // Signals emitted to a receiver whose slot has not begun yet.
    int m_runsOnTheWay = 0;
    QMutex m_mutex;
    QWaitCondition m_waitCondition;
};

#endif // THREADNOTIFY_H
