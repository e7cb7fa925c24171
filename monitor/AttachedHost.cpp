#include "AttachedHost.h"

#include <QJsonArray>

#include "TrafficBuffer.h"
#include "TrafficJson.h"
#include "TrafficLine.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

QString typeOf(const QJsonObject &object)
{
    return object.value(QLatin1String("type")).toString();
}

} // namespace

AttachedHost::AttachedHost(TrafficBuffer *traffic, QObject *parent)
    : QObject(parent)
    , m_traffic(traffic)
{
    m_snapshotTimer.setInterval(SnapshotIntervalMs);
    connect(&m_snapshotTimer, &QTimer::timeout, this, &AttachedHost::requestSnapshot);
    connect(&m_connection, &AgentConnection::opened, this,
            [this](const QByteArray &, const QJsonObject &hello) { opened(hello); });
    connect(&m_connection, &AgentConnection::received, this, &AttachedHost::received);
    connect(&m_connection, &AgentConnection::closed, this, &AttachedHost::closed);
}

AttachedHost::~AttachedHost() = default;

void AttachedHost::attach(qint64 pid)
{
    detach();
    m_shown = true;
    m_connection.open(pid);
}

void AttachedHost::detach()
{
    m_snapshotTimer.stop();
    m_connection.close();
    m_shown = false;
    m_snapshotAsked = false;
    m_busy = false;
    m_application.clear();
    m_shownPlugins = QJsonValue();
    m_shownSubscriptions = QJsonValue();
    m_plugins.clear();
    m_subscriptions.clear();
    m_queue = NotifyQueueState();
}

QStringList AttachedHost::pluginNames() const
{
    QStringList names;
    for (const NotifyHost::PluginHost::PluginInfo &plugin : m_plugins)
        names.append(plugin.name);
    return names;
}

void AttachedHost::opened(const QJsonObject &hello)
{
    m_application = hello.value(QLatin1String("application")).toString();
    emit message(tr("Attached to %1 %2").arg(pid()).arg(TrafficLine::quote(m_application)), false);
    requestSnapshot();
    m_snapshotTimer.start();
}

void AttachedHost::received(const QByteArray &line, const QJsonObject &object)
{
    const QString type = typeOf(object);
    if (type == QLatin1String("traffic")) {
        NotifyTrafficEvent event;
        if (TrafficJson::parse(line, &event))
            m_traffic->OnTraffic(event);
        return;
    }
    if (type == QLatin1String("snapshot")) {
        takeSnapshot(object);
    } else if (type == QLatin1String("busy")) {
        // The snapshot follows once the host gets to it: no second request.
        setBusy(true);
    } else if (type == QLatin1String("dropped")) {
        emit message(tr("%1 events of the attached host were lost: the window did not read "
                        "them fast enough")
                         .arg(qint64(object.value(QLatin1String("count")).toDouble())),
                     true);
    } else if (type == QLatin1String("watchdog")) {
        emit message(tr("Watchdog: %1's OnNotify (%2 of event %3) has run for %4 ms in the "
                        "attached host")
                         .arg(TrafficLine::quote(object.value(QLatin1String("plugin")).toString()),
                              object.value(QLatin1String("delivery")).toString())
                         .arg(object.value(QLatin1String("event")).toInt())
                         .arg(qint64(object.value(QLatin1String("elapsed_ms")).toDouble())),
                     true);
    } else if (type == QLatin1String("service")) {
        const bool destroyed = object.value(QLatin1String("state")).toString()
            == QLatin1String("destroyed");
        emit message(destroyed ? tr("The attached host's service was destroyed")
                               : tr("The attached host has a new service"),
                     false);
    }
}

void AttachedHost::closed(const QString &reason)
{
    m_snapshotTimer.stop();
    m_snapshotAsked = false;
    // What was seen stays in view.
    emit message(tr("Detached from %1: %2; the rows stay").arg(pid()).arg(reason), true);
}

void AttachedHost::requestSnapshot()
{
    if (m_snapshotAsked || !m_connection.isOpen())
        return;
    m_snapshotAsked = true;
    m_connection.send(QByteArrayLiteral("{\"type\":\"snapshot\"}"));
}

void AttachedHost::takeSnapshot(const QJsonObject &snapshot)
{
    m_snapshotAsked = false;
    setBusy(false);
    const QJsonObject queue = snapshot.value(QLatin1String("queue")).toObject();
    m_queue.posts = queue.value(QLatin1String("posts")).toInt();
    m_queue.broadcasts = queue.value(QLatin1String("broadcasts")).toInt();
    m_queue.pushes = queue.value(QLatin1String("pushes")).toInt();
    m_queue.workerRunning = queue.value(QLatin1String("worker_running")).toBool();
    m_queue.runScheduled = queue.value(QLatin1String("run_scheduled")).toBool();
    // The views are rebuilt only when there is something new to show.
    if (snapshot.value(QLatin1String("plugins")) == m_shownPlugins
        && snapshot.value(QLatin1String("subscriptions")) == m_shownSubscriptions)
        return;
    m_shownPlugins = snapshot.value(QLatin1String("plugins"));
    m_shownSubscriptions = snapshot.value(QLatin1String("subscriptions"));
    m_plugins.clear();
    const QJsonArray plugins = snapshot.value(QLatin1String("plugins")).toArray();
    for (const QJsonValue &value : plugins) {
        const QJsonObject plugin = value.toObject();
        m_plugins.append({plugin.value(QLatin1String("name")).toString(), QString(),
                          plugin.value(QLatin1String("receives")).toBool(), 0});
    }
    m_subscriptions.clear();
    const QJsonArray subscriptions = snapshot.value(QLatin1String("subscriptions")).toArray();
    for (const QJsonValue &value : subscriptions) {
        const QJsonObject subscription = value.toObject();
        m_subscriptions.append({subscription.value(QLatin1String("plugin")).toString(),
                                subscription.value(QLatin1String("event")).toInt()});
    }
    emit changed();
}

void AttachedHost::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit message(busy ? tr("The attached host is busy: its main thread does not answer")
                      : tr("The attached host answers again"),
                 busy);
}

} // namespace Internal
} // namespace NotifyMonitor
