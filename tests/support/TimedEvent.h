#ifndef TIMEDEVENT_H
#define TIMEDEVENT_H

#include <QString>

#include "NotifyTraffic.h"

// A traffic event as a watched service tells it, for the timeline tests:
// event id 3, its time on the clock (and the wall clock it stands for), and
// for a call the time its OnNotify ran (-1 for none).
NotifyTrafficEvent timedEvent(NotifyTrafficEvent::Kind kind, qint64 id, qint64 cause,
                              const QString &plugin, qint64 timeUs, qint64 handlerUs = -1);

#endif // TIMEDEVENT_H
