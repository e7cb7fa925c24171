#ifndef INOTIFYINSPECTOR_H
#define INOTIFYINSPECTOR_H

#include <QList>
#include <QString>
#include <QtPlugin>

#include "NotifyTraffic.h"

// One subscription as the registry holds it.
struct NotifySubscription
{
    QString pluginName;
    int eventId = 0;
};

// What waits in the service's queues, and the worker's state. Records that
// posters handed over and the service has not taken in yet count as well.
struct NotifyQueueState
{
    int posts = 0;          // records of PostNotify not yet delivered
    int broadcasts = 0;     // records of BroadcastNotify not yet delivered
    int pushes = 0;         // records of PushNotify not yet delivered
    bool workerRunning = false;  // false once stopped, ended, or never started
    bool runScheduled = false;   // a delivery run is on its way to the event loop
};

// Looks into the notification service without changing what it does. The
// service's QObject answers it beside INotifyService. Every operation must be
// called from the thread that runs the host's event loop; from any other it
// is refused with a warning and changes nothing (an empty answer).
class INotifyInspector
{
public:
    virtual ~INotifyInspector() {}

    // Every subscription, in the order a push delivers them.
    virtual QList<NotifySubscription> Subscriptions() = 0;
    virtual NotifyQueueState QueueState() = 0;
    // Observers are called in the host's thread, in the order added, for every
    // operation and delivery. The service does not own them; remove one before
    // deleting it.
    virtual void AddTrafficObserver(INotifyTrafficObserver *observer) = 0;
    virtual void RemoveTrafficObserver(INotifyTrafficObserver *observer) = 0;
};

// The service of the moment names itself on the application object under
// this dynamic property (its QObject's address as an unsigned integer; no
// property once it is gone), so that a tool in the process can find it
// without asking its plugin, which would create one.
#define NOTIFY_SERVICE_PROPERTY "notifyService"

#define INotifyInspector_iid "com.telvor.skyvanterlink.plugin.INotifyInspector"
Q_DECLARE_INTERFACE(INotifyInspector, INotifyInspector_iid)

#endif // INOTIFYINSPECTOR_H
