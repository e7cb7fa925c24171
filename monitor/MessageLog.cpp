#include "MessageLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace NotifyMonitor {
namespace Internal {

namespace {

// Lines beyond this, not yet taken, are dropped: a plugin that floods the log
// must not take the memory with it.
constexpr int kMaxPending = 10000;

QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

QStringList &pending()
{
    static QStringList lines;
    return lines;
}

int &droppedLines()
{
    static int count = 0;
    return count;
}

} // namespace

QtMessageHandler MessageLog::install()
{
    return qInstallMessageHandler(handle);
}

void MessageLog::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    // What a platform plugin cannot do ("This plugin does not support
    // raise()", on the offscreen platform) is no news of the service.
    const bool platformNotice = message.startsWith(QLatin1String("This plugin does not support "));
    if (type == QtDebugMsg || type == QtFatalMsg || platformNotice) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return;
    }
    QMutexLocker locker(&lock());
    if (pending().size() >= kMaxPending) {
        ++droppedLines();
        return;
    }
    pending().append(line);
}

QStringList MessageLog::take()
{
    QMutexLocker locker(&lock());
    QStringList lines;
    lines.swap(pending());
    if (droppedLines() > 0) {
        lines.append(QStringLiteral("... %1 more lines dropped").arg(droppedLines()));
        droppedLines() = 0;
    }
    return lines;
}

} // namespace Internal
} // namespace NotifyMonitor
