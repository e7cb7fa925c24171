#include "ScenarioRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "DeliverySighting.h"
#include "INotifyInspector.h"
#include "INotifyPosterFactory.h"
#include "INotifyService.h"
#include "INotifyStatistics.h"
#include "PluginHost.h"
#include "TextEscape.h"

namespace NotifyHost {

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ScenarioRunner::ScenarioRunner(PluginHost &host, Output output)
    : m_host(host)
    , m_output(std::move(output))
{
}

void ScenarioRunner::setStatisticsOutput(StatisticsOutput output)
{
    m_statisticsOutput = std::move(output);
}

void ScenarioRunner::setThrown(Thrown thrown)
{
    m_thrown = std::move(thrown);
}

// Plugins are outside code: what one throws must not end the tool.
QString ScenarioRunner::run(const ScenarioCommand &command)
{
    if (!m_thrown)
        return runUnguarded(command);
    try {
        return runUnguarded(command);
    } catch (const std::exception &e) {
        m_thrown(QStringLiteral("%1 threw: %2")
                     .arg(command.text, TextEscape::echoed(QString::fromLocal8Bit(e.what()))));
    } catch (...) {
        m_thrown(QStringLiteral("%1 threw an exception").arg(command.text));
    }
    return QString();
}

QString ScenarioRunner::runUnguarded(const ScenarioCommand &command)
{
    const QString result = execute(command);
    if (m_output)
        m_output(command, result);
    return result;
}

QString ScenarioRunner::resultLine(const ScenarioCommand &command, const QString &result)
{
    return command.text + QLatin1String(" -> ") + result;
}

QString ScenarioRunner::execute(const ScenarioCommand &command)
{
    switch (command.kind) {
    case ScenarioCommand::Plugins:
        return pluginNames();
    case ScenarioCommand::Destroy:
        m_host.destroyService();
        return boolText(true);
    case ScenarioCommand::Stats:
        // Of the service there is: asking would make a new, empty one.
        return statistics();
    default:
        break;
    }
    INotifyService *service = m_host.service();
    if (!service)
        return QStringLiteral("no service");
    return callService(service, command);
}

QString ScenarioRunner::callService(INotifyService *service, const ScenarioCommand &command)
{
    const ScenarioCommand &c = command;
    switch (c.kind) {
    case ScenarioCommand::Subscribe:
        return boolText(service->Subscribe(c.pluginName, c.eventId));
    case ScenarioCommand::UnSubscribe:
        return boolText(service->UnSubscribe(c.pluginName, c.eventId));
    case ScenarioCommand::Send:
        return QString::number(service->SendNotify(c.pluginName, c.eventId, c.param1, c.param2));
    case ScenarioCommand::Post:
        return boolText(service->PostNotify(c.pluginName, c.eventId, c.param1, c.param2));
    case ScenarioCommand::Broadcast:
        return boolText(service->BroadcastNotify(c.eventId, c.param1, c.param2));
    case ScenarioCommand::Push:
        return boolText(service->PushNotify(c.eventId, c.param1, c.param2));
    case ScenarioCommand::Wait:
        return boolText(waitForDeliveries());
    case ScenarioCommand::WaitFor:
        return boolText(waitForDelivery(c.pluginName, c.eventId, c.param1));
    case ScenarioCommand::Stop:
        service->StopThread();
        return boolText(true);
    case ScenarioCommand::ThreadPost:
        return threadPost(c);
    case ScenarioCommand::Subscriptions:
    case ScenarioCommand::Pending: {
        auto *inspector = qobject_cast<INotifyInspector *>(m_host.serviceObject());
        if (!inspector)
            return QStringLiteral("no inspector");
        return c.kind == ScenarioCommand::Pending ? pending(inspector)
                                                  : subscriptions(inspector, c.pluginName);
    }
    case ScenarioCommand::Destroy:
    case ScenarioCommand::Plugins:
    case ScenarioCommand::Stats:
        break;
    }
    return QString();
}

// "NAME:EVENT ...", in push order; those of pluginName only unless it is
// null; "none" when there are none.
QString ScenarioRunner::subscriptions(INotifyInspector *inspector, const QString &pluginName) const
{
    QStringList pairs;
    const QList<NotifySubscription> all = inspector->Subscriptions();
    for (const NotifySubscription &subscription : all) {
        if (!pluginName.isNull() && subscription.pluginName != pluginName)
            continue;
        pairs.append(TextEscape::echoedName(subscription.pluginName) + QLatin1Char(':')
                     + QString::number(subscription.eventId));
    }
    return pairs.isEmpty() ? QStringLiteral("none") : pairs.join(QLatin1Char(' '));
}

QString ScenarioRunner::pending(INotifyInspector *inspector)
{
    const NotifyQueueState state = inspector->QueueState();
    return QStringLiteral("posts=%1 broadcasts=%2 pushes=%3 worker=%4 scheduled=%5")
        .arg(state.posts)
        .arg(state.broadcasts)
        .arg(state.pushes)
        .arg(state.workerRunning ? QLatin1String("running") : QLatin1String("stopped"))
        .arg(boolText(state.runScheduled));
}

// Each thread posts its records in order: P1 is the thread's number, P2 the
// record's. The threads are joined before the result; the records are taken
// in by the event loop, at the next wait.
QString ScenarioRunner::threadPost(const ScenarioCommand &command)
{
    auto *factory = qobject_cast<INotifyPosterFactory *>(m_host.serviceObject());
    const QSharedPointer<INotifyPoster> poster = factory ? factory->CreatePoster() : nullptr;
    if (!poster)
        return QStringLiteral("no poster");
    std::atomic<qint64> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < command.param1; ++t) {
        threads.emplace_back([&, t] {
            qint64 mine = 0;
            for (int i = 0; i < command.param2; ++i)
                mine += poster->PostNotify(command.pluginName, command.eventId, t, i) ? 1 : 0;
            accepted += mine;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return QString::number(accepted.load());
}

// "N rows", each row handed to the statistics output first.
QString ScenarioRunner::statistics()
{
    auto *statistics = qobject_cast<INotifyStatistics *>(m_host.serviceObject());
    if (!statistics)
        return m_host.serviceObject() ? QStringLiteral("no statistics") : QStringLiteral("no service");
    const QList<NotifyDeliveryStats> rows = statistics->Statistics();
    if (m_statisticsOutput) {
        // In the same order, row for row.
        const QList<NotifyDeliveryPercentiles> percentiles = statistics->Percentiles();
        for (int i = 0; i < rows.size(); ++i)
            m_statisticsOutput(rows.at(i), percentiles.value(i));
    }
    return QStringLiteral("%1 rows").arg(rows.size());
}

// Deliveries reach this thread as queued slot calls set off by the worker, or
// by the service itself for a run that goes on (after a stop too). The
// service tells through its inspector whether one is on its way (woken,
// emitted, or put off behind a run); the loop runs until none is, and every
// post and broadcast has gone. Pushes may wait while nobody subscribes: they
// go with a later push, and no run is on its way for them.
bool ScenarioRunner::waitForDeliveries()
{
    auto *inspector = qobject_cast<INotifyInspector *>(m_host.serviceObject());
    if (!inspector)
        return false;
    // Wakes the loop at the deadline.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(WaitTimeoutMs);
    for (;;) {
        const NotifyQueueState state = inspector->QueueState();
        // A stopped worker delivers nothing more, once the runs on their way
        // (those for records accepted before the stop) are done.
        if (!state.runScheduled)
            return state.workerRunning && state.posts + state.broadcasts == 0;
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// What a plugin's own thread reports reaches the service through a poster,
// at a moment no queue tells of: the loop runs until the delivery is seen.
// A destroy in the meantime takes the service, and the watch with it.
bool ScenarioRunner::waitForDelivery(const QString &pluginName, int eventId, int timeoutMs)
{
    const DeliverySighting sighting(m_host.serviceObject(), pluginName, eventId);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!sighting.seen() && sighting.isWatching() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return sighting.seen();
}

bool ScenarioRunner::isBacklogged() const
{
    auto *inspector = qobject_cast<INotifyInspector *>(m_host.serviceObject());
    if (!inspector)
        return false;
    const NotifyQueueState state = inspector->QueueState();
    return state.runScheduled && state.posts + state.broadcasts + state.pushes > MaxBacklog;
}

QString ScenarioRunner::pluginNames() const
{
    QStringList names;
    const QStringList registered = m_host.pluginNames();
    for (const QString &name : registered)
        names.append(TextEscape::echoedName(name));
    return names.join(QLatin1Char(' '));
}

} // namespace NotifyHost
