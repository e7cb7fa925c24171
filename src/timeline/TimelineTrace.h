#ifndef TIMELINETRACE_H
#define TIMELINETRACE_H

#include <QByteArray>
#include <QString>

#include <deque>

#include "NotifyTraffic.h"

// A run's traffic as one JSON document in Chrome's Trace Event Format (the
// object form, with "traceEvents" and "displayTimeUnit"), which viewers of
// that format open: one process named after the application; a lane
// ("thread") for the host's own operations, one per receiving plugin and one
// per poster thread, each named by a thread_name event; each send and
// delivery a complete event ("X") as long as its OnNotify ran, each
// operation one of 1 µs on its caller's lane, moved on by a microsecond
// where two would overlap; every cause a flow ("s" in the cause's slice, "f"
// with "bp":"e" in the effect's, cat and name "cause", id the cause's id);
// what waits in each queue as counters ("C"); watchdog warnings and loops
// as instants ("i", "s":"t") and in their call's args. Written sorted by
// "ts". Times come from the events' timeUs (their wall clock where a capture
// has none), counted from the first event kept.
//
// Bounded: the latest bound() events are kept, and the metadata ("otherData")
// says how many were left out; flows whose cause was left out are not drawn.
class TimelineTrace
{
public:
    static constexpr int DefaultBound = 100000;

    explicit TimelineTrace(int bound = DefaultBound);

    int bound() const { return m_bound; }
    // The process's name in the picture.
    void setApplication(const QString &name) { m_application = name; }
    // Said in the metadata, for what the source could not hold.
    void setNote(const QString &note) { m_note = note; }
    // Events the source itself lost before they came here.
    void addLost(qint64 count) { m_lost += count; }

    void add(const NotifyTrafficEvent &event);
    int size() const { return int(m_events.size()); }
    qint64 leftOut() const { return m_leftOut; }
    void clear();

    QByteArray document() const;
    // Replaces path whole, or leaves it and says why in *error.
    bool write(const QString &path, QString *error) const;

private:
    int m_bound;
    std::deque<NotifyTrafficEvent> m_events;
    qint64 m_leftOut = 0;
    qint64 m_lost = 0;
    QString m_application = QStringLiteral("notify-host");
    QString m_note;
};

#endif // TIMELINETRACE_H
