#ifndef TRACEEVENTCHECK_H
#define TRACEEVENTCHECK_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// A strict reading of a document in Chrome's Trace Event Format, as the
// timeline writes it: the problems found, none for a sound one. Checks the
// bytes are UTF-8 and strict JSON, the object form, every event's required
// fields and their types, a thread_name for every lane used, "ts" never
// decreasing per lane, durations not negative, and that each flow's start
// and end lie inside a complete event of their lane, each end after a start
// of its id.
class TraceEventCheck
{
public:
    static QStringList problems(const QByteArray &document);
    // The events of a sound document, in the file's order.
    static QList<QJsonObject> events(const QByteArray &document);
};

#endif // TRACEEVENTCHECK_H
