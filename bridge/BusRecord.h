#ifndef BUSRECORD_H
#define BUSRECORD_H

#include <QString>

// One push as it crosses the bus: the notification and the bus name of the
// host where it was first pushed.
struct BusRecord
{
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    QString origin;

    bool sameNotification(int event, int first, int second) const
    {
        return eventId == event && param1 == first && param2 == second;
    }
};

#endif // BUSRECORD_H
