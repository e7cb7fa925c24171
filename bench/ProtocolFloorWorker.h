#ifndef PROTOCOLFLOORWORKER_H
#define PROTOCOLFLOORWORKER_H

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// The service worker's wake protocol and nothing else, as the floor of one
// record's way through a worker: a wake takes the mutex, sets the flag, wakes
// all waiters and releases; the worker, woken, emits its one signal while it
// holds the mutex, clears the flag and releases, once per pass. Connect to
// woken() (queued, from another thread) before start().
class ProtocolFloorWorker : public QThread
{
    Q_OBJECT

public:
    ProtocolFloorWorker() = default;
    // Ends the run loop and waits for the thread.
    ~ProtocolFloorWorker() override;

    void wake();

signals:
    void woken();

protected:
    void run() override;

private:
    Q_DISABLE_COPY(ProtocolFloorWorker)

    QMutex m_mutex;
    QWaitCondition m_condition;
    // Guarded by m_mutex.
    bool m_pending = false;
    bool m_closing = false;
};

#endif // PROTOCOLFLOORWORKER_H
