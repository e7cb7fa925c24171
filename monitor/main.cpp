#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

#include "MessageLog.h"
#include "MonitorWindow.h"
#include "PluginHost.h"

using NotifyMonitor::Internal::MessageLog;
using NotifyMonitor::Internal::MonitorWindow;

namespace {

const int kAttachedScreenshotDelayMs = 2000;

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
        QStringLiteral("Save the window as a PNG to <file> (after the scenario; attached, after "
                       "two seconds of the host's traffic) and quit."),
        QStringLiteral("file"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the service's trace to standard error."));
    const QCommandLineOption attachOption(
        QStringLiteral("attach"),
        QStringLiteral("Show the running host that loaded the agent, named by its process id or "
                       "application name, instead of loading a plugins folder (unless --plugins "
                       "is given too)."),
        QStringLiteral("pid|name"));
    options.addOptions({pluginsOption, scenarioOption, screenshotOption, traceOption, attachOption});
    options.process(app);

    MonitorWindow window;
    window.show();
    // After show(): what the platform says about showing is no news.
    MessageLog::install();
    // QT_LOGGING_RULES still overrides this.
    if (!options.isSet(traceOption))
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    if (!options.isSet(attachOption) || options.isSet(pluginsOption))
        window.openPluginsFolder(options.value(pluginsOption));
    if (options.isSet(attachOption))
        window.attachTo(options.value(attachOption));
    if (options.isSet(scenarioOption))
        window.runScenario(options.value(scenarioOption));
    if (options.isSet(screenshotOption)) {
        // Attached, the picture shows what the host did in its first seconds.
        if (options.isSet(attachOption)) {
            QEventLoop loop;
            QTimer::singleShot(kAttachedScreenshotDelayMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return takeScreenshot(window, options.value(screenshotOption)) ? 0 : 1;
    }
    return app.exec();
}
