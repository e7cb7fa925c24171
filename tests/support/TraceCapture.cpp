#include "TraceCapture.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// Guards the current capture as well as its lines, so that a worker thread
// writing a line cannot race a capture being removed.
QMutex &captureMutex()
{
    static QMutex mutex;
    return mutex;
}

TraceCapture *s_current = nullptr;

} // namespace

TraceCapture::TraceCapture()
{
    QMutexLocker locker(&captureMutex());
    s_current = this;
    m_previous = qInstallMessageHandler(&TraceCapture::handler);
}

TraceCapture::~TraceCapture()
{
    QMutexLocker locker(&captureMutex());
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

void TraceCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&captureMutex());
        if (s_current && type == QtDebugMsg) {
            s_current->m_lines.append(message);
            return;
        }
        previous = s_current ? s_current->m_previous : nullptr;
    }
    if (previous)
        previous(type, context, message);
}

QString TraceCapture::mask(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}:\\d{3}: "));
    const QRegularExpressionMatch match = stamp.match(line);
    if (!match.hasMatch())
        return line;
    return QStringLiteral("TIME: ") + line.mid(match.capturedLength());
}

QStringList TraceCapture::rawLines() const
{
    QMutexLocker locker(&captureMutex());
    return m_lines;
}

QStringList TraceCapture::lines() const
{
    QStringList masked;
    for (const QString &line : rawLines())
        masked.append(mask(line));
    return masked;
}

QStringList TraceCapture::linesContaining(const QString &needle) const
{
    QStringList found;
    for (const QString &line : lines()) {
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

int TraceCapture::count(const QString &line) const
{
    return int(lines().count(line));
}

void TraceCapture::clear()
{
    QMutexLocker locker(&captureMutex());
    m_lines.clear();
}

namespace Trace {

const QString PluginPath = QStringLiteral("..\\..\\src\\NotifyServicePlugin\\NotifyPlugin.cpp");
const QString ServicePath = QStringLiteral("..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp");
const QString WorkerPath = QStringLiteral("..\\..\\src\\NotifyServicePlugin\\ThreadNotify.cpp");

QString stamped(const QString &path, const QString &function, const QString &message)
{
    return QStringLiteral("TIME: %1: %2: %3").arg(path, function, message);
}

QString called(const QString &path, const QString &function)
{
    return QStringLiteral("%1: %2 called").arg(path, function);
}

QString calledColon(const QString &path, const QString &function)
{
    return QStringLiteral("%1: %2: called").arg(path, function);
}

} // namespace Trace
