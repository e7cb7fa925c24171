#ifndef SCENARIORUNNER_H
#define SCENARIORUNNER_H

#include <QList>
#include <QPointer>
#include <QString>

#include "ScenarioCommand.h"

class DeliveryMarker;
class INotifyService;
class PluginHost;
class QObject;

// Runs parsed commands against the host's service and prints one line per
// command: its text and its result.
class ScenarioRunner
{
public:
    // How long a wait may take before it gives up.
    static constexpr int WaitTimeoutMs = 5000;

    explicit ScenarioRunner(PluginHost &host);

    void run(const QList<ScenarioCommand> &commands);

private:
    Q_DISABLE_COPY(ScenarioRunner)

    QString execute(const ScenarioCommand &command);
    QString callService(INotifyService *service, const ScenarioCommand &command);
    bool waitForDeliveries(INotifyService *service);
    bool postMarker(INotifyService *service, DeliveryMarker &marker);
    QString pluginNames() const;

    PluginHost &m_host;
    // The service whose worker a stop has ended; null once it is destroyed.
    QPointer<QObject> m_stoppedService;
    int m_markerSerial = 0;
};

#endif // SCENARIORUNNER_H
