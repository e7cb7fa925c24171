#include "DeliveryQueues.h"

#include <QMetaObject>
#include <QObject>

#include "ThreadNotify.h"

namespace {

// How long the queues keep their room after the last run (trim).
const int kTrimDelayMs = 200;

} // namespace

DeliveryQueues::DeliveryQueues(QObject *service)
    : m_service(service)
    , m_trimTimer(service)
{
    m_trimTimer.setSingleShot(true);
    m_trimTimer.setInterval(kTrimDelayMs);
    QObject::connect(&m_trimTimer, &QTimer::timeout, service, [this] { trim(); });
}

// The worker's flag stays set while the call is put off, so that the records
// queued since wait for it rather than overtake the ones the run still holds.
bool DeliveryQueues::beginRun(Run run, ThreadNotify *worker)
{
    Runs &runs = runsOf(run.m_queue);
    if (runs.running) {
        runs.deferredSlots |= run.m_slot;
        return false;
    }
    // The unsliced run of the other queue would have delivered all it holds
    // before this slot call could come. Its own continuation (which carries
    // records) never waits, so two sliced runs cannot wait for each other.
    Runs &other = otherRuns(run.m_queue);
    if (other.sliced && runs.carried == 0) {
        other.waitingRuns |= run.m_slot;
        return false;
    }
    runs.running = true;
    if (!worker)
        return true;
    // From here on a record queued wakes the worker again: this run will not
    // take it.
    switch (run.m_slot) {
    case PostSlot:
        worker->PostRunBegun();
        break;
    case PushSlot:
        worker->PushRunBegun();
        break;
    case BroadcastSlot:
        worker->BroadcastRunBegun();
        break;
    }
    return true;
}

// Records a run at its bound or its budget leaves behind go on in a run of
// their own; a run that stopped early leaves them for the next wake, as it
// always did.
void DeliveryQueues::endRun(Run run, RunEnd end, ThreadNotify *worker)
{
    if (end != NothingTaken)
        m_trimTimer.start();
    Runs &runs = runsOf(run.m_queue);
    if (end == AtBudget && !isEmpty(run.m_queue)) {
        runs.carried = run.m_left;
        runs.sliced = runs.carried > 0;
        endRunAfterTurn(run, worker);
        return;
    }
    runs.running = false;
    int due = runs.deferredSlots;
    runs.deferredSlots = 0;
    // The run that took a sliced run's last records has ended: the other
    // queue's runs put off meanwhile go on now.
    if (runs.sliced && runs.carried == 0) {
        runs.sliced = false;
        due |= runs.waitingRuns;
        runs.waitingRuns = 0;
    }
    callSlots(due);
    if (!isEmpty(run.m_queue))
        continueRuns(worker, end == AtBound ? run.m_slot : 0, slotsOf(run.m_queue));
}

// A run that used its slice's budget ends, and goes on in its continuation,
// once the event loop has turned. Until then it stays under way, so that a
// slot call of its queue (the worker's, for records queued meanwhile) is put
// off as during the run, and whatever fell due meanwhile (timers, input)
// runs before the next slice. Called at once, the continuation would not do
// that: Qt's glib loop, the usual one on Linux, takes the posted events of
// a turn ahead of the timers and input that fell due while the previous
// ones ran, so the next slice would come first, and the loop would turn
// only every other slice. worker is still the service's when the turn
// comes: a new one (a new application object) forgets the turn first.
void DeliveryQueues::endRunAfterTurn(Run run, ThreadNotify *worker)
{
    runsOf(run.m_queue).awaitingTurn = true;
    runsOf(run.m_queue).awaitingSlot = run.m_slot;
    QMetaObject::invokeMethod(
            m_service,
            [this, run, worker] {
                Runs &runs = runsOf(run.m_queue);
                if (!runs.awaitingTurn)
                    return;
                runs.awaitingTurn = false;
                endRun(run, AtBound, worker);
            },
            Qt::QueuedConnection);
}

void DeliveryQueues::forgetAwaitedTurns()
{
    for (Runs *runs : {&m_postRuns, &m_pushRuns}) {
        runs->continuing = false;
        if (!runs->awaitingTurn)
            continue;
        runs->awaitingTurn = false;
        runs->running = false;
    }
}

bool DeliveryQueues::takeAwaitedRun(Queue queue, Slot *slot)
{
    Runs &runs = runsOf(queue);
    // Under way on the stack (a receiver's nested loop): the run goes on
    // when that returns, as it would have unsliced. Else, awaiting the turn
    // or its continuation's slot call, it holds nothing on the stack.
    if (runs.carried == 0 || (runs.running && !runs.awaitingTurn))
        return false;
    runs.awaitingTurn = false;
    runs.running = false;
    *slot = runs.awaitingSlot;
    return true;
}

void DeliveryQueues::continueQueue(Queue queue, ThreadNotify *worker)
{
    continueRuns(worker, queue == PushQueue ? PushSlot : PostSlot, slotsOf(queue));
}

void DeliveryQueues::continueQueueAfterTurn(Queue queue, ThreadNotify *worker)
{
    Runs &runs = runsOf(queue);
    if (runs.continuing)
        return;
    runs.continuing = true;
    QMetaObject::invokeMethod(
            m_service,
            [this, queue, worker] {
                Runs &runs = runsOf(queue);
                if (!runs.continuing)
                    return;
                runs.continuing = false;
                continueQueue(queue, worker);
            },
            Qt::QueuedConnection);
}

void DeliveryQueues::takeOverWakes(ThreadNotify *worker)
{
    continueRuns(worker, 0, 0);
}

// Through the event loop, like the worker's signals, so that it turns
// between the runs; in the order of the worker's emissions.
void DeliveryQueues::callSlots(int which)
{
    if (which & PostSlot)
        QMetaObject::invokeMethod(m_service, "onPostSignal", Qt::QueuedConnection);
    if (which & PushSlot)
        QMetaObject::invokeMethod(m_service, "onPushSignal", Qt::QueuedConnection);
    if (which & BroadcastSlot)
        QMetaObject::invokeMethod(m_service, "onBroadcastSignal", Qt::QueuedConnection);
}

// A run's continuation: the one way records go on without the worker. Used
// for the records a run leaves behind (those queued while it ran, past its
// bound) and for those whose wake a stopped worker will never answer. The
// service takes every wake the worker has not answered over from it (all
// kinds, so that their runs keep the worker's order), and fallback's slot
// too when none of ofQueue's slots has a call on its way (a run that must
// go on by itself), and calls those slots through the event loop: each call
// passes the nested-loop deferral (beginRun) like any slot call, and the
// worker counts it as a run on its way, for QueueState, until it begins.
// The trace is the same as when the worker's signal sets the run off.
void DeliveryQueues::continueRuns(ThreadNotify *worker, int fallback, int ofQueue)
{
    if (worker)
        callSlots(worker->TakeOverRuns(fallback, ofQueue));
}

// A drained queue keeps its room while bursts follow one another: a burst
// that had to allocate and touch its pages afresh would cost a third more
// per record at a million. Once no run has ended for kTrimDelayMs, an empty
// queue gives its room back.
void DeliveryQueues::trim()
{
    if (m_postQueue.isEmpty())
        m_postQueue = QList<NotifyItem>();
    if (m_pushQueue.isEmpty())
        m_pushQueue = QList<PushItem>();
}
