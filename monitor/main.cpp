#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLoggingCategory>

#include <cstdio>

#include "MessageLog.h"
#include "MonitorSession.h"
#include "MonitorWindow.h"
#include "PluginHost.h"

using NotifyMonitor::Internal::MessageLog;
using NotifyMonitor::Internal::MonitorSession;
using NotifyMonitor::Internal::MonitorWindow;

namespace {

// Runs the scenario, lets the views catch up, and saves the window as the
// program itself draws it.
bool takeScreenshot(MonitorWindow &window, const QString &path)
{
    window.refresh();
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    if (!saved)
        std::fprintf(stderr, "notify-monitor: cannot write %s\n", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("NotifyService"));
    QApplication::setApplicationName(QStringLiteral("notify-monitor"));
    QApplication::setApplicationVersion(QStringLiteral(NOTIFY_MONITOR_VERSION));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "A window onto the notification service: loads the plugins of a folder as notify-host "
        "does and shows its plugins, traffic, subscriptions, queues and delivery rate."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption pluginsOption(
        QStringLiteral("plugins"),
        QStringLiteral("Load the plugins in <dir> (default: %1).")
            .arg(NotifyHost::PluginHost::defaultPluginDir()),
        QStringLiteral("dir"), NotifyHost::PluginHost::defaultPluginDir());
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Run <file> once the plugins are loaded."),
                                            QStringLiteral("file"));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save the window as a PNG to <file> (after the scenario) and quit."),
        QStringLiteral("file"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the service's trace to standard error."));
    const QCommandLineOption watchdogOption(
        QStringLiteral("watchdog"),
        QStringLiteral("Warn in the log of a plugin's OnNotify that has run longer than <ms> "
                       "milliseconds, 0 for never (default: %1).")
            .arg(MonitorSession::DefaultWatchdogMs),
        QStringLiteral("ms"), QString::number(MonitorSession::DefaultWatchdogMs));
    options.addOptions({pluginsOption, scenarioOption, screenshotOption, traceOption,
                        watchdogOption});
    options.process(app);
    bool validWatchdog = false;
    const int watchdogMs = options.value(watchdogOption).toInt(&validWatchdog);
    if (!validWatchdog || watchdogMs < 0 || watchdogMs > 600000) {
        std::fprintf(stderr, "notify-monitor: --watchdog takes milliseconds from 0 to 600000\n");
        return 1;
    }

    MonitorWindow window;
    window.session().setWatchdogThreshold(watchdogMs);
    window.show();
    // After show(): what the platform says about showing is no news.
    MessageLog::install();
    // QT_LOGGING_RULES still overrides this.
    if (!options.isSet(traceOption))
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    window.openPluginsFolder(options.value(pluginsOption));
    if (options.isSet(scenarioOption))
        window.runScenario(options.value(scenarioOption));
    if (options.isSet(screenshotOption))
        return takeScreenshot(window, options.value(screenshotOption)) ? 0 : 1;
    return app.exec();
}
