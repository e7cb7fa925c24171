#ifndef NOTIFYTRAFFIC_H
#define NOTIFYTRAFFIC_H

#include <QString>
#include <QtGlobal>

// One operation a caller made of the service, or one delivery the service made.
// Kinds, outcomes and fields are only ever added at the end: an observer
// ignores the kinds it does not know.
struct NotifyTrafficEvent
{
    enum Kind {
        // Operations, one event each, after the operation has decided.
        Subscribe,
        UnSubscribe,
        Send,
        Post,
        Broadcast,
        Push,
        Stop,
        Destroy,
        // Deliveries of queued records, one event per receiver.
        DeliverPost,
        DeliverBroadcast,
        DeliverPush,
        // A receiver's OnNotify ran longer than the watchdog's threshold:
        // one event per warning while it ran (Running), one when it returned
        // (Done, or Threw). delivery and elapsedMs say which call and how
        // long it had run. Published once the call has returned.
        Slow,
        // A chain of causes grew too deep or went round: one event per
        // chain, before the call that tripped the check. reason names the
        // chain, result is its depth. Nothing is stopped or dropped.
        Loop,
    };
    enum Outcome {
        Done,     // accepted, or delivered
        Refused,  // refused by the service; reason says why
        Threw,    // the container or the receiver threw; reason says what is known
        Running,  // Slow only: the call was still running
    };

    Kind kind = Send;
    Outcome outcome = Done;
    qint64 timeMs = 0;        // wall clock, milliseconds since the epoch
    QString pluginName;       // null where the operation names no plugin
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    // Send and deliveries: the receiver's result, -1 when none was reached.
    // Other operations: 1 for true, 0 for false.
    int result = 0;
    qint64 queuedUs = -1;     // deliveries: microseconds from acceptance; else -1
    QString reason;           // why refused, or what was thrown; empty otherwise
    // Slow: the kind of delivery that called the receiver (Send, DeliverPost,
    // DeliverBroadcast or DeliverPush), and how long its OnNotify had run,
    // in milliseconds, at least; -1 for other kinds.
    Kind delivery = Send;
    qint64 elapsedMs = -1;
    // Given when the operation or delivery begins, counting up from 1, so
    // that an event's cause always has the smaller id; 0 when not known.
    qint64 id = 0;
    // The send or delivery in whose OnNotify this was made, 0 outside any;
    // for a delivery of a queued record, the operation that queued it.
    qint64 cause = 0;
    // Post, Broadcast and Push made through a poster (INotifyPoster): the
    // thread that made the call, as QThread::currentThreadId() gave it
    // there. 0 for everything else. Published in the host's thread, once
    // the record is taken in.
    quint64 producerThread = 0;
    // While the traffic is watched: when the operation or delivery began,
    // in microseconds on one monotonic clock for the whole process (the
    // same in every event; for a send or a delivery, when its OnNotify was
    // called), and for a send or a delivery the microseconds its OnNotify
    // ran, calls it made included. 0 and -1 when not known.
    qint64 timeUs = 0;
    qint64 handlerUs = -1;
};

class INotifyTrafficObserver
{
public:
    virtual ~INotifyTrafficObserver() {}

    virtual void OnTraffic(const NotifyTrafficEvent &event) = 0;
};

#endif // NOTIFYTRAFFIC_H
