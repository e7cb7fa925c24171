#include "MonitorSession.h"

#include <QDateTime>
#include <QFile>

#include <exception>

#include "CheckedScenario.h"
#include "INotifyInspector.h"
#include "INotifyStatistics.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"

namespace NotifyMonitor {
namespace Internal {

using NotifyHost::CheckedScenario;
using NotifyHost::PluginHost;
using NotifyHost::ScenarioCommand;
using NotifyHost::ScenarioParser;
using NotifyHost::ScenarioRunner;

// Marks the session busy for one command or scenario, and tags the traffic
// it causes with its text.
class MonitorSession::Busy
{
public:
    Busy(MonitorSession &session, const QString &source)
        : m_session(session)
        , m_outerSource(session.m_traffic.source())
    {
        m_session.m_traffic.setSource(source);
        // Busy objects nest: a scenario holds one and each of its commands another. For two
        // commands the count goes 0, 1, 2, 1, 2, 1, 0, and busyChanged is sent only at the first
        // and last step.
        if (m_session.m_busy++ == 0)
            emit m_session.busyChanged(true);
    }
    ~Busy()
    {
        // Back to the source in force before, which for a command inside a scenario is the
        // scenario's empty one.
        m_session.m_traffic.setSource(m_outerSource);
        if (--m_session.m_busy == 0)
            emit m_session.busyChanged(false);
    }

private:
    Q_DISABLE_COPY(Busy)

    MonitorSession &m_session;
    const QString m_outerSource;
};

MonitorSession::MonitorSession(int maxRows, QObject *parent)
    : QObject(parent)
    , m_traffic(maxRows)
{
}

MonitorSession::~MonitorSession()
{
    // Done while all members still exist, so that a service outliving the host lets go of
    // m_traffic before the buffer is destroyed.
    unload();
}

void MonitorSession::report(const QString &text, bool isError)
{
    emit message(text, isError);
}

bool MonitorSession::load(const QStringList &dirs)
{
    if (isBusy()) {
        report(tr("Cannot load plugins while a command runs."));
        return false;
    }
    unload();
    m_pluginDirs = dirs;
    const QString shownDirs = dirs.join(QLatin1String(", "));
    m_host.reset(new PluginHost([this](const QString &problem) { report(problem); }));
    m_host->setServiceReady([this](QObject *service) { attach(service); });
    m_runner.reset(new ScenarioRunner(*m_host, [this](const ScenarioCommand &command,
                                                      const QString &result) {
        const TrafficKind *operation = ScenarioCommand::operation(command.kind);
        m_traffic.append(TrafficRow::fromCommand(
            command.text, result,
            operation && operation->takesPlugin ? command.pluginName : QString(),
            operation ? operation->valueCount : 0, command.eventId, command.param1,
            command.param2, QDateTime::currentMSecsSinceEpoch()));
    }));
    m_runner->setThrown([this](const QString &problem) { report(problem); });
    bool loaded = false;
    {
        Busy busy(*this, QStringLiteral("init"));
        try {
            loaded = m_host->load(dirs);
        } catch (const std::exception &e) {
            report(tr("Loading %1 threw: %2").arg(shownDirs, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            report(tr("Loading %1 threw an exception").arg(shownDirs));
        }
    }
    if (loaded) {
        const int count = int(m_host->pluginNames().size());
        report((count == 1 ? tr("Loaded 1 plugin from %1") : tr("Loaded %2 plugins from %1"))
                   .arg(shownDirs, QString::number(count)), false);
    } else {
        // Without a service there is nothing to monitor; leave nothing half loaded.
        unload();
    }
    emit pluginsChanged();
    return loaded;
}

void MonitorSession::unload()
{
    // The runner was built on *m_host, so it goes before the host does.
    m_runner.reset();
    // The service reports its own destroy to the observer as the host
    // unloads; detach only from a service that outlived that.
    m_host.reset();
    detach();
}

QList<PluginHost::PluginInfo> MonitorSession::plugins() const
{
    return m_host ? m_host->plugins() : QList<PluginHost::PluginInfo>();
}

QStringList MonitorSession::pluginNames() const
{
    return m_host ? m_host->pluginNames() : QStringList();
}

void MonitorSession::attach(QObject *service)
{
    if (service == m_service)
        return;
    detach();
    auto *inspector = qobject_cast<INotifyInspector *>(service);
    if (!inspector) {
        report(tr("The service cannot be inspected (no %1): traffic, subscriptions and queues "
                  "stay empty.").arg(QLatin1String(INotifyInspector_iid)));
        return;
    }
    inspector->AddTrafficObserver(&m_traffic);
    m_service = service;
    m_inspector = inspector;
    if (INotifyStatistics *meter = statistics()) {
        meter->SetStatisticsEnabled(true);
        meter->SetWatchdogThreshold(m_watchdogMs);
    }
}

void MonitorSession::detach()
{
    // m_service is a QPointer and turns null when the service is deleted, while m_inspector is a
    // plain pointer and does not. Hence m_inspector is used only after m_service has been tested,
    // here and in inspector().
    if (m_service)
        m_inspector->RemoveTrafficObserver(&m_traffic);
    m_service = nullptr;
    m_inspector = nullptr;
}

INotifyInspector *MonitorSession::inspector() const
{
    return m_service ? m_inspector : nullptr;
}

INotifyStatistics *MonitorSession::statistics() const
{
    return qobject_cast<INotifyStatistics *>(m_service.data());
}

QString MonitorSession::execute(const ScenarioCommand &command)
{
    return m_runner->run(command);
}

QString MonitorSession::run(const ScenarioCommand &command)
{
    if (!m_runner) {
        report(tr("No plugins are loaded: %1 did not run.").arg(command.text));
        return QString();
    }
    if (isBusy()) {
        report(tr("Another command is still running: %1 did not run.").arg(command.text));
        return QString();
    }
    Busy busy(*this, command.text);
    return execute(command);
}

bool MonitorSession::runLine(const QString &line)
{
    ScenarioCommand command;
    QString error;
    switch (ScenarioParser::parseLine(line, &command, &error)) {
    case ScenarioParser::Blank:
        return true;
    case ScenarioParser::Bad:
        report(tr("%1: %2").arg(line.trimmed(), error));
        return false;
    case ScenarioParser::Command:
        break;
    }
    run(command);
    // True means that the line was well formed, not that its command ran: run() may have refused
    // it, and that is told by message only.
    return true;
}

bool MonitorSession::runScenario(const QString &path, bool *bad)
{
    if (bad)
        *bad = false;
    if (!m_runner) {
        report(tr("No plugins are loaded: %1 did not run.").arg(path));
        return false;
    }
    if (isBusy()) {
        report(tr("Another command is still running: %1 did not run.").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(tr("Cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Checked whole before any of it runs, as notify-host does.
    CheckedScenario checked(&file, path);
    const CheckedScenario::Outcome checkedOutcome = checked.check();
    if (checkedOutcome != CheckedScenario::Done) {
        if (bad)
            *bad = checkedOutcome == CheckedScenario::BadLines;
        const QStringList errors = checked.errorReport();
        for (const QString &error : errors)
            report(error);
        if (!checked.errorString().isEmpty())
            report(tr("%1: %2").arg(path, checked.errorString()));
        report(tr("Nothing of %1 ran.").arg(path));
        return false;
    }
    report(tr("Running %1").arg(path), false);
    Busy scenario(*this, QString());
    const CheckedScenario::Outcome outcome = checked.run([this](const ScenarioCommand &command) {
        Busy busy(*this, command.text);
        execute(command);
    });
    if (outcome == CheckedScenario::Changed) {
        if (bad)
            *bad = true;
        report(tr("%1 changed after it was checked; stopped at line %2.")
                   .arg(path, QString::number(checked.stoppedAt())));
        return false;
    }
    report(tr("Ran %1").arg(path), false);
    return true;
}

} // namespace Internal
} // namespace NotifyMonitor
