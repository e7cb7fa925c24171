#ifndef NOTIFYMONITOR_ATTACHEDHOST_H
#define NOTIFYMONITOR_ATTACHEDHOST_H

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include "AgentConnection.h"
#include "INotifyInspector.h"
#include "PluginHost.h"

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
    void setBusy(bool busy);

    TrafficBuffer *m_traffic;
    AgentConnection m_connection;
    QTimer m_snapshotTimer;
    bool m_shown = false;
    bool m_snapshotAsked = false;
    bool m_busy = false;
    QString m_application;
    // The plugins and subscriptions of the last snapshot, as sent.
    QJsonValue m_shownPlugins;
    QJsonValue m_shownSubscriptions;
    QList<NotifyHost::PluginHost::PluginInfo> m_plugins;
    QList<NotifySubscription> m_subscriptions;
    NotifyQueueState m_queue;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_ATTACHEDHOST_H
