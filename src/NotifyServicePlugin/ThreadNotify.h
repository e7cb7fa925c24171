#ifndef THREADNOTIFY_H
#define THREADNOTIFY_H

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// The service's worker: sleeps until woken, then emits one signal per kind of
// pending delivery. It touches none of the service's data. Every connection
// to its signals must be queued (the default across threads): it emits while
// holding its mutex.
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

signals:
    void PostSignal();
    void BroadcastSignal();
    void PushSignal();

protected:
    void run() override;

private:
    Q_DISABLE_COPY(ThreadNotify)

    void setPending(std::atomic<int> &flag);
    bool mustEnd() const;

    // Flags, not counters: wakes of one kind coalesce into one emission.
    // Written under m_mutex; atomic so that a wake may test its flag first
    // without the lock.
    std::atomic<int> m_pushPending{0};
    std::atomic<int> m_broadcastPending{0};
    std::atomic<int> m_postPending{0};
    bool m_closing = false;
    QMutex m_mutex;
    QWaitCondition m_waitCondition;
};

#endif // THREADNOTIFY_H
