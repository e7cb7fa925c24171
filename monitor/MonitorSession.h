#ifndef NOTIFYMONITOR_MONITORSESSION_H
#define NOTIFYMONITOR_MONITORSESSION_H

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "PluginHost.h"
#include "ScenarioCommand.h"
#include "TrafficBuffer.h"

class INotifyInspector;
class INotifyStatistics;

namespace NotifyHost {
class ScenarioRunner;
}

namespace NotifyMonitor {
namespace Internal {

// What the window looks at: the plugins of one folder loaded as notify-host
// loads them, the service they hand out with the monitor's traffic observer
// on it, and the commands and scenarios run against it. Whatever goes wrong
// is told through message(), never thrown.
class MonitorSession : public QObject
{
    Q_OBJECT

public:
    // What counts as a receiver blocking the window.
    static constexpr int DefaultWatchdogMs = 100;

    explicit MonitorSession(int maxRows, QObject *parent = nullptr);
    ~MonitorSession() override;

    // Unloads the folders loaded before, if any, then loads dirs, in their
    // order, as notify-host does with several --plugins.
    bool load(const QStringList &dirs);
    bool load(const QString &dir) { return load(QStringList{dir}); }
    QStringList pluginDirs() const { return m_pluginDirs; }
    QList<NotifyHost::PluginHost::PluginInfo> plugins() const;
    QStringList pluginNames() const;

    // Runs one command; its row goes into the traffic. Returns its result.
    QString run(const NotifyHost::ScenarioCommand &command);
    // Parses one typed line of the scenario language and runs it.
    bool runLine(const QString &line);
    // Checks the whole file first, as notify-host does; nothing runs when a
    // line is bad, and *bad (when given) says so.
    bool runScenario(const QString &path, bool *bad = nullptr);
    // A command or scenario is under way (it may be waiting in a nested
    // event loop); nothing else may run meanwhile.
    bool isBusy() const { return m_busy > 0; }

    // The inspection interface of the current service; null when there is
    // no service or it cannot be inspected.
    INotifyInspector *inspector() const;
    // Its statistics, collected from the moment it was obtained; null when
    // there is none.
    INotifyStatistics *statistics() const;
    // The watchdog's threshold for each service obtained from now on; 0 off.
    void setWatchdogThreshold(int thresholdMs) { m_watchdogMs = thresholdMs; }
    TrafficBuffer &traffic() { return m_traffic; }

signals:
    void message(const QString &text, bool isError);
    void pluginsChanged();
    void busyChanged(bool busy);

private:
    class Busy;

    void attach(QObject *service);
    void detach();
    QString execute(const NotifyHost::ScenarioCommand &command);
    void report(const QString &text, bool isError = true);
    void unload();

    // Declared before the host: the service reports its own destroy to it
    // while the host unloads.
    TrafficBuffer m_traffic;
    std::unique_ptr<NotifyHost::PluginHost> m_host;
    std::unique_ptr<NotifyHost::ScenarioRunner> m_runner;
    QStringList m_pluginDirs;
    QPointer<QObject> m_service;
    INotifyInspector *m_inspector = nullptr;
    int m_watchdogMs = DefaultWatchdogMs;
    int m_busy = 0;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_MONITORSESSION_H
