#ifndef INOTIFY_H
#define INOTIFY_H

#include <QtPlugin>

// Implemented by the root object of every plugin that receives notifications.
class INotify
{
public:
    virtual ~INotify() {}

    // 0 means the notification was handled; any other value is the
    // receiver's own failure code and is handed back to the sender unchanged.
    virtual int OnNotify(int eventId, int param1, int param2) = 0;
};

#define INotify_iid "com.telvor.skyvanterlink.plugin.INotify"
Q_DECLARE_INTERFACE(INotify, INotify_iid)

#endif // INOTIFY_H
