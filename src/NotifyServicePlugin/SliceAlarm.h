#ifndef SLICEALARM_H
#define SLICEALARM_H

#include <QAtomicInt>
#include <QMutex>
#include <QtGlobal>

#include <chrono>

class ThreadNotify;

// Ends a slice on time when its records turn slow within a stride that
// cheap records earned: once armed, another thread (the service's worker,
// which sleeps meanwhile) sets the slice's count of records until its next
// reading to 1 when the deadline has passed, so that the slice reads its
// clock after the record under way, without any cost per record. Armings
// nest (a slice in a receiver's nested event loop): disarming gives the
// outer slice its alarm back.
class SliceAlarm
{
public:
    using Clock = std::chrono::steady_clock;

    // What an arming replaced, for disarm.
    struct Outer
    {
        QAtomicInt *counter = nullptr;
        Clock::time_point deadline;
    };

    SliceAlarm() = default;

    // The worker that sounds it (null: none, and armings do nothing). The
    // service's thread, before the worker is deleted.
    void setSounder(ThreadNotify *worker);

    // The slice's thread. Wakes the sounder when its wait must change.
    void arm(Clock::duration fromNow, QAtomicInt *counter, Outer *outer);
    void disarm(const Outer &outer);

    // The sounding thread: sets the counter once the deadline has passed
    // (and again every millisecond until disarmed, should the slice's own
    // decrement have overwritten it). How long until it is due again; a
    // negative duration while disarmed. *sounded (when given): it set the
    // counter now.
    Clock::duration sound(bool *sounded = nullptr);

private:
    Q_DISABLE_COPY(SliceAlarm)

    QMutex m_lock;
    ThreadNotify *m_sounder = nullptr;
    QAtomicInt *m_counter = nullptr;
    Clock::time_point m_deadline;
};

#endif // SLICEALARM_H
