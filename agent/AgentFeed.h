#ifndef AGENTFEED_H
#define AGENTFEED_H

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "AgentRequest.h"
#include "AgentSnapshot.h"
#include "ServiceAnnouncement.h"
#include "INotifyWatchdogListener.h"
#include "NotifyTraffic.h"

class AgentServer;
class INotifyInspector;
class INotifyStatistics;

// The agent's side in the host's thread: observes the service's traffic and
// hands it to the socket thread, answers snapshots and commands, and follows
// the service across destroy events. As the service's watchdog listener it
// is also called in the watchdog's thread, while the host's thread is
// blocked: that goes straight to the socket thread.
class AgentFeed : public QObject, public INotifyTrafficObserver, public INotifyWatchdogListener
{
    Q_OBJECT

public:
    AgentFeed();
    ~AgentFeed() override;

    // Not owned; set before attach.
    void setServer(AgentServer *server);
    // service is the QObject the service's plugin handed out; null to look
    // for one. Tells the clients when the service changes.
    void attach(QObject *service);
    // Removes the observer; nothing reaches the server any more.
    void detach();

    // The first line every client reads.
    QString hello() const;
    // In the service's thread, for the socket thread: a command's answer,
    // and the copies a snapshot is written from.
    QString answer(const AgentRequest &request);
    std::shared_ptr<const AgentSnapshot::Data> takeSnapshot();

    void OnTraffic(const NotifyTrafficEvent &event) override;
    void OnSlowDelivery(const QString &pluginName, int eventId, NotifyTrafficEvent::Kind kind,
                        qint64 elapsedMs) override;

private:
    Q_DISABLE_COPY(AgentFeed)

    void serviceGone();
    QString runCommand(const AgentRequest &request);
    QString diagnose(const AgentRequest &request);
    void applyDiagnostics();
    QString servicePluginFile() const;
    QString recentWatchdogJson() const;

    // The last watchdog lines, oldest first, for a snapshot: written in the
    // watchdog's thread, read in the service's.
    static constexpr int kRecentWatchdogLines = 32;

    AgentServer *m_server = nullptr;
    QPointer<QObject> m_service;
    INotifyInspector *m_inspector = nullptr;
    INotifyStatistics *m_statistics = nullptr;
    QMetaObject::Connection m_destroyedConnection;
    ServiceAnnouncement m_announcement;
    // What the clients want of the diagnostics together, and whether the
    // statistics are on because they asked (the host's own stay as it set
    // them).
    AgentRequest m_diagnostics;
    bool m_statisticsOurs = false;
    // The subscriptions as last copied, and whether they may have changed
    // since: they change only through Subscribe and UnSubscribe, each seen
    // here as traffic, so that a host whose subscriptions stay as they are
    // is not asked for all of them at each snapshot.
    QList<NotifySubscription> m_subscriptions;
    QAtomicInt m_subscriptionsChanged{1};
    mutable QMutex m_recentMutex;
    QStringList m_recentWatchdog;
};

#endif // AGENTFEED_H
