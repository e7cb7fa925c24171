#ifndef TRACELOG_H
#define TRACELOG_H

#include <QtGlobal>

// The service's trace lines, written through printf-style qDebug. Messages
// and names are fixed texts of ours; nothing from outside ever becomes part
// of a format. When debug output of the default category is off, nothing is
// formatted at all.
class TraceLog
{
public:
    // "<path>: <function> called"
    static void called(const char *path, const char *function);
    // "<path>: <function>: called"
    static void calledColon(const char *path, const char *function);
    // "<hh:mm:ss:zzz>: <path>: <function>: <message>"
    static void stamped(const char *path, const char *function, const char *message);

    static bool isEnabled();

    // The local time of msecsSinceEpoch as "hh:mm:ss:zzz", the text that
    // QTime's toString("hh:mm:ss:zzz") gives, into buffer (13 bytes with NUL).
    static void formatStamp(qint64 msecsSinceEpoch, char *buffer);
    enum { StampSize = 13 };

private:
    TraceLog() = delete;
};

#endif // TRACELOG_H
