#ifndef NOTIFYUISERVICE_H
#define NOTIFYUISERVICE_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "INotify.h"
#include "INotifyService.h"
#include "NotifyItem.h"

class PluginContainer;
class SubscriptionRegistry;
class ThreadNotify;

// The process's one notification service. It belongs to the thread that first
// asks for it, which must be the host's main thread and run an event loop:
// deferred deliveries arrive there as queued slot calls.
class CNotifyUIService : public QObject, public INotifyService
{
    Q_OBJECT
    Q_INTERFACES(INotifyService)

public:
    // Creates the service on first use; null when that failed. Never throws.
    static CNotifyUIService *GetInstance();
    // Ends and joins the worker, then deletes the service. Blocks until the
    // worker thread has finished.
    static void DestroyInstance();

    ~CNotifyUIService() override;

    bool Subscribe(QString pluginName, int eventId) override;
    bool UnSubscribe(QString pluginName, int eventId) override;
    int SendNotify(QString pluginName, int eventId, int param1, int param2) override;
    bool PostNotify(QString pluginName, int eventId, int param1, int param2) override;
    bool BroadcastNotify(int eventId, int param1, int param2) override;
    bool PushNotify(int eventId, int param1, int param2) override;
    void StopThread() override;

    // The receiver for pluginName, asked of the container afresh on each call.
    INotify *getNotifyPlugin(QString pluginName);

private slots:
    void onPostSignal();
    void onPushSignal();
    void onBroadcastSignal();

private:
    Q_DISABLE_COPY(CNotifyUIService)

    CNotifyUIService();
    void Release();

    // The slots, as a bit each.
    enum Slot { PostSlot = 1, PushSlot = 2, BroadcastSlot = 4 };
    using Alive = QPointer<CNotifyUIService>;

    bool refusedForDelivery(const char *function);
    bool beginRun(Slot slot, bool &queueRunning);
    void endRun(bool &queueRunning);
    void runPostQueue(Slot slot, const char *slotName);
    void runPushQueue();
    // Each false once the service has been destroyed by a receiver, or
    // when the run must stop early.
    bool deliverPost(const char *slotName, NotifyItem item, const Alive &alive);
    bool deliverBroadcast(const char *slotName, const NotifyItem &item, const Alive &alive);
    bool deliverGuarded(const char *slotName, QString pluginName,
                        int eventId, int param1, int param2, const Alive &alive);

    PluginContainer *m_pluginContainer = nullptr;
    ThreadNotify *m_threadNotify = nullptr;
    // Each pair of plugin name and event id held once; a push reaches an
    // event's subscribers in the order they subscribed.
    SubscriptionRegistry *m_subscribeItems = nullptr;
    // Posts and broadcasts together, in the order accepted.
    QList<NotifyItem> m_postQueue;
    QList<PushItem> m_pushQueue;
    // Records of m_postQueue that are broadcasts.
    int m_queuedBroadcasts = 0;
    // A run of the queue is under way (a receiver may run a nested event
    // loop inside it); slot calls that start meanwhile are put off until
    // it ends, so that nothing overtakes the records it still holds.
    bool m_postRunning = false;
    bool m_pushRunning = false;
    // The slots put off so; each is called again once the run ends.
    int m_deferredSlots = 0;
};

#endif // NOTIFYUISERVICE_H
