#include "NotifyAgentPlugin.h"

#include <QCoreApplication>

#include "AgentClaim.h"
#include "AgentEndpoint.h"
#include "AgentFeed.h"
#include "AgentLog.h"
#include "AgentServer.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "Startup.h"

NotifyAgentPlugin::NotifyAgentPlugin()
    : m_control(qEnvironmentVariableIntValue("NOTIFY_AGENT_CONTROL") == 1)
{
    m_thread.setObjectName(QStringLiteral("NotifyAgent"));
    // In the thread itself, for each start.
    QObject::connect(&m_thread, &QThread::started, &m_thread, [this] { m_threadEnd.arm(); },
                     Qt::DirectConnection);
}

NotifyAgentPlugin::~NotifyAgentPlugin()
{
    stop();
}

void NotifyAgentPlugin::BaseAction()
{
}

int NotifyAgentPlugin::BaseQuery()
{
    return 0;
}

int NotifyAgentPlugin::Init()
{
    if (m_server)
        return 0;
    if (!AgentClaim::take(this)) {
        qCWarning(notifyAgent, "not started: another agent of this process listens at %s",
                  qUtf8Printable(AgentEndpoint::serverName(QCoreApplication::applicationPid())));
        return 1;
    }
    m_feed.reset(new AgentFeed);
    m_server = new AgentServer(m_feed.get(), m_control);
    m_feed->setServer(m_server);
    m_server->setHello(m_feed->hello());
    m_server->moveToThread(&m_thread);
    m_thread.start();
    bool listening = false;
    QString error;
    AgentServer *server = m_server;
    QMetaObject::invokeMethod(
        server, [server, &error] { return server->listen(&error); },
        Qt::BlockingQueuedConnection, &listening);
    if (!listening) {
        qCWarning(notifyAgent, "not started: %s", qUtf8Printable(error));
        stop();
        return 1;
    }
    m_feed->attach(findService());
    return 0;
}

int NotifyAgentPlugin::GetPluginType()
{
    return 0;
}

QString NotifyAgentPlugin::GetCLSID()
{
    return QString();
}

int NotifyAgentPlugin::PluginQueryA()
{
    return 0;
}

QString NotifyAgentPlugin::GetPluginName()
{
    return QStringLiteral("NotifyAgent");
}

int NotifyAgentPlugin::PluginQueryB()
{
    return 0;
}

bool NotifyAgentPlugin::QueryInterface(int, void **)
{
    return false;
}

void NotifyAgentPlugin::OnDestroy()
{
    stop();
}

// As any plugin finds the service: the plugin of the container that hands it
// out.
QObject *NotifyAgentPlugin::findService() const
{
    PluginContainer *container = Startup::GetPluginContainer();
    if (!container)
        return nullptr;
    const QStringList names = container->GetPluginNameList();
    for (const QString &name : names) {
        auto *plugin = qobject_cast<IBasePlugin *>(container->GetPluginObject(name, 0));
        if (!plugin || plugin == this)
            continue;
        void *service = nullptr;
        if (plugin->QueryInterface(NOTIFY_SERVICE_ID, &service) && service)
            return static_cast<QObject *>(service);
    }
    return nullptr;
}

// Observer first, so that nothing is handed to a server that is going; then
// the clients, told, and the thread, joined.
void NotifyAgentPlugin::stop()
{
    if (m_feed)
        m_feed->detach();
    if (m_server) {
        AgentServer *server = m_server;
        if (m_thread.isRunning())
            QMetaObject::invokeMethod(server, [server] { server->shutdown(); },
                                      Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        // A host that exits next must find none of the thread's data unfreed.
        m_threadEnd.wait();
        delete m_server;
        m_server = nullptr;
    }
    m_feed.reset();
    AgentClaim::give(this);
}
