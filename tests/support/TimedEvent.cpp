#include "TimedEvent.h"

NotifyTrafficEvent timedEvent(NotifyTrafficEvent::Kind kind, qint64 id, qint64 cause,
                              const QString &plugin, qint64 timeUs, qint64 handlerUs)
{
    NotifyTrafficEvent event;
    event.kind = kind;
    event.id = id;
    event.cause = cause;
    event.pluginName = plugin;
    event.eventId = 3;
    // A call's result is the receiver's; an operation's is true.
    const bool call = kind == NotifyTrafficEvent::Send || kind == NotifyTrafficEvent::DeliverPost
                      || kind == NotifyTrafficEvent::DeliverBroadcast
                      || kind == NotifyTrafficEvent::DeliverPush;
    event.result = call ? 0 : 1;
    event.timeMs = 1700000000000 + timeUs / 1000;
    event.timeUs = timeUs;
    event.handlerUs = handlerUs;
    return event;
}
