#ifndef NOTIFYAGENTPLUGIN_H
#define NOTIFYAGENTPLUGIN_H

#include <QObject>
#include <QThread>

#include <memory>

#include "IBasePlugin.h"
#include "ThreadExitLatch.h"

class AgentFeed;
class AgentServer;

// A plugin that lets tools watch the host it is loaded into: once Init() has
// found the notification service, it serves the service's traffic, and
// snapshots of it, on a local socket only the user can reach. It receives no
// notifications. Read-only unless the host allows commands, through
// NOTIFY_AGENT_CONTROL=1 or the "control" property set before Init().
class NotifyAgentPlugin : public QObject, public IBasePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "NotifyAgentPlugin.json")
    Q_INTERFACES(IBasePlugin)
    Q_PROPERTY(bool control READ control WRITE setControl)

public:
    NotifyAgentPlugin();
    ~NotifyAgentPlugin() override;

    bool control() const { return m_control; }
    void setControl(bool control) { m_control = control; }

    void BaseAction() override;
    int BaseQuery() override;
    // Starts the agent: 0 when it listens, 1 when its socket cannot be made.
    int Init() override;
    int GetPluginType() override;
    QString GetCLSID() override;
    int PluginQueryA() override;
    QString GetPluginName() override;
    int PluginQueryB() override;
    bool QueryInterface(int id, void **out) override;
    // Stops the agent; a later Init() starts it again.
    void OnDestroy() override;

private:
    Q_DISABLE_COPY(NotifyAgentPlugin)

    QObject *findService() const;
    void stop();

    bool m_control;
    std::unique_ptr<AgentFeed> m_feed;
    AgentServer *m_server = nullptr;
    QThread m_thread;
    ThreadExitLatch m_threadEnd;
};

#endif // NOTIFYAGENTPLUGIN_H
