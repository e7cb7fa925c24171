#include "ScenarioRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include "DeliveryMarker.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "PluginHost.h"
#include "ScenarioParser.h"

namespace NotifyHost {

using Internal::DeliveryMarker;

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool awaitMarker(DeliveryMarker &marker, const QDeadlineTimer &deadline)
{
    if (marker.hasArrived())
        return true;
    QEventLoop loop;
    QObject::connect(&marker, &DeliveryMarker::arrived, &loop, &QEventLoop::quit);
    QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
    loop.exec();
    return marker.hasArrived();
}

} // namespace

ScenarioRunner::ScenarioRunner(PluginHost &host, Output output)
    : m_host(host)
    , m_output(std::move(output))
{
}

QString ScenarioRunner::run(const ScenarioCommand &command)
{
    const QString result = execute(command);
    if (m_output)
        m_output(command, result);
    return result;
}

void ScenarioRunner::run(const QList<ScenarioCommand> &commands)
{
    for (const ScenarioCommand &command : commands)
        run(command);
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
        return boolText(waitForDeliveries(service));
    case ScenarioCommand::Stop:
        service->StopThread();
        m_stoppedService = m_host.serviceObject();
        return boolText(true);
    case ScenarioCommand::Destroy:
    case ScenarioCommand::Plugins:
        break;
    }
    return QString();
}

// Deliveries reach this thread as queued slot calls set off by the worker.
// The worker holds its lock through a whole pass of emitting, and every wake
// takes that lock, so a PostNotify returns only when no pass is under way and
// every pass so far has posted all it set off. Markers posted to the host's
// own receiver use this to learn that everything queued so far has arrived.
bool ScenarioRunner::waitForDeliveries(INotifyService *service)
{
    // The worker has ended and wakes nothing any more. Slot calls it set off
    // earlier may still be pending, and each would drain whatever the queue
    // holds when it runs, records queued after the stop included; so the
    // loop is not run for them, which keeps the outcome free of that race.
    if (m_stoppedService && m_stoppedService == m_host.serviceObject())
        return false;
    DeliveryMarker marker;
    PluginContainer *container = m_host.container();
    const QString markerName = QLatin1String(DeliveryMarker::PluginName);
    if (!container->AddPlugin(markerName, &marker))
        return false;
    const QDeadlineTimer deadline(WaitTimeoutMs);
    // Every pass begun so far has ended; run what they set off.
    bool done = postMarker(service, marker);
    QCoreApplication::sendPostedEvents();
    // The next pass takes all wakes of the scenario. This marker arrives
    // through that pass or a later one...
    done = done && postMarker(service, marker) && awaitMarker(marker, deadline);
    // ...so that pass has begun, and this wake waits for it to end.
    done = done && postMarker(service, marker);
    QCoreApplication::sendPostedEvents();
    // Leave no marker of ours queued behind.
    done = done && awaitMarker(marker, deadline);
    container->RemovePlugin(markerName);
    return done;
}

bool ScenarioRunner::postMarker(INotifyService *service, DeliveryMarker &marker)
{
    marker.expect(++m_markerSerial);
    return service->PostNotify(QLatin1String(DeliveryMarker::PluginName),
                               DeliveryMarker::EventId, m_markerSerial, 0);
}

QString ScenarioRunner::pluginNames() const
{
    QStringList names;
    const QStringList registered = m_host.pluginNames();
    for (const QString &name : registered)
        names.append(ScenarioParser::quoted(name));
    return names.join(QLatin1Char(' '));
}

} // namespace NotifyHost
