#include "AgentFeed.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>

#include "AgentEndpoint.h"
#include "AgentServer.h"
#include "INotify.h"
#include "INotifyInspector.h"
#include "INotifyService.h"
#include "INotifyStatistics.h"
#include "JsonLine.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TrafficLine.h"

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

// The file of the module that holds address, or an empty string.
QString moduleFile(const void *address)
{
#ifdef Q_OS_WIN
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                  | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return QString();
    wchar_t path[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(module, path, MAX_PATH);
    return size == 0 ? QString() : QString::fromWCharArray(path, int(size));
#else
    Dl_info info;
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return QString();
    return QFile::decodeName(info.dli_fname);
#endif
}

QString jsonArray(const QStringList &items)
{
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString pluginsJson()
{
    QStringList plugins;
    PluginContainer *container = Startup::GetPluginContainer();
    if (!container)
        return jsonArray(plugins);
    const QStringList names = container->GetPluginNameList();
    for (const QString &name : names) {
        QObject *object = container->GetPluginObject(name, 0);
        plugins.append(JsonLine()
                           .add("name", name)
                           .add("receives", qobject_cast<INotify *>(object) != nullptr)
                           .text());
    }
    return jsonArray(plugins);
}

} // namespace

AgentFeed::AgentFeed()
    : m_announcement([this](QObject *service) { attach(service); })
{
}

AgentFeed::~AgentFeed()
{
    detach();
}

void AgentFeed::setServer(AgentServer *server)
{
    m_server = server;
}

void AgentFeed::attach(QObject *service)
{
    if (service && service == m_service)
        return;
    INotifyInspector *inspector = qobject_cast<INotifyInspector *>(service);
    if (!inspector) {
        m_announcement.wait();
        return;
    }
    m_announcement.stop();
    m_service = service;
    m_inspector = inspector;
    m_subscriptionsChanged.storeRelaxed(1);
    m_inspector->AddTrafficObserver(this);
    m_statistics = qobject_cast<INotifyStatistics *>(service);
    m_statisticsOurs = false;
    if (m_statistics) {
        m_statistics->AddWatchdogListener(this);
        // A new service after a destroy: what the clients asked holds on.
        applyDiagnostics();
    }
    m_destroyedConnection = connect(service, &QObject::destroyed, this, &AgentFeed::serviceGone);
    m_server->setHello(hello());
    m_server->publishLine(JsonLine()
                              .add("type", QStringLiteral("service"))
                              .add("state", QStringLiteral("attached"))
                              .add("service", servicePluginFile())
                              .text());
}

void AgentFeed::detach()
{
    m_announcement.stop();
    disconnect(m_destroyedConnection);
    // A service that is gone took its observers with it.
    if (m_service && m_inspector)
        m_inspector->RemoveTrafficObserver(this);
    // What the clients switched on goes with the agent; then waits for a
    // call under way in the watchdog's thread to end.
    if (m_service && m_statistics) {
        m_diagnostics = AgentRequest();
        applyDiagnostics();
        m_statistics->RemoveWatchdogListener(this);
    }
    m_service.clear();
    m_inspector = nullptr;
    m_statistics = nullptr;
}

void AgentFeed::serviceGone()
{
    // Its inspector part is destroyed already: only forget it.
    m_subscriptions.clear();
    m_service.clear();
    m_inspector = nullptr;
    m_statistics = nullptr;
    m_statisticsOurs = false;
    m_server->setHello(hello());
    m_server->publishLine(JsonLine()
                              .add("type", QStringLiteral("service"))
                              .add("state", QStringLiteral("destroyed"))
                              .text());
    m_announcement.wait();
}

QString AgentFeed::servicePluginFile() const
{
    return m_service ? moduleFile(m_service->metaObject()) : QString();
}

QString AgentFeed::hello() const
{
    JsonLine json;
    json.add("type", QStringLiteral("hello"))
        .add("protocol", AgentEndpoint::ProtocolVersion)
        .add("pid", QCoreApplication::applicationPid())
        .add("application", QCoreApplication::applicationName())
        .add("qt", QString::fromLatin1(qVersion()));
    const QString file = servicePluginFile();
    if (file.isEmpty())
        json.addNull("service");
    else
        json.add("service", file);
    return json.text();
}

QString AgentFeed::answer(const AgentRequest &request)
{
    return request.type == AgentRequest::Diagnostics ? diagnose(request) : runCommand(request);
}

// Switched on from outside, the watchdog is the listener's alone: it tells
// the clients and never writes to the host's log, where a warning could end
// a host that makes warnings fatal. The answer says what is on now, and
// what it costs the host (as notify-bench measures a send).
QString AgentFeed::diagnose(const AgentRequest &request)
{
    m_diagnostics = request;
    applyDiagnostics();
    JsonLine json = AgentRequest::answer("diagnostics", request.id);
    if (!m_statistics)
        return json.add("error", QStringLiteral("no service")).text();
    const int logged = m_statistics->WatchdogThreshold();
    const int watchdogMs = logged != 0 ? logged : m_statistics->ListenerWatchdogThreshold();
    const bool statistics = m_statistics->IsStatisticsEnabled();
    QStringList costs;
    if (statistics)
        costs.append(QStringLiteral("statistics: two clock reads and one row's update per delivery "
                                    "(about +75 ns a send)"));
    if (watchdogMs != 0)
        costs.append(QStringLiteral("watchdog: a few atomic stores per delivery (about +20 ns a "
                                    "send) and a thread that wakes every %1 ms").arg(watchdogMs));
    return json.add("statistics", statistics)
        .add("watchdog_ms", watchdogMs)
        .add("watchdog_logged", logged != 0)
        .add("cost", costs.isEmpty() ? QStringLiteral("nothing: both are off")
                                     : costs.join(QLatin1String("; ")))
        .text();
}

// The host's own statistics are left as the host set them.
void AgentFeed::applyDiagnostics()
{
    if (!m_statistics)
        return;
    if (m_diagnostics.statistics && !m_statisticsOurs && !m_statistics->IsStatisticsEnabled()) {
        m_statistics->SetStatisticsEnabled(true);
        m_statisticsOurs = true;
    } else if (!m_diagnostics.statistics && m_statisticsOurs) {
        m_statistics->SetStatisticsEnabled(false);
        m_statisticsOurs = false;
    }
    if (m_statistics->ListenerWatchdogThreshold() != m_diagnostics.watchdogMs)
        m_statistics->SetListenerWatchdogThreshold(m_diagnostics.watchdogMs);
}

// Copies only: the lines are written from them in the agent's thread.
std::shared_ptr<const AgentSnapshot::Data> AgentFeed::takeSnapshot()
{
    auto data = std::make_shared<AgentSnapshot::Data>();
    data->plugins = pluginsJson();
    data->watchdog = recentWatchdogJson();
    if (!m_inspector)
        return data;
    data->hasService = true;
    if (m_subscriptionsChanged.fetchAndStoreRelaxed(0) != 0)
        m_subscriptions = m_inspector->Subscriptions();
    data->subscriptions = m_subscriptions;
    data->queue = m_inspector->QueueState();
    if (!m_statistics)
        return data;
    data->hasStatistics = true;
    data->statisticsEnabled = m_statistics->IsStatisticsEnabled();
    data->watchdogMs = m_statistics->WatchdogThreshold();
    data->deliveries = m_statistics->Statistics();
    data->percentiles = m_statistics->Percentiles();
    return data;
}

QString AgentFeed::recentWatchdogJson() const
{
    QMutexLocker locker(&m_recentMutex);
    return QLatin1Char('[') + m_recentWatchdog.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString AgentFeed::runCommand(const AgentRequest &request)
{
    JsonLine json = AgentRequest::answer("result", request.id);
    json.add("op", AgentRequest::operationName(request.operation));
    INotifyService *service = qobject_cast<INotifyService *>(m_service.data());
    if (!service) {
        json.add("error", QStringLiteral("no service"));
        return json.text();
    }
    const QString &name = request.pluginName;
    const int id = request.eventId;
    switch (request.operation) {
    case AgentRequest::Send:
        return json.add("result", service->SendNotify(name, id, request.param1, request.param2)).text();
    case AgentRequest::Post:
        return json.add("result", service->PostNotify(name, id, request.param1, request.param2)).text();
    case AgentRequest::Broadcast:
        return json.add("result", service->BroadcastNotify(id, request.param1, request.param2)).text();
    case AgentRequest::Push:
        return json.add("result", service->PushNotify(id, request.param1, request.param2)).text();
    case AgentRequest::Subscribe:
        return json.add("result", service->Subscribe(name, id)).text();
    case AgentRequest::UnSubscribe:
        return json.add("result", service->UnSubscribe(name, id)).text();
    }
    return json.text();
}

void AgentFeed::OnTraffic(const NotifyTrafficEvent &event)
{
    if (event.kind == NotifyTrafficEvent::Subscribe || event.kind == NotifyTrafficEvent::UnSubscribe)
        m_subscriptionsChanged.storeRelaxed(1);
    m_server->publish(event);
}

// In the watchdog's thread, while the host's is blocked: the traffic's own
// slow events come only once the call has returned.
void AgentFeed::OnSlowDelivery(const QString &pluginName, int eventId,
                               NotifyTrafficEvent::Kind kind, qint64 elapsedMs)
{
    JsonLine json;
    json.add("type", QStringLiteral("watchdog"));
    AgentSnapshot::addName(json, "plugin", pluginName)
        .add("event", eventId)
        .add("delivery", TrafficLine::deliveryName(kind))
        .add("elapsed_ms", elapsedMs)
        .add("time", QDateTime::currentMSecsSinceEpoch());
    const QString line = json.text();
    {
        QMutexLocker locker(&m_recentMutex);
        if (m_recentWatchdog.size() == kRecentWatchdogLines)
            m_recentWatchdog.removeFirst();
        m_recentWatchdog.append(line);
    }
    m_server->publishLine(line);
}
