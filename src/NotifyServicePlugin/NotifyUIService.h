#ifndef NOTIFYUISERVICE_H
#define NOTIFYUISERVICE_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>

#include "CauseTracker.h"
#include "DeliveryMeter.h"
#include "DeliveryQueues.h"
#include "INotify.h"
#include "INotifyInspector.h"
#include "INotifyPosterFactory.h"
#include "INotifyService.h"
#include "INotifyStatistics.h"
#include "NotifyItem.h"
#include "PosterIntake.h"
#include "TraceLog.h"
#include "IntakeDrain.h"
#include "TrafficHub.h"

class PluginContainer;
class SubscriptionRegistry;
class ThreadNotify;

// The process's one notification service. It belongs to the thread that first
// asks for it, which must be the host's main thread and run an event loop:
// deferred deliveries arrive there as queued slot calls. Beside the service
// it answers INotifyInspector, for tools that watch it, INotifyStatistics,
// for hosts that want to know what each receiver costs, and
// INotifyPosterFactory, for plugins that post from threads of their own.
class CNotifyUIService : public QObject,
                         public INotifyService,
                         public INotifyInspector,
                         public INotifyStatistics,
                         public INotifyPosterFactory
{
    Q_OBJECT
    Q_INTERFACES(INotifyService INotifyInspector INotifyStatistics INotifyPosterFactory)

public:
    // Creates the service on first use; null when that failed. Null too,
    // with a warning, while a teardown is under way (until the last handler
    // of the dying service's destroyed() has returned) and while another
    // copy of the plugin runs the process's service. Never throws.
    static CNotifyUIService *GetInstance();
    // Ends and joins the worker, then deletes the service. Blocks until the
    // worker thread has finished. Called inside a teardown, does nothing:
    // that one finishes.
    static void DestroyInstance();
    // Ends and joins the worker; the service stays, refusing what it could
    // no longer deliver. Called as the application object is destroyed: the
    // first deferred operation once a new one exists starts a new worker.
    void EndWorker();

    // Deleting the service directly (or through a parent) tears it down as
    // DestroyInstance does; the next GetInstance creates a new one.
    ~CNotifyUIService() override;

    bool event(QEvent *event) override;

    bool Subscribe(QString pluginName, int eventId) override;
    bool UnSubscribe(QString pluginName, int eventId) override;
    int SendNotify(QString pluginName, int eventId, int param1, int param2) override;
    bool PostNotify(QString pluginName, int eventId, int param1, int param2) override;
    bool BroadcastNotify(int eventId, int param1, int param2) override;
    bool PushNotify(int eventId, int param1, int param2) override;
    void StopThread() override;

    QList<NotifySubscription> Subscriptions() override;
    NotifyQueueState QueueState() override;
    void AddTrafficObserver(INotifyTrafficObserver *observer) override;
    void RemoveTrafficObserver(INotifyTrafficObserver *observer) override;

    void SetStatisticsEnabled(bool enabled) override;
    bool IsStatisticsEnabled() override;
    QList<NotifyDeliveryStats> Statistics() override;
    void ResetStatistics() override;
    void SetWatchdogThreshold(int thresholdMs) override;
    int WatchdogThreshold() override;
    void AddWatchdogListener(INotifyWatchdogListener *listener) override;
    void RemoveWatchdogListener(INotifyWatchdogListener *listener) override;
    void SetLoopWarningEnabled(bool enabled) override;
    bool IsLoopWarningEnabled() override;
    QList<NotifyDeliveryPercentiles> Percentiles() override;

    void SetListenerWatchdogThreshold(int thresholdMs) override;
    int ListenerWatchdogThreshold() override;

    QSharedPointer<INotifyPoster> CreatePoster() override;
    void SetIntakeBound(int records) override;
    int IntakeBound() override;
    qint64 IntakeRefusals() override;

    // The receiver for pluginName, asked of the container afresh on each call.
    // Like every operation but StopThread, refused (null, with a warning)
    // when called from a thread other than the service's.
    INotify *getNotifyPlugin(QString pluginName);

    // How long a run of either queue delivers before it lets the event loop
    // turn and goes on in a slot call of its own (SliceBudget). For tests and
    // benchmarks; 0 ends a slice at its first reading of the clock.
    void SetSliceBudget(std::chrono::microseconds budget);

    // A run that used its slice's budget and awaits the event loop's turn
    // delivers what it still holds now, as the unsliced run would have
    // before anything that comes between two slices: a destroy, the
    // application's quitting.
    void FinishRunsUnderWay();

private slots:
    void onPostSignal();
    void onPushSignal();
    void onBroadcastSignal();

private:
    Q_DISABLE_COPY(CNotifyUIService)

    using Kind = NotifyTrafficEvent::Kind;

    CNotifyUIService();
    void Release();

    // False, with a warning, when the calling thread is not the service's.
    // The thread's id is one load on most platforms, while asking Qt for
    // both threads costs two calls into QtCore on every operation.
    bool isOwnThread(const char *operation) const
    {
        return Q_LIKELY(QThread::currentThreadId() == m_threadId) || isOwnThreadSlow(operation);
    }
    // After a move to another thread, or in a foreign one.
    Q_DECL_COLD_FUNCTION bool isOwnThreadSlow(const char *operation) const;

    // The operations themselves. Where they refuse, *refusal (when given)
    // says why in a few words, for the traffic. The busiest are inlined into
    // their callers, so that the test for traffic adds no call.
    bool subscribe(const QString &pluginName, int eventId, const char **refusal);
    bool unSubscribe(const QString &pluginName, int eventId, const char **refusal);
    // A send or delivery at depth may go the plain way: nothing rarely on
    // (traffic, trace), a container, a name, and the chain short of the loop
    // check.
    bool isPlain(const QString &pluginName, int depth) const
    {
        return depth < CauseTracker::TripDepth && m_pluginContainer && !pluginName.isNull()
                && !m_traffic.isActive() && !TraceLog::isEnabled();
    }
    // A send or delivery that may go the plain way; pluginName is the
    // caller's own, moved on to the container; depth: the receiver's call's.
    Q_ALWAYS_INLINE int sendNotifyPlain(QString &pluginName, Kind kind, int eventId, int param1,
                                        int param2, int depth, qint64 acceptedUs);
    // The same with the statistics or the watchdog on, apart: the plain
    // call keeps no trace of them.
    Q_NEVER_INLINE int sendNotifyMetered(QString &pluginName, Kind kind, int eventId, int param1,
                                         int param2, int depth, qint64 acceptedUs);
    template <bool metered>
    Q_ALWAYS_INLINE int sendNotifyDirect(QString &pluginName, Kind kind, int eventId, int param1,
                                         int param2, int depth, qint64 acceptedUs);
    // Every other send, as a call from another thread, the traffic and the
    // trace need it.
    Q_NEVER_INLINE int sendNotifyGeneral(QString &pluginName, int eventId, int param1, int param2);
    // PostNotify with nothing rarely on, and every other post; pluginName
    // is PostNotify's own.
    Q_ALWAYS_INLINE bool postNotifyPlain(QString &pluginName, int eventId, int param1, int param2);
    Q_NEVER_INLINE bool postNotifyGeneral(QString &pluginName, int eventId, int param1, int param2);
    // Queues a post that was let through, and wakes the worker for it.
    Q_ALWAYS_INLINE void acceptPost(QString &pluginName, int eventId, int param1, int param2,
                                    qint64 acceptedUs);
    // SendNotify's observed path, apart: the captures of its operation would
    // otherwise keep the plain path's arguments in memory.
    Q_NEVER_INLINE int sendNotifyObserved(const QString &pluginName, int eventId, int param1,
                                          int param2);
    // kind is Send or the delivery of a queued record; depth: how deep in
    // its chain of causes the receiver is called; acceptedUs: when a queued
    // record was accepted (-1 for a send, or when not known), for the
    // statistics. timed: the watched event the receiver's call is timed
    // into, or null.
    Q_ALWAYS_INLINE int sendNotify(QString pluginName, Kind kind, int eventId, int param1,
                                   int param2, int depth, qint64 acceptedUs, const char **refusal,
                                   NotifyTrafficEvent *timed);
    Q_ALWAYS_INLINE bool postNotify(QString pluginName, int eventId, int param1, int param2,
                                    qint64 acceptedUs, const char **refusal);
    Q_ALWAYS_INLINE bool broadcastNotify(int eventId, int param1, int param2, qint64 acceptedUs,
                                         const char **refusal);
    Q_ALWAYS_INLINE bool pushNotify(int eventId, int param1, int param2, qint64 acceptedUs,
                                    const char **refusal);
    bool refusedForDelivery(const char *function, bool needsContainer, const char **refusal);
    void stopThread();
    Q_ALWAYS_INLINE INotify *lookUp(QString pluginName, const char **refusal);

    // Runs operation (which takes the refusal slot and the depth to call a
    // receiver at) and publishes its outcome as one traffic event; an
    // exception is published and passes on. cause: what the event was made
    // inside, or the operation that queued a delivery; depth: a send's or a
    // delivery's place in its chain. Never inlined, so that the operations'
    // own path stays as lean as it was without traffic.
    template <typename Operation>
    Q_NEVER_INLINE auto observe(Kind kind, const QString &pluginName, int eventId, int param1,
                                int param2, qint64 acceptedUs, qint64 cause, int depth,
                                Operation operation) -> decltype(operation(nullptr, 0));
    // A watched send or delivery begins: notes it, and reports its chain once
    // it trips the loop check. The depth to call the receiver at; false in
    // *alive when an observer destroyed the service meanwhile.
    int noteHandling(const NotifyTrafficEvent &event, int depth, bool *alive)
    {
        const int repeats = m_causes.noteHandling(event.id, event.cause, event.pluginName,
                                                  event.eventId);
        if (Q_LIKELY(!CauseTracker::trips(depth, repeats)))
            return depth;
        return reportLoop(event, depth, alive);
    }
    // Publishes the chain as a loop event, and warns of it when asked to.
    Q_DECL_COLD_FUNCTION Q_NEVER_INLINE int reportLoop(const NotifyTrafficEvent &event, int depth,
                                                       bool *alive);
    // Once per service, when the traffic is watched.
    void publishDestroy();

    void connectWorker(ThreadNotify *worker);
    bool restartWorker();
    void continueWaitingRecords();

    using Alive = QPointer<CNotifyUIService>;

    // finishing: a run taken from its turn (FinishRunsUnderWay), in one
    // slice, without the intake.
    void runPostQueue(DeliveryQueues::Slot slot, const char *slotName, bool finishing = false);
    void runPushQueue(bool finishing = false);
    // Ends run, and slice with it; records the intake drain still holds go
    // on in runs of their own, and so do the intake's when the run (a
    // continuation) took nothing in: tookIn.
    void endRun(DeliveryQueues::Run run, DeliveryQueues::RunEnd end, SliceBudget::Slice &slice,
                bool tookIn);
    // FinishRunsUnderWay when the application object quits.
    void watchApplication();
    // Each false once a receiver has destroyed the service, or when the
    // run must stop early. kind and acceptedUs are for the traffic.
    bool deliverPost(const char *slotName, NotifyItem &item, const Alive &alive);
    bool deliverBroadcast(const char *slotName, const NotifyItem &item, const Alive &alive);
    template <typename Item>
    bool deliverGuarded(const char *slotName, Kind kind, QString pluginName, const Item &item,
                        const Alive &alive);

    PluginContainer *m_pluginContainer = nullptr;
    ThreadNotify *m_threadNotify = nullptr;
    // Each pair of plugin name and event id held once; a push reaches an
    // event's subscribers in the order they subscribed.
    SubscriptionRegistry *m_subscribeItems = nullptr;
    // What waits for a run, and the state of the runs under way.
    DeliveryQueues m_queues;
    TrafficHub m_traffic;
    // Receivers' calls counted and watched; tells slow ones to m_traffic.
    DeliveryMeter m_meter;
    CauseTracker m_causes;
    // What posters hand over from other threads. Shared with them, so that
    // it outlives the service: closed then, it refuses them.
    const QSharedPointer<PosterIntake> m_intake;
    // Moves what they handed over into m_queues as runs begin.
    IntakeDrain m_intakeDrain;
    bool m_destroying = false;
    // The worker was ended as the application object went (it may have
    // been told to stop as well).
    bool m_workerEndedWithApplication = false;
    // The service's thread while it has not been moved; null afterwards.
    Qt::HANDLE m_threadId = nullptr;
};

#endif // NOTIFYUISERVICE_H
