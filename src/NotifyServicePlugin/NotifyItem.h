#ifndef NOTIFYITEM_H
#define NOTIFYITEM_H

#include <QString>

// A queued post or broadcast. A broadcast is the record with a null name.
struct NotifyItem
{
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    // How deep in a chain of causes its delivery runs, for the loop check;
    // where the padding before the name would be.
    int depth = 1;
    QString pluginName;
    // When it was accepted, in TrafficHub::monotonicUs; -1 when nobody was
    // watching the traffic then.
    qint64 acceptedUs = -1;
    // The id of the operation that queued it, while the traffic is watched.
    qint64 cause = 0;
};
// QString may be moved in memory, so a growing queue can be moved as bytes.
Q_DECLARE_TYPEINFO(NotifyItem, Q_RELOCATABLE_TYPE);

// A queued push; its receivers are looked up in the registry at delivery.
struct PushItem
{
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    int depth = 1;
    qint64 acceptedUs = -1;
    qint64 cause = 0;
};

#endif // NOTIFYITEM_H
