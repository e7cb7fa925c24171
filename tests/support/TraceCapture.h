#ifndef TRACECAPTURE_H
#define TRACECAPTURE_H

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QThread;

// Captures debug lines and warnings while it lives, from any thread: the
// traffic category's lines apart from all others. Install one per test
// fixture (after QtTest has installed its own handler) and let it go in
// cleanup: while it is installed, QTest::ignoreMessage sees nothing. Other
// message types pass on to the previous handler.
class TraceCapture
{
public:
    TraceCapture();
    ~TraceCapture();

    // Lines as written, with a leading "hh:mm:ss:zzz: " stamp replaced by
    // "TIME: ". A stamp of any other shape is left as it is, so it fails
    // comparisons.
    QStringList lines() const;
    QStringList rawLines() const;
    // Only the masked lines that contain needle.
    QStringList linesContaining(const QString &needle) const;
    // The lines of "notify.traffic", as written.
    QStringList trafficLines() const;
    int count(const QString &line) const;
    // Warnings, as written; they still reach the previous handler too.
    QStringList warnings() const;
    // The category of each of warnings(), in the same order.
    QStringList warningCategories() const;
    // The thread that wrote the first line equal to line (masked), or null:
    // reaches a worker thread's object through the lines it writes.
    QThread *writerOf(const QString &line) const;
    void clear();

    // Makes the next thread that writes a line whose masked form contains
    // needle wait inside that write until release(), so that a test can hold
    // a worker thread at a known point. waitUntilHeld blocks without running
    // events and is false on timeout. The destructor releases too.
    void holdAt(const QString &needle);
    bool waitUntilHeld(int timeoutMs);
    void release();

    static QString mask(const QString &line);

private:
    Q_DISABLE_COPY(TraceCapture)

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
    QList<QThread *> m_writers;
    QStringList m_warnings;
    QStringList m_warningCategories;
    QStringList m_traffic;
};

// Expected-line builders, in the shapes the service writes.
namespace Trace {
extern const QString PluginPath;
extern const QString ServicePath;
extern const QString WorkerPath;

// "TIME: <path>: <function>: <message>"
QString stamped(const QString &path, const QString &function, const QString &message);
// "<path>: <function> called"
QString called(const QString &path, const QString &function);
// "<path>: <function>: called"
QString calledColon(const QString &path, const QString &function);

inline QString service(const QString &function, const QString &message)
{
    return stamped(ServicePath, function, message);
}
inline QString worker(const QString &function, const QString &message)
{
    return stamped(WorkerPath, function, message);
}
inline QString plugin(const QString &function, const QString &message)
{
    return stamped(PluginPath, function, message);
}

// The service's lines of one SendNotify that reached a receiver answering
// result, with the receiver's own lines in between.
QStringList sendDelivered(int result = 0, const QStringList &receiverLines = {});
// The service's lines of one SendNotify whose name the container denied, or
// whose object does not implement INotify.
QStringList sendRefused();

// The lifecycle lines of the service and its worker.
QString serviceConstructed();
QString serviceDestroyed();
QString workerConstructed();
QString workerRunEntered();
QString workerClosing();
QString workerExited();
} // namespace Trace

#endif // TRACECAPTURE_H
