#include "AttachedHost.h"

#include <QJsonArray>

#include "AgentCommand.h"
#include "JsonLine.h"
#include "PercentileFields.h"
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
    flushCommands();
    m_snapshotTimer.stop();
    m_connection.close();
    m_shown = false;
    m_snapshotAsked = false;
    m_busy = false;
    m_opened = false;
    m_bye = false;
    m_snapshotParts.reset();
    m_application.clear();
    m_shownPlugins = QJsonValue();
    m_shownSubscriptions = QJsonValue();
    m_plugins.clear();
    m_subscriptions.clear();
    m_queue = NotifyQueueState();
    m_statistics.clear();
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
    m_opened = true;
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
        if (TrafficJson::parse(line, &event) && !holdOperation(event))
            m_traffic->OnTraffic(event);
        return;
    }
    if (type == QLatin1String("result") || type == QLatin1String("refused")) {
        answered(object);
    } else if (type == QLatin1String("snapshot") || type == QLatin1String(AgentSnapshotParts::PartType)) {
        // A big one comes in parts, with other lines between them.
        QJsonObject snapshot;
        if (m_snapshotParts.take(object, &snapshot))
            takeSnapshot(snapshot);
    } else if (type == QLatin1String("bye")) {
        m_bye = true;
    } else if (type == QLatin1String("diagnostics")) {
        diagnosed(object);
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
    flushCommands();
    m_snapshotTimer.stop();
    m_snapshotAsked = false;
    m_snapshotParts.reset();
    // A host killed, or an agent that gave up on this end as it stopped.
    const QString why = m_opened && !m_bye
        ? tr("%1 without its bye: the host or its agent stopped without saying so, and lines may "
             "be missing")
              .arg(reason)
        : reason;
    // What was seen stays in view.
    emit message(tr("Detached from %1: %2; the rows stay").arg(pid()).arg(why), true);
}

void AttachedHost::run(const NotifyHost::ScenarioCommand &command)
{
    const QByteArray request = NotifyHost::AgentCommand::request(command, m_nextId + 1);
    if (request.isEmpty()) {
        emit message(NotifyHost::AgentCommand::notRunText(command), true);
        return;
    }
    if (!m_connection.isOpen()) {
        emit message(tr("%1 did not run: not attached").arg(command.text), true);
        return;
    }
    m_connection.send(request);
    m_sent.push_back({++m_nextId, NotifyHost::ScenarioCommand::operation(command.kind)->kind,
                      TrafficRow::fromCommand(command, QString()),
                      false, TrafficRow()});
}

// The agent answers in order, after the traffic of what it ran: the first
// command sent whose operation has not come yet may own this event.
bool AttachedHost::holdOperation(const NotifyTrafficEvent &event)
{
    for (SentCommand &sent : m_sent) {
        if (sent.held)
            continue;
        TrafficRow row = TrafficRow::fromEvent(event, sent.row.source);
        if (!row.isOperationOf(sent.row, sent.kind))
            return false;
        sent.operation = std::move(row);
        sent.held = true;
        return true;
    }
    return false;
}

void AttachedHost::answered(const QJsonObject &answer)
{
    const qint64 id = qint64(answer.value(QLatin1String("id")).toDouble());
    if (m_sent.empty() || m_sent.front().id != id)
        return;
    SentCommand sent = std::move(m_sent.front());
    m_sent.pop_front();
    if (answer.value(QLatin1String("type")).toString() == QLatin1String("refused")) {
        emit message(tr("%1 did not run: %2")
                         .arg(sent.row.source, answer.value(QLatin1String("reason")).toString()),
                     true);
        return;
    }
    sent.row.commandResult = NotifyHost::AgentCommand::resultText(answer);
    if (!sent.held) {
        m_traffic->append(sent.row);
        return;
    }
    sent.operation.takeCommand(sent.row);
    m_traffic->append(std::move(sent.operation));
}

// What was held for an answer that will not come is still traffic.
void AttachedHost::flushCommands()
{
    for (SentCommand &sent : m_sent) {
        if (sent.held)
            m_traffic->OnTraffic(sent.operation.event);
    }
    m_sent.clear();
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
    takeStatistics(snapshot.value(QLatin1String("statistics")));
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

// The rows as the agent writes them; null when the host has no service.
void AttachedHost::takeStatistics(const QJsonValue &statistics)
{
    m_statistics.clear();
    m_percentiles.clear();
    const QJsonArray rows = statistics.toObject().value(QLatin1String("deliveries")).toArray();
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        NotifyDeliveryStats stats;
        if (!TrafficLine::deliveryOf(row.value(QLatin1String("kind")).toString(), &stats.kind))
            continue;
        stats.pluginName = row.value(QLatin1String("plugin")).toString();
        stats.eventId = row.value(QLatin1String("event")).toInt();
        stats.deliveries = qint64(row.value(QLatin1String("deliveries")).toDouble());
        stats.refused = qint64(row.value(QLatin1String("refused")).toDouble());
        stats.threw = qint64(row.value(QLatin1String("threw")).toDouble());
        stats.totalUs = qint64(row.value(QLatin1String("total_us")).toDouble());
        stats.maxUs = qint64(row.value(QLatin1String("max_us")).toDouble());
        stats.lastUs = qint64(row.value(QLatin1String("last_us")).toDouble());
        m_statistics.append(stats);
        NotifyDeliveryPercentiles percentiles;
        percentiles.pluginName = stats.pluginName;
        percentiles.kind = stats.kind;
        percentiles.eventId = stats.eventId;
        PercentileFields::readJson(row, &percentiles);
        m_percentiles.append(percentiles);
    }
}

void AttachedHost::requestDiagnostics(bool statistics, int watchdogMs)
{
    if (!m_connection.isOpen()) {
        emit message(tr("The diagnostics were not switched: not attached"), true);
        return;
    }
    m_connection.send(JsonLine()
                          .add("type", QStringLiteral("diagnostics"))
                          .add("statistics", statistics)
                          .add("watchdog_ms", watchdogMs)
                          .text()
                          .toUtf8());
}

void AttachedHost::diagnosed(const QJsonObject &answer)
{
    if (answer.contains(QLatin1String("error"))) {
        emit message(tr("The diagnostics were not switched: %1")
                         .arg(answer.value(QLatin1String("error")).toString()),
                     true);
        return;
    }
    const int watchdogMs = answer.value(QLatin1String("watchdog_ms")).toInt();
    const QString watchdog = watchdogMs == 0 ? tr("off")
        : answer.value(QLatin1String("watchdog_logged")).toBool()
            ? tr("%1 ms (the host's own, in its log too)").arg(watchdogMs)
            : tr("%1 ms (told to this window, not in the host's log)").arg(watchdogMs);
    emit message(tr("The attached host's diagnostics: statistics %1, watchdog %2; cost: %3")
                     .arg(answer.value(QLatin1String("statistics")).toBool() ? tr("on") : tr("off"),
                          watchdog, answer.value(QLatin1String("cost")).toString()),
                 false);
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
