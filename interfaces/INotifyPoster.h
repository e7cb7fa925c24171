#ifndef INOTIFYPOSTER_H
#define INOTIFYPOSTER_H

#include <QString>

// A handle on the notification service's deferred deliveries for threads
// other than the host's: a plugin's QThread, a std::thread, a pool's task.
// Its operations may be called from any thread at any time, concurrently.
// They only hand the record over; it is delivered later in the host's main
// thread, through its event loop, like a record of INotifyService. true means
// accepted for delivery; false means refused (a null name, or a service that
// is stopped, whose worker has ended, or that is gone), and nothing is queued.
// A handle outlives its service safely: it then refuses everything.
class INotifyPoster
{
public:
    virtual ~INotifyPoster() {}

    // Whether pluginName names a receiver is asked only at delivery: a record
    // for no receiver is then dropped, with a trace line and a refused
    // traffic event.
    virtual bool PostNotify(const QString &pluginName, int eventId, int param1, int param2) = 0;
    virtual bool BroadcastNotify(int eventId, int param1, int param2) = 0;
    virtual bool PushNotify(int eventId, int param1, int param2) = 0;
};

#endif // INOTIFYPOSTER_H
