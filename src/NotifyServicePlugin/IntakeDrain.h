#ifndef INTAKEDRAIN_H
#define INTAKEDRAIN_H

#include <deque>
#include <vector>

#include "NotifyTraffic.h"
#include "PosterIntake.h"
#include "SliceBudget.h"

class CauseTracker;
class DeliveryQueues;
class TrafficHub;

// Drains what posters handed over into the service's queues, in the
// service's thread, as new runs begin (not a run's continuation after a
// slice, which takes only what it held): each record with its trace line,
// and, while the traffic is watched, its operation's id and event. A run
// collects all the intake holds, but records join the queues only in
// pieces that fit a slice, so that a flood goes in slices like any burst;
// the rest waits here, still counted against the intake's bound, for the
// next run.
class IntakeDrain
{
public:
    IntakeDrain(PosterIntake &intake, DeliveryQueues &queues, CauseTracker &causes,
                TrafficHub &traffic);
    ~IntakeDrain();

    // slotName: the run's slot, for the trace. Collects, then moves records
    // into the queues until slice is spent. False when an observer
    // destroyed the service.
    bool run(const char *slotName, SliceBudget::Slice &slice);
    // Records collected and not yet in the queues, for a run of their own.
    bool holdsPosts() const { return !m_posts.chunks.empty(); }
    bool holdsPushes() const { return !m_pushes.chunks.empty(); }
    bool isEmpty() const { return !holdsPosts() && !holdsPushes(); }
    PosterIntake::Counts counts() const;
    // What is collected goes undelivered.
    void clear();
    // Producers stamp their records' acceptance while the traffic is watched
    // or while this is on (the statistics count the queue time).
    void setStampedForStatistics(bool on) { m_stampedForStatistics = on; }

private:
    Q_DISABLE_COPY(IntakeDrain)

    using Kind = NotifyTrafficEvent::Kind;
    using Record = PosterIntake::Record;

    // Collected records of one queue, oldest first: one chunk per take.
    struct Pending
    {
        std::deque<std::vector<Record>> chunks;
        // The first record of the front chunk still to move.
        size_t next = 0;
        int records = 0;
        int broadcasts = 0;
    };

    void collect();
    // False once the slice is spent.
    bool move(Pending &pending, const char *slotName, SliceBudget::Slice &slice,
              std::vector<Record> *published);
    bool queuePost(Record &record, const char *slotName);
    void queuePush(Record &record, const char *slotName);
    void note(Record &record);

    PosterIntake &m_intake;
    DeliveryQueues &m_queues;
    CauseTracker &m_causes;
    TrafficHub &m_traffic;
    Pending m_posts;
    Pending m_pushes;
    bool m_stampedForStatistics = false;
};

#endif // INTAKEDRAIN_H
