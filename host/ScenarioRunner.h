#ifndef SCENARIORUNNER_H
#define SCENARIORUNNER_H

#include <QList>
#include <QString>

#include <functional>

#include "ScenarioCommand.h"

class INotifyInspector;
class INotifyService;
struct NotifyDeliveryStats;

namespace NotifyHost {

class PluginHost;

// Runs parsed commands against the host's service. Each result goes to the
// output it was given, so that a console prints it and a window shows it.
class ScenarioRunner
{
public:
    // How long a wait may take before it gives up.
    static constexpr int WaitTimeoutMs = 5000;

    // Told of every command once it has run, with its result as text.
    using Output = std::function<void(const ScenarioCommand &command, const QString &result)>;

    // Told of each row that stats prints, before the command's result.
    using StatisticsOutput = std::function<void(const NotifyDeliveryStats &row)>;

    ScenarioRunner(PluginHost &host, Output output);
    void setStatisticsOutput(StatisticsOutput output);

    // Runs one command, hands it to the output and returns its result.
    QString run(const ScenarioCommand &command);
    void run(const QList<ScenarioCommand> &commands);

    // The line that reports a command: "TEXT -> RESULT".
    static QString resultLine(const ScenarioCommand &command, const QString &result);

private:
    Q_DISABLE_COPY(ScenarioRunner)

    QString execute(const ScenarioCommand &command);
    QString callService(INotifyService *service, const ScenarioCommand &command);
    bool waitForDeliveries();
    QString pluginNames() const;
    QString subscriptions(INotifyInspector *inspector, const QString &pluginName) const;
    static QString pending(INotifyInspector *inspector);
    QString statistics();
    QString threadPost(const ScenarioCommand &command);

    PluginHost &m_host;
    Output m_output;
    StatisticsOutput m_statisticsOutput;
};

} // namespace NotifyHost

#endif // SCENARIORUNNER_H
