#include "IntakeDrain.h"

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

IntakeDrain::IntakeDrain(PosterIntake &intake, DeliveryQueues &queues, CauseTracker &causes,
                         TrafficHub &traffic)
    : m_intake(intake)
    , m_queues(queues)
    , m_causes(causes)
    , m_traffic(traffic)
{
}

IntakeDrain::~IntakeDrain() = default;

// What posters handed over joins the queues before the run bounds what it
// takes, behind the records of the service's own thread that are queued
// already. Each record has its line here, in the service's thread, and its
// traffic event once the whole piece is queued: an observer that runs a
// nested event loop may let a run of the other queue move what producers
// handed over since, which must come behind. Every new run moves both
// queues' records; the wake of each kind still sets off its own run.
bool IntakeDrain::run(const char *slotName, SliceBudget::Slice &slice)
{
    const bool watched = m_traffic.isActive();
    m_intake.setStamping(watched || m_stampedForStatistics);
    collect();
    if (Q_LIKELY(m_posts.chunks.empty() && m_pushes.chunks.empty()))
        return true;
    std::vector<Record> posts;
    std::vector<Record> pushes;
    if (move(m_posts, slotName, slice, watched ? &posts : nullptr))
        move(m_pushes, slotName, slice, watched ? &pushes : nullptr);
    if (Q_LIKELY(!watched))
        return true;
    for (const Record &record : posts) {
        const Kind kind = record.item.pluginName.isNull() ? Kind::Broadcast : Kind::Post;
        if (!m_traffic.publishTakenIn(kind, record.item, record.producerThread))
            return false;
    }
    for (const Record &record : pushes) {
        if (!m_traffic.publishTakenIn(Kind::Push, record.item, record.producerThread))
            return false;
    }
    return true;
}

void IntakeDrain::collect()
{
    PosterIntake::Batch batch;
    if (Q_LIKELY(!m_intake.take(batch)))
        return;
    const auto keep = [](Pending &pending, std::vector<std::vector<Record>> &chunks) {
        for (std::vector<Record> &records : chunks) {
            pending.records += int(records.size());
            pending.chunks.push_back(std::move(records));
        }
    };
    keep(m_posts, batch.posts);
    m_posts.broadcasts += batch.broadcasts;
    keep(m_pushes, batch.pushes);
}

// published (while the traffic is watched) gets a copy of each record moved.
bool IntakeDrain::move(Pending &pending, const char *slotName, SliceBudget::Slice &slice,
                       std::vector<Record> *published)
{
    const bool pushes = &pending == &m_pushes;
    int moved = 0;
    int broadcasts = 0;
    bool spent = false;
    while (!spent && !pending.chunks.empty()) {
        std::vector<Record> &chunk = pending.chunks.front();
        while (!spent && pending.next < chunk.size()) {
            Record &record = chunk[pending.next++];
            if (Q_UNLIKELY(published)) {
                note(record);
                published->push_back(record);
            }
            if (pushes)
                queuePush(record, slotName);
            else
                broadcasts += queuePost(record, slotName) ? 1 : 0;
            ++moved;
            spent = slice.spentAfterRecord();
        }
        if (pending.next == chunk.size()) {
            pending.chunks.pop_front();
            pending.next = 0;
        }
    }
    pending.records -= moved;
    pending.broadcasts -= broadcasts;
    m_intake.release(moved);
    return !spent;
}

// True for a broadcast.
bool IntakeDrain::queuePost(Record &record, const char *slotName)
{
    const bool broadcast = record.item.pluginName.isNull();
    trace(slotName, broadcast ? "BroadcastNotify taken in from a poster"
                              : "PostNotify taken in from a poster");
    if (broadcast)
        m_queues.appendBroadcast(std::move(record.item));
    else
        m_queues.appendPost(std::move(record.item));
    return broadcast;
}

void IntakeDrain::queuePush(Record &record, const char *slotName)
{
    trace(slotName, "PushNotify taken in from a poster");
    const NotifyItem &item = record.item;
    m_queues.appendPush(PushItem{item.eventId, item.param1, item.param2, item.depth,
                                 item.acceptedUs, item.cause});
}

PosterIntake::Counts IntakeDrain::counts() const
{
    PosterIntake::Counts counts;
    counts.broadcasts = m_posts.broadcasts;
    counts.posts = m_posts.records - m_posts.broadcasts;
    counts.pushes = m_pushes.records;
    return counts;
}

void IntakeDrain::clear()
{
    m_intake.release(m_posts.records + m_pushes.records);
    m_posts = Pending();
    m_pushes = Pending();
}

// The operation's id, given as it is taken in; its deliveries have it as
// their cause. Made in no call of the service's: a cause of 0.
void IntakeDrain::note(Record &record)
{
    const qint64 id = CauseTracker::nextId();
    m_causes.noteOperation(id, 0);
    record.item.cause = id;
}
