#include "WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Wakes the blocking processEvents below when nothing else does.
    QTimer bound;
#if defined(Q_OS_WIN)
    // Under Wine the Windows event dispatcher now and then sleeps through the
    // message that announces an event posted from another thread, until some
    // other message comes; a short beat bounds what such a miss costs.
    bound.start(qMin(timeoutMs, 5));
#else
    bound.start(timeoutMs);
#endif
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool pollFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        // Short, so that thousands of waits stay cheap; a sleep rather than a
        // yield, so that the other thread gets a core even under valgrind.
        QThread::usleep(50);
    }
    return true;
}
