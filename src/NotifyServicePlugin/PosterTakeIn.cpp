#include "PosterTakeIn.h"

#include <utility>

#include "CauseTracker.h"
#include "DeliveryQueues.h"
#include "TraceLog.h"
#include "TrafficHub.h"

namespace {

// The lines are the service's own, written in its runs.
void trace(const char *function, const char *message)
{
    TraceLog::stamped(TraceLog::ServicePath, function, message);
}

} // namespace

PosterTakeIn::PosterTakeIn(PosterIntake &intake, DeliveryQueues &queues, CauseTracker &causes,
                           TrafficHub &traffic)
    : m_intake(intake)
    , m_queues(queues)
    , m_causes(causes)
    , m_traffic(traffic)
{
}

// What posters handed over since the last take-in joins the queues, before
// the run bounds what it takes, so that every run delivers what producers
// had handed over when it began: after the records of the service's own
// thread that are queued already. Each record has its line here, in the
// service's thread, and its traffic event once the whole take-in is queued:
// an observer that runs a nested event loop may let a run of the other
// queue take in what producers handed over since, which must come behind.
// Every run takes in both queues' records; the wake of each kind still sets
// off its own run.
bool PosterTakeIn::run(const char *slotName)
{
    const bool watched = m_traffic.isActive();
    m_intake.setStamping(watched);
    PosterIntake::Batch batch;
    if (Q_LIKELY(!m_intake.take(batch)))
        return true;
    for (PosterIntake::Record &record : batch.posts) {
        const bool broadcast = record.item.pluginName.isNull();
        trace(slotName, broadcast ? "BroadcastNotify taken in from a poster"
                                  : "PostNotify taken in from a poster");
        if (watched)
            note(record);
        // Copied when watched: the traffic event names it after.
        NotifyItem queued = watched ? record.item : std::move(record.item);
        if (broadcast)
            m_queues.appendBroadcast(std::move(queued));
        else
            m_queues.appendPost(std::move(queued));
    }
    for (PosterIntake::Record &record : batch.pushes) {
        trace(slotName, "PushNotify taken in from a poster");
        if (watched)
            note(record);
        const NotifyItem &item = record.item;
        m_queues.appendPush(PushItem{item.eventId, item.param1, item.param2, item.depth,
                                     item.acceptedUs, item.cause});
    }
    if (Q_LIKELY(!watched))
        return true;
    for (const PosterIntake::Record &record : batch.posts) {
        const Kind kind = record.item.pluginName.isNull() ? Kind::Broadcast : Kind::Post;
        if (!m_traffic.publishTakenIn(kind, record.item, record.producerThread))
            return false;
    }
    for (const PosterIntake::Record &record : batch.pushes) {
        if (!m_traffic.publishTakenIn(Kind::Push, record.item, record.producerThread))
            return false;
    }
    return true;
}

// The operation's id, given as it is taken in; its deliveries have it as
// their cause. Made in no call of the service's: a cause of 0.
void PosterTakeIn::note(PosterIntake::Record &record)
{
    const qint64 id = CauseTracker::nextId();
    m_causes.noteOperation(id, 0);
    record.item.cause = id;
}
