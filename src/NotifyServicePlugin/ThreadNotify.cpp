#include "ThreadNotify.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMutexLocker>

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
    {
        QMutexLocker locker(&m_mutex);
        m_closing = true;
        m_waitCondition.wakeAll();
    }
    wait();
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
    QMutexLocker locker(&m_mutex);
    m_closing = true;
    m_waitCondition.wakeAll();
}

ThreadNotify::Status ThreadNotify::CurrentStatus()
{
    QMutexLocker locker(&m_mutex);
    Status status;
    status.running = isRunning() && !mustEnd();
    const bool pending = (m_postPending && connected(&ThreadNotify::PostSignal))
                         || (m_pushPending && connected(&ThreadNotify::PushSignal))
                         || (m_broadcastPending && connected(&ThreadNotify::BroadcastSignal));
    status.runOnTheWay = m_runsOnTheWay > 0 || (status.running && pending);
    return status;
}

void ThreadNotify::RunStarted()
{
    QMutexLocker locker(&m_mutex);
    // A slot run that no emission started (invoked by hand) must not drive
    // the count below zero.
    if (m_runsOnTheWay > 0)
        --m_runsOnTheWay;
}

bool ThreadNotify::connected(Signal signal) const
{
    return isSignalConnected(QMetaMethod::fromSignal(signal));
}

// Called with m_mutex held, right after an emission.
void ThreadNotify::emitted(Signal signal)
{
    // An emission with nobody connected starts no run.
    if (connected(signal))
        ++m_runsOnTheWay;
}

void ThreadNotify::setPending(int &flag)
{
    QMutexLocker locker(&m_mutex);
    // A set flag means the worker was woken for it and has not looked yet; it
    // only waits with every flag clear. Waking it again would cost a system
    // call per record in a burst and wake it for nothing.
    if (flag)
        return;
    flag = 1;
    m_waitCondition.wakeAll();
}

// Called with m_mutex held.
bool ThreadNotify::mustEnd() const
{
    return m_closing || QCoreApplication::closingDown();
}

void ThreadNotify::run()
{
    TraceLog::stamped(kPath, "run", "called");
    for (;;) {
        QMutexLocker locker(&m_mutex);
        while (!mustEnd() && !m_postPending && !m_pushPending && !m_broadcastPending)
            m_waitCondition.wait(&m_mutex);
        if (mustEnd()) {
            // Ending takes precedence over pending work.
            TraceLog::stamped(kPath, "run", "Application is closing");
            return;
        }
        if (m_postPending) {
            emit PostSignal();
            emitted(&ThreadNotify::PostSignal);
            m_postPending = 0;
        }
        if (m_pushPending) {
            emit PushSignal();
            emitted(&ThreadNotify::PushSignal);
            m_pushPending = 0;
        }
        if (m_broadcastPending) {
            emit BroadcastSignal();
            emitted(&ThreadNotify::BroadcastSignal);
            m_broadcastPending = 0;
        }
    }
}
