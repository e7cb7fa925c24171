#ifndef BUSFEED_H
#define BUSFEED_H

#include <QAtomicInt>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

#include "BusCall.h"
#include "BusRecord.h"
#include "ServiceAnnouncement.h"

class BusLink;
class INotifyInspector;
class INotifyService;

// The bridge's side in the host's thread: runs the bus clients' calls
// through the service's own operations, hands the pushes of exported event
// ids to the bus thread, pushes what the imports heard into the service, and
// follows the service across destroy events.
class BusFeed : public QObject
{
    Q_OBJECT

public:
    // Calls taken from the bus and not yet run; past it a call is answered
    // ...Error.Busy at once.
    static constexpr int MaxWaitingCalls = 256;
    // Imported pushes handed to the service and not yet heard back; past it
    // imports are dropped rather than risk sending one back to the bus.
    static constexpr int MaxOwnPushes = 65536;

    // pluginName is the bridge's own, subscribed to each exported event id.
    BusFeed(const QString &pluginName, const QList<int> &exportedEvents);
    ~BusFeed() override;

    // Not owned; set before attach.
    void setLink(BusLink *link);
    // service is the QObject the service's plugin handed out; null to wait
    // for one.
    void attach(QObject *service);
    // Unsubscribes and forgets the service; nothing is run any more.
    void detach();

    // Any thread: queues the call for the host's thread, or false when too
    // many wait already.
    bool take(const BusCall &call);
    // What the bridge's OnNotify heard.
    void heard(int eventId, int param1, int param2);
    // What the imports heard, taken from the link.
    void takeImports();

private:
    Q_DISABLE_COPY(BusFeed)

    void run(const BusCall &call);
    void runOperation(const BusCall &call);
    bool exported(int eventId) const;
    void importOne(const BusRecord &record);
    void dropImport(const char *reason);
    void serviceGone();

    const QString m_pluginName;
    const QList<int> m_exported;   // sorted
    BusLink *m_link = nullptr;
    QPointer<QObject> m_service;
    INotifyService *m_notify = nullptr;
    INotifyInspector *m_inspector = nullptr;
    QMetaObject::Connection m_destroyedConnection;
    ServiceAnnouncement m_announcement;
    QAtomicInt m_waitingCalls;
    // What the bridge pushed from imports of exported ids, in push order,
    // so that it is not emitted again when the service delivers it back.
    std::deque<BusRecord> m_ownPushes;
    qint64 m_importsDropped = 0;
};

#endif // BUSFEED_H
