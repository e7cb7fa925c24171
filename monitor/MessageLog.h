#ifndef NOTIFYMONITOR_MESSAGELOG_H
#define NOTIFYMONITOR_MESSAGELOG_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace NotifyMonitor {
namespace Internal {

// Collects what plugins write with qInfo, qWarning and up, for the window's
// log pane; debug lines (the service's trace, when not filtered out) go to
// standard error. A message handler may run in any thread and inside any
// call, so it only appends under a lock; the window takes the lines on its
// timer.
class MessageLog
{
public:
    // Returns the handler it replaced.
    static QtMessageHandler install();
    static QStringList take();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_MESSAGELOG_H
