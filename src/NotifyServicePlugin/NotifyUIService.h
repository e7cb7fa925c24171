#ifndef NOTIFYUISERVICE_H
#define NOTIFYUISERVICE_H

#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "INotify.h"
#include "INotifyService.h"
#include "NotifyItem.h"

class PluginContainer;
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

    // The receiver for pluginName, asked of the container afresh on each call.
    // Like every operation but StopThread, refused (null, with a warning)
    // when called from a thread other than the service's.
    INotify *getNotifyPlugin(QString pluginName);

private slots:
    void onPostSignal();
    void onPushSignal();
    void onBroadcastSignal();

private:
    Q_DISABLE_COPY(CNotifyUIService)

    CNotifyUIService();
    void Release();

    // False, with a warning, when the calling thread is not the service's.
    bool isOwnThread(const char *operation) const;
    INotify *findReceiver(QString pluginName);

    void drainPostQueue(const char *slotName);
    bool deliverPost(const char *slotName, NotifyItem item);
    bool deliverBroadcast(const char *slotName, const NotifyItem &item);
    QStringList subscribersOf(int eventId) const;
    // False once the service has been destroyed by the receiver.
    bool deliverGuarded(const char *slotName, QString pluginName,
                        int eventId, int param1, int param2);

    PluginContainer *m_pluginContainer = nullptr;
    ThreadNotify *m_threadNotify = nullptr;
    // Plugin name to event id, several ids per name, each pair held once.
    QMultiHash<QString, int> *m_subscribeItems = nullptr;
    // Posts and broadcasts together, in the order accepted.
    QList<NotifyItem> m_postQueue;
    QList<PushItem> m_pushQueue;
    // The service's thread while it has not been moved; null afterwards.
    Qt::HANDLE m_threadId = nullptr;
};

#endif // NOTIFYUISERVICE_H
