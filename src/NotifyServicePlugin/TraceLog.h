#ifndef TRACELOG_H
#define TRACELOG_H

#include <QLoggingCategory>
#include <QtGlobal>

// Debug output of "notify.trace": the service's trace, on unless a host's
// rules turn it off. Nothing else goes out under it.
Q_DECLARE_LOGGING_CATEGORY(notifyTrace)
// "notify": what the host should hear of (a call from the wrong thread, and
// the like), as warnings, on by default; apart from the trace, so that a host
// that turns the trace off keeps them. "notify.warning=false" silences them.
Q_DECLARE_LOGGING_CATEGORY(notifyWarnings)
// "notify.loop": the loop check's warning of a chain of notifications that
// goes round, written only when the host asks for it (CauseTracker).
Q_DECLARE_LOGGING_CATEGORY(notifyLoop)

// The service's trace lines, written through printf-style qCDebug under
// notifyTrace. Messages and names are fixed texts of ours; nothing from
// outside ever becomes part of a format. When the category's debug output
// is off, nothing is formatted at all.
class TraceLog
{
public:
    // The test is inline so that a silenced trace costs its caller no more
    // than one load; the writers are out of line.

    // "<path>: <function> called"
    static void called(const char *path, const char *function)
    {
        if (isEnabled())
            writeCalled(path, function);
    }
    // "<path>: <function>: called"
    static void calledColon(const char *path, const char *function)
    {
        if (isEnabled())
            writeCalledColon(path, function);
    }
    // "<hh:mm:ss:zzz>: <path>: <function>: <message>"
    Q_ALWAYS_INLINE static void stamped(const char *path, const char *function, const char *message)
    {
        if (isEnabled())
            writeStamped(path, function, message);
    }

    // The service's own lines name its source file wherever in the service
    // they are written: callers match them by it.
    static constexpr char ServicePath[] = "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp";

    Q_ALWAYS_INLINE static bool isEnabled()
    {
        // Asked for once: the category is one object for the process's life.
        static const QLoggingCategory &category = notifyTrace();
        return category.isDebugEnabled();
    }

    // The local time of msecsSinceEpoch as "hh:mm:ss:zzz", the text that
    // QTime's toString("hh:mm:ss:zzz") gives, into buffer (13 bytes with NUL).
    static void formatStamp(qint64 msecsSinceEpoch, char *buffer);
    enum { StampSize = 13 };

private:
    TraceLog() = delete;

    static void writeCalled(const char *path, const char *function);
    static void writeCalledColon(const char *path, const char *function);
    static void writeStamped(const char *path, const char *function, const char *message);
};

#endif // TRACELOG_H
