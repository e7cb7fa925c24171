#include "TraceCapture.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

namespace {

// Guards the current capture as well as its lines, so that a worker thread
// writing a line cannot race a capture being removed.
QMutex &captureMutex()
{
    static QMutex mutex;
    return mutex;
}

TraceCapture *s_current = nullptr;

// The hold lives outside any one capture: a held writer must never touch a
// capture that is being destroyed.
struct Hold
{
    QMutex mutex;
    QWaitCondition changed;
    QString needle;
    bool armed = false;
    bool held = false;
};

Hold &hold()
{
    static Hold h;
    return h;
}

void holdIfAsked(const QString &message)
{
    Hold &h = hold();
    QMutexLocker locker(&h.mutex);
    if (!h.armed || h.held || !message.contains(h.needle))
        return;
    h.held = true;
    h.changed.wakeAll();
    while (h.armed)
        h.changed.wait(&h.mutex);
}

} // namespace

TraceCapture::TraceCapture()
{
    QMutexLocker locker(&captureMutex());
    s_current = this;
    m_previous = qInstallMessageHandler(&TraceCapture::handler);
}

TraceCapture::~TraceCapture()
{
    release();
    QMutexLocker locker(&captureMutex());
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

void TraceCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&captureMutex());
        if (s_current && type == QtDebugMsg && qstrcmp(context.category, "notify.traffic") == 0) {
            s_current->m_traffic.append(message);
            return;
        }
        if (s_current && type == QtDebugMsg) {
            s_current->m_lines.append(message);
            s_current->m_writers.append(QThread::currentThread());
        } else if (s_current) {
            if (type == QtWarningMsg) {
                s_current->m_warnings.append(message);
                s_current->m_warningCategories.append(QString::fromLatin1(context.category));
            }
            previous = s_current->m_previous;
        }
    }
    if (type == QtDebugMsg)
        holdIfAsked(mask(message));
    else if (previous)
        previous(type, context, message);
}

// Matched by hand, not with QRegularExpression: the worker thread calls this
// too, and a QRegularExpression match leaves a thread_local (its JIT stack)
// behind in the calling thread, whose destructor MinGW's runtime runs on
// freed memory when that thread ends.
QString TraceCapture::mask(const QString &line)
{
    static const QLatin1String shape("00:00:00:000: ");
    if (line.size() < shape.size())
        return line;
    for (int i = 0; i < shape.size(); ++i) {
        const QChar c = line.at(i);
        const bool matches = shape.at(i) == QLatin1Char('0') ? c.isDigit() && c.unicode() < 128
                                                             : c == shape.at(i);
        if (!matches)
            return line;
    }
    return QStringLiteral("TIME: ") + line.mid(shape.size());
}

namespace {

// A copy with a list block of its own. A plain copy would share the block
// with the capture's list, which writers in other threads grow: Qt tests the
// block's share count without ordering, so its last release in one thread
// and its reuse in another are not ordered for a thread checker.
QStringList ownCopy(const QStringList &lines)
{
    QStringList copy;
    copy.reserve(lines.size());
    for (const QString &line : lines)
        copy.append(line);
    return copy;
}

} // namespace

QStringList TraceCapture::rawLines() const
{
    QMutexLocker locker(&captureMutex());
    return ownCopy(m_lines);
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

QStringList TraceCapture::trafficLines() const
{
    QMutexLocker locker(&captureMutex());
    return ownCopy(m_traffic);
}

int TraceCapture::count(const QString &line) const
{
    return int(lines().count(line));
}

QStringList TraceCapture::warnings() const
{
    QMutexLocker locker(&captureMutex());
    return ownCopy(m_warnings);
}

QStringList TraceCapture::warningCategories() const
{
    QMutexLocker locker(&captureMutex());
    return ownCopy(m_warningCategories);
}

QThread *TraceCapture::writerOf(const QString &line) const
{
    QMutexLocker locker(&captureMutex());
    for (int i = 0; i < m_lines.size(); ++i) {
        if (mask(m_lines.at(i)) == line)
            return m_writers.at(i);
    }
    return nullptr;
}

void TraceCapture::clear()
{
    QMutexLocker locker(&captureMutex());
    m_lines.clear();
    m_writers.clear();
    m_warnings.clear();
    m_warningCategories.clear();
    m_traffic.clear();
}

void TraceCapture::holdAt(const QString &needle)
{
    Hold &h = hold();
    QMutexLocker locker(&h.mutex);
    h.needle = needle;
    h.armed = true;
    h.held = false;
}

bool TraceCapture::waitUntilHeld(int timeoutMs)
{
    Hold &h = hold();
    QMutexLocker locker(&h.mutex);
    QDeadlineTimer deadline(timeoutMs);
    while (h.armed && !h.held) {
        if (!h.changed.wait(&h.mutex, deadline))
            break;
    }
    return h.held;
}

void TraceCapture::release()
{
    Hold &h = hold();
    QMutexLocker locker(&h.mutex);
    h.armed = false;
    h.changed.wakeAll();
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

QStringList sendDelivered(int result, const QStringList &receiverLines)
{
    return QStringList{service(QStringLiteral("SendNotify"), QStringLiteral("called")),
                       service(QStringLiteral("getNotifyPlugin"), QStringLiteral("called"))}
            + receiverLines
            + QStringList{service(QStringLiteral("SendNotify"),
                                  result == 0 ? QStringLiteral("SendNotify Success")
                                              : QStringLiteral("SendNotify Error"))};
}

QStringList sendRefused()
{
    return {service(QStringLiteral("SendNotify"), QStringLiteral("called")),
            service(QStringLiteral("getNotifyPlugin"), QStringLiteral("called")),
            service(QStringLiteral("SendNotify"), QStringLiteral("Plugin Name doesn't exist"))};
}

QString serviceConstructed()
{
    return called(ServicePath, QStringLiteral("CNotifyUIService"));
}

QString serviceDestroyed()
{
    return called(ServicePath, QStringLiteral("~CNotifyUIService"));
}

QString workerConstructed()
{
    return calledColon(WorkerPath, QStringLiteral("ThreadNotify"));
}

QString workerRunEntered()
{
    return worker(QStringLiteral("run"), QStringLiteral("called"));
}

QString workerClosing()
{
    return worker(QStringLiteral("run"), QStringLiteral("Application is closing"));
}

QString workerExited()
{
    return worker(QStringLiteral("~ThreadNotify"), QStringLiteral("Exited"));
}

} // namespace Trace
