#ifndef INOTIFYSERVICE_H
#define INOTIFYSERVICE_H

#include <QtPlugin>
#include <QString>

// Interface number for which IBasePlugin::QueryInterface hands out the
// notification service.
#define NOTIFY_SERVICE_ID 0x2011

// The shared notification service. A null plugin name means "no name given"
// and is refused; an empty name is an ordinary name. Every operation must be
// called from the thread that runs the host's event loop; from any other
// thread it is refused with a warning (false, or -1 from SendNotify) and
// changes nothing. StopThread alone may be called from any thread.
class INotifyService
{
public:
    virtual ~INotifyService() {}

    virtual bool Subscribe(QString pluginName, int eventId) = 0;
    virtual bool UnSubscribe(QString pluginName, int eventId) = 0;
    // Delivers at once; returns the receiver's result, or -1 when there is no
    // receiver.
    virtual int SendNotify(QString pluginName, int eventId, int param1, int param2) = 0;
    // The three deferred deliveries return true once the record is queued;
    // it is delivered later from the host's event loop.
    virtual bool PostNotify(QString pluginName, int eventId, int param1, int param2) = 0;
    virtual bool BroadcastNotify(int eventId, int param1, int param2) = 0;
    virtual bool PushNotify(int eventId, int param1, int param2) = 0;
    // Ends the service's worker: nothing queued afterwards is delivered.
    virtual void StopThread() = 0;
};

#define INotifyService_iid "com.telvor.skyvanterlink.plugin.INotifyService"
Q_DECLARE_INTERFACE(INotifyService, INotifyService_iid)

#endif // INOTIFYSERVICE_H
