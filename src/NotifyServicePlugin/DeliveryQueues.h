#ifndef DELIVERYQUEUES_H
#define DELIVERYQUEUES_H

#include <QList>
#include <QTimer>

#include <chrono>
#include <utility>

#include "NotifyItem.h"
#include "SliceBudget.h"

class QObject;
class ThreadNotify;

// The service's queues and the protocol of their runs. Posts and broadcasts
// wait together in the post queue, in the order accepted; pushes in the push
// queue. A slot of the service runs a queue in four steps: it begins a run
// (or is put off, while a receiver's nested event loop runs it inside a run
// of the same queue), bounds it to the records queued by then, takes those
// records one by one, and ends it, which calls the slots put off meanwhile
// and lets what the run left behind go on. Lives in the service's thread and
// is touched only there, takeOverWakes excepted.
class DeliveryQueues
{
public:
    // The slots that run the queues, as a bit each: ThreadNotify's Run bits.
    enum Slot { PostSlot = 1, PushSlot = 2, BroadcastSlot = 4 };
    enum Queue { PostQueue, PushQueue };
    // How a run ended.
    enum RunEnd {
        // It took every record within its bound: those queued since go on in
        // a run of their own.
        AtBound,
        // It stopped early (a broadcast with nobody to go to): the records
        // behind wait for the next wake.
        StoppedEarly,
        // It took no record (a push with nobody subscribed): the queue waits
        // for the next wake as it stands.
        NothingTaken,
        // It used its slice's budget, between two records: it ends once the
        // event loop has turned, and the rest goes on in its continuation.
        AtBudget,
    };

    // One run of a queue, from the slot call that sets it off to its end:
    // the post and broadcast slots run the post queue, the push slot the
    // push queue. A plain value, handed to the steps that are not inlined
    // as a copy, so that it stays in registers while the run delivers.
    class Run
    {
    public:
        Run(Queue queue, Slot slot)
            : m_queue(queue)
            , m_slot(slot)
        {
        }

    private:
        friend class DeliveryQueues;

        Queue m_queue;
        Slot m_slot;
        // Records still to take within its bound.
        int m_left = 0;
    };

    // service: the object whose slots run the queues. The trim timer is its
    // child, so that it goes wherever the service goes.
    explicit DeliveryQueues(QObject *service);

    void appendPost(NotifyItem &&item) { m_postQueue.append(std::move(item)); }
    // A broadcast is a post queue's record with a null name.
    void appendBroadcast(NotifyItem &&item)
    {
        m_postQueue.append(std::move(item));
        ++m_queuedBroadcasts;
    }
    void appendPush(PushItem &&item) { m_pushQueue.append(std::move(item)); }

    bool isEmpty(Queue queue) const
    {
        return queue == PushQueue ? m_pushQueue.isEmpty() : m_postQueue.isEmpty();
    }
    int posts() const { return int(m_postQueue.size()) - m_queuedBroadcasts; }
    int broadcasts() const { return m_queuedBroadcasts; }
    int pushes() const { return int(m_pushQueue.size()); }
    // A slot call put off by a run under way, still to be called when it
    // ends, or a run that awaits the loop's turn to go on.
    bool hasDeferredSlots() const
    {
        return m_postRuns.deferredSlots != 0 || m_pushRuns.deferredSlots != 0
                || m_postRuns.awaitingTurn || m_pushRuns.awaitingTurn
                || m_postRuns.waitingRuns != 0 || m_pushRuns.waitingRuns != 0
                || m_postRuns.continuing || m_pushRuns.continuing;
    }

    // How long a run of either queue delivers before it lets the event loop
    // turn (SliceBudget); 0 ends a slice at its first reading of the clock.
    void setSliceBudget(std::chrono::microseconds budget) { m_budget.setBudget(budget); }
    // After each record the run checks it; once spent, the run ends AtBudget
    // (unless its queue is empty).
    SliceBudget::Slice beginSlice() { return m_budget.beginSlice(&m_alarm); }
    // The alarm that ends the slices on time; the worker sounds it.
    SliceAlarm &sliceAlarm() { return m_alarm; }

    // False when a run of the same queue is under way, or a sliced run of
    // the other queue (unless this one carries records a sliced run left):
    // the call is put off until that run ends, so that nothing overtakes
    // what the unsliced run would have delivered first. worker (may be
    // null) hears that the run has begun.
    bool beginRun(Run run, ThreadNotify *worker);
    // From here on the run takes only the records queued now: what
    // receivers queue meanwhile has a wake, and so a run, of its own. A run
    // that goes on after its budget takes only what it still held.
    void boundRun(Run &run)
    {
        Runs &runs = runsOf(run.m_queue);
        run.m_left = runs.carried > 0 ? runs.carried : sizeOf(run.m_queue);
        runs.carried = 0;
    }
    // The next run of queue goes on with records that a run ended at its
    // budget still held: they are delivered as that run would have, not
    // judged afresh as a new run's.
    bool carriesRecords(Queue queue) const
    {
        return (queue == PushQueue ? m_pushRuns : m_postRuns).carried > 0;
    }
    // run ended at its budget and goes on once the event loop has turned.
    bool awaitsTurn(const Run &run) const
    {
        return (run.m_queue == PushQueue ? m_pushRuns : m_postRuns).awaitingTurn;
    }
    bool withinBound(const Run &run) const { return run.m_left > 0 && !isEmpty(run.m_queue); }
    NotifyItem takePost(Run &run)
    {
        --run.m_left;
        NotifyItem item = m_postQueue.takeFirst();
        if (item.pluginName.isNull())
            --m_queuedBroadcasts;
        return item;
    }
    PushItem takePush(Run &run)
    {
        --run.m_left;
        return m_pushQueue.takeFirst();
    }
    // Not called for a run cut short because a receiver destroyed the
    // service: nothing of it may be touched then.
    void endRun(Run run, RunEnd end, ThreadNotify *worker);

    // Records of queue that wait without a run on its way (a new worker's
    // first runs) go on in a run of their own.
    void continueQueue(Queue queue, ThreadNotify *worker);
    // The same once the event loop has turned (see endRunAfterTurn): for
    // records that join the queue only as its next run begins.
    void continueQueueAfterTurn(Queue queue, ThreadNotify *worker);
    // The runs of records accepted before a stop whose wake the worker had
    // not answered: it emits nothing more once told to end. Callable from
    // any thread.
    void takeOverWakes(ThreadNotify *worker);
    // A run that awaited the loop's turn when the application object went
    // holds nothing on the stack; the event that was to end it went with
    // the old application's events. Its queue then waits for
    // continueQueue.
    void forgetAwaitedTurns();
    // A run of queue that used its slice's budget still holds records, and
    // awaits the loop's turn or its continuation's slot call: it no longer
    // does, and its slot (as *slot) is to deliver them now, in one slice.
    // False when there is none.
    bool takeAwaitedRun(Queue queue, Slot *slot);

private:
    Q_DISABLE_COPY(DeliveryQueues)

    // What the runs of one queue share.
    struct Runs
    {
        // A run is under way (a receiver may run a nested event loop inside
        // it); slot calls that start meanwhile are put off until it ends, so
        // that nothing overtakes the records it still holds.
        bool running = false;
        // The slots put off so; each is called again once the run ends.
        int deferredSlots = 0;
        // The run used its slice's budget and ends once the event loop has
        // turned (endRunAfterTurn); it is under way until then.
        bool awaitingTurn = false;
        // Records within its bound that a run ended at its budget left: the
        // next run takes them, and only them.
        int carried = 0;
        // The slot of the run that awaits the turn.
        Slot awaitingSlot = PostSlot;
        // A run has used a slice's budget and still holds records, from that
        // slice's end to the end of the run that takes the last of them.
        bool sliced = false;
        // Slots of the other queue put off meanwhile; called once the sliced
        // run has ended.
        int waitingRuns = 0;
        // continueQueueAfterTurn awaits the turn.
        bool continuing = false;
    };

    Runs &runsOf(Queue queue) { return queue == PushQueue ? m_pushRuns : m_postRuns; }
    Runs &otherRuns(Queue queue) { return queue == PushQueue ? m_postRuns : m_pushRuns; }
    int sizeOf(Queue queue) const
    {
        return int(queue == PushQueue ? m_pushQueue.size() : m_postQueue.size());
    }
    static int slotsOf(Queue queue)
    {
        return queue == PushQueue ? int(PushSlot) : PostSlot | BroadcastSlot;
    }
    void endRunAfterTurn(Run run, ThreadNotify *worker);
    void callSlots(int which);
    void continueRuns(ThreadNotify *worker, int fallback, int ofQueue);
    void trim();

    QObject *const m_service;
    // Posts and broadcasts together, in the order accepted.
    QList<NotifyItem> m_postQueue;
    QList<PushItem> m_pushQueue;
    // Records of m_postQueue that are broadcasts.
    int m_queuedBroadcasts = 0;
    Runs m_postRuns;
    Runs m_pushRuns;
    SliceBudget m_budget;
    SliceAlarm m_alarm;
    // Restarted as a run ends, unless it took no record (NothingTaken);
    // gives the drained queues' room back.
    QTimer m_trimTimer;
};

#endif // DELIVERYQUEUES_H
