#ifndef TIMELINELANES_H
#define TIMELINELANES_H

#include <QHash>
#include <QList>
#include <QString>

#include "NotifyTraffic.h"

// The lanes a timeline draws a run on: the host's own operations first,
// then one per receiving plugin and one per poster thread, in the order
// they first appear. Sends and deliveries go on their receiver's lane;
// operations on their caller's (the host's, or the poster thread's).
class TimelineLanes
{
public:
    enum Kind { Host, Plugin, Poster };
    struct Lane
    {
        Kind kind = Host;
        QString name;   // the plugin's name, or the lane's title
        quint64 thread = 0;
    };

    TimelineLanes();

    // A send or a delivery: drawn as a box its handler time long.
    static bool isCall(NotifyTrafficEvent::Kind kind);
    // Subscribe, post, ..., destroy: drawn as a tick.
    static bool isOperation(NotifyTrafficEvent::Kind kind);

    // The event's lane, made when new: its index (0 is the host's).
    int laneOf(const NotifyTrafficEvent &event);
    const QList<Lane> &lanes() const { return m_lanes; }
    // What a lane is called where it is drawn.
    static QString title(const Lane &lane);
    void clear();

private:
    int find(Kind kind, const QString &name, quint64 thread);

    QList<Lane> m_lanes;
    QHash<QString, int> m_plugins;
    QHash<quint64, int> m_threads;
};

#endif // TIMELINELANES_H
