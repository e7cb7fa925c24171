#ifndef POSTERTAKEIN_H
#define POSTERTAKEIN_H

#include "NotifyTraffic.h"
#include "PosterIntake.h"

class CauseTracker;
class DeliveryQueues;
class TrafficHub;

// Moves what posters handed over into the service's queues, at the start of
// each of its runs, in the service's thread: each record with its trace
// line, and, while the traffic is watched, its operation's id and event.
class PosterTakeIn
{
public:
    PosterTakeIn(PosterIntake &intake, DeliveryQueues &queues, CauseTracker &causes,
                 TrafficHub &traffic);

    // slotName: the run's slot, for the trace. False when an observer
    // destroyed the service.
    bool run(const char *slotName);

private:
    Q_DISABLE_COPY(PosterTakeIn)

    using Kind = NotifyTrafficEvent::Kind;

    void note(PosterIntake::Record &record);

    PosterIntake &m_intake;
    DeliveryQueues &m_queues;
    CauseTracker &m_causes;
    TrafficHub &m_traffic;
};

#endif // POSTERTAKEIN_H
