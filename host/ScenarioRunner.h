#ifndef NOTIFYHOST_SCENARIORUNNER_H
#define NOTIFYHOST_SCENARIORUNNER_H

#include <QString>

#include <functional>

#include "ScenarioCommand.h"

class INotifyInspector;
class INotifyService;
struct NotifyDeliveryPercentiles;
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
    // Records the service's queues may hold, on their way, before a reader
    // of commands as they come should wait.
    static constexpr int MaxBacklog = 10000;

    // Told of every command once it has run, with its result as text.
    using Output = std::function<void(const ScenarioCommand &command, const QString &result)>;
    // Told, as one line of text, when a plugin throws out of a command: the
    // command has no result, and the tool goes on.
    using Thrown = std::function<void(const QString &problem)>;

    // Told of each row that stats prints, before the command's result.
    using StatisticsOutput = std::function<void(const NotifyDeliveryStats &row,
                                                const NotifyDeliveryPercentiles &percentiles)>;

    ScenarioRunner(PluginHost &host, Output output);
    void setStatisticsOutput(StatisticsOutput output);

    // Without it, what a plugin throws passes through run().
    void setThrown(Thrown thrown);

    // Runs one command, hands it to the output and returns its result (null
    // when it threw).
    QString run(const ScenarioCommand &command);

    // True while more than MaxBacklog records wait in the service's queues
    // with a delivery run on its way to them (records that wait for nothing,
    // after a stop, never drain).
    bool isBacklogged() const;

    // The line that reports a command: "TEXT -> RESULT".
    static QString resultLine(const ScenarioCommand &command, const QString &result);

private:
    Q_DISABLE_COPY(ScenarioRunner)

    QString runUnguarded(const ScenarioCommand &command);
    QString execute(const ScenarioCommand &command);
    QString callService(INotifyService *service, const ScenarioCommand &command);
    bool waitForDeliveries();
    bool waitForDelivery(const QString &pluginName, int eventId, int timeoutMs);
    QString pluginNames() const;
    QString subscriptions(INotifyInspector *inspector, const QString &pluginName) const;
    static QString pending(INotifyInspector *inspector);
    QString statistics();
    QString threadPost(const ScenarioCommand &command);

    PluginHost &m_host;
    Output m_output;
    StatisticsOutput m_statisticsOutput;
    Thrown m_thrown;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_SCENARIORUNNER_H
