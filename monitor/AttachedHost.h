#ifndef NOTIFYMONITOR_ATTACHEDHOST_H
#define NOTIFYMONITOR_ATTACHEDHOST_H

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

#include "AgentConnection.h"
#include "AgentSnapshotParts.h"
#include "INotifyInspector.h"
#include "INotifyStatistics.h"
#include "PluginHost.h"
#include "ScenarioCommand.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {

class TrafficBuffer;

// A host running in another process, seen through its agent: its traffic
// goes into the window's traffic buffer as the agent sends it, and its last
// snapshot answers for it as the inspector. Nothing here waits on the host:
// a host that blocks or ends only changes what the window is told.
class AttachedHost : public QObject, public INotifyInspector
{
    Q_OBJECT
    Q_INTERFACES(INotifyInspector)

public:
    // How often the snapshot is asked for while attached.
    static constexpr int SnapshotIntervalMs = 500;

    explicit AttachedHost(TrafficBuffer *traffic, QObject *parent = nullptr);
    ~AttachedHost() override;

    void attach(qint64 pid);
    // The window goes back to its own host.
    void detach();
    // From attach until detach, also once the host has ended: the window
    // goes on showing what it last had.
    bool isShown() const { return m_shown; }
    bool isConnected() const { return m_connection.isOpen(); }
    qint64 pid() const { return m_connection.pid(); }
    QString application() const { return m_application; }

    // As of the last snapshot.
    QList<NotifyHost::PluginHost::PluginInfo> plugins() const { return m_plugins; }
    QStringList pluginNames() const;
    // Asks the agent to run an operation of the service; its row comes with
    // the answer. The agent refuses unless the host allows commands.
    void run(const NotifyHost::ScenarioCommand &command);
    // The delivery statistics of the last snapshot; none once detached.
    QList<NotifyDeliveryStats> statistics() const { return m_statistics; }
    // One per row of statistics(), in its order.
    QList<NotifyDeliveryPercentiles> percentiles() const { return m_percentiles; }
    // Asks the agent to switch the host's diagnostics on (or back off) for
    // as long as this window stays attached; commands need not be allowed.
    void requestDiagnostics(bool statistics, int watchdogMs);
    QList<NotifySubscription> Subscriptions() override { return m_subscriptions; }
    NotifyQueueState QueueState() override { return m_queue; }
    // Traffic comes from the agent, not from observers.
    void AddTrafficObserver(INotifyTrafficObserver *) override {}
    void RemoveTrafficObserver(INotifyTrafficObserver *) override {}

signals:
    void message(const QString &text, bool isError);
    // A snapshot came: plugins, subscriptions or queues may differ.
    void changed();

private:
    Q_DISABLE_COPY(AttachedHost)

    void opened(const QJsonObject &hello);
    void received(const QByteArray &line, const QJsonObject &object);
    void closed(const QString &reason);
    void requestSnapshot();
    void takeSnapshot(const QJsonObject &snapshot);
    void takeStatistics(const QJsonValue &statistics);
    void diagnosed(const QJsonObject &answer);
    void setBusy(bool busy);
    bool holdOperation(const NotifyTrafficEvent &event);
    void answered(const QJsonObject &answer);
    void flushCommands();

    // A command sent and not yet answered, and its operation's event once
    // it has come: held back until the answer, so that it gets one row.
    struct SentCommand
    {
        qint64 id;
        NotifyTrafficEvent::Kind kind;
        TrafficRow row;
        bool held;
        TrafficRow operation;
    };

    TrafficBuffer *m_traffic;
    AgentConnection m_connection;
    QTimer m_snapshotTimer;
    bool m_shown = false;
    bool m_snapshotAsked = false;
    bool m_busy = false;
    // The hello came, and later the bye.
    bool m_opened = false;
    bool m_bye = false;
    AgentSnapshotParts m_snapshotParts;
    QString m_application;
    // The plugins and subscriptions of the last snapshot, as sent.
    QJsonValue m_shownPlugins;
    QJsonValue m_shownSubscriptions;
    QList<NotifyHost::PluginHost::PluginInfo> m_plugins;
    QList<NotifySubscription> m_subscriptions;
    NotifyQueueState m_queue;
    QList<NotifyDeliveryStats> m_statistics;
    QList<NotifyDeliveryPercentiles> m_percentiles;
    std::deque<SentCommand> m_sent;
    qint64 m_nextId = 0;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_ATTACHEDHOST_H
