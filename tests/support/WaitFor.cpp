#include "WaitFor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Wakes the blocking processEvents below when nothing else does.
    QTimer bound;
    bound.start(timeoutMs);
    // processEvents delivers what is posted first and only then blocks for
    // more: when those deliveries met the condition, nothing might come to
    // end the block before the bound.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const QMetaObject::Connection recheck =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
            if (done())
                dispatcher->wakeUp();
        });
    const auto dropRecheck = qScopeGuard([&] { QObject::disconnect(recheck); });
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
