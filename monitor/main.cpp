#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMessageLogger>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MessageLog.h"
#include "MonitorSession.h"
#include "MonitorWindow.h"
#include "PluginHost.h"

using NotifyMonitor::Internal::MessageLog;
using NotifyMonitor::Internal::MonitorSession;
using NotifyMonitor::Internal::MonitorWindow;

namespace {

// As notify-host's.
enum ExitCode { Success = 0, Failure = 1, BadScenario = 2 };

// Attached, the picture shows what the host did in its first seconds.
const int kAttachedScreenshotDelayMs = 2000;

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("NotifyService"));
    QCoreApplication::setApplicationName(QStringLiteral("notify-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOTIFY_MONITOR_VERSION));
}

struct Options
{
    explicit Options(const QString &defaultPluginDir)
        : plugins(QStringLiteral("plugins"),
                  QStringLiteral("Load the plugins in <dir>; repeat it for more folders "
                                 "(default: %1).").arg(defaultPluginDir),
                  QStringLiteral("dir"), defaultPluginDir)
        , scenario(QStringLiteral("scenario"),
                   QStringLiteral("Run <file> once the plugins are loaded."), QStringLiteral("file"))
        , screenshot(QStringLiteral("screenshot"),
                     QStringLiteral("Save the window as a PNG to <file> (after the scenario; "
                                    "attached, after two seconds of the host's traffic) and "
                                    "quit; exit status 1 when the scenario cannot run or there "
                                    "is nothing to attach to, 2 when the scenario has a bad line, "
                                    "as with notify-host."),
                     QStringLiteral("file"))
        , trace(QStringLiteral("trace"), QStringLiteral("Write the service's trace to standard error."))
        , attach(QStringLiteral("attach"),
                 QStringLiteral("Show the running host that loaded the agent, named by its process "
                                "id or application name, instead of loading a plugins folder "
                                "(unless --plugins is given too)."),
                 QStringLiteral("pid|name"))
        , watchdog(QStringLiteral("watchdog"),
                   QStringLiteral("Warn in the log of a plugin's OnNotify that has run longer than "
                                  "<ms> milliseconds, 0 for never (default: %1).")
                       .arg(MonitorSession::DefaultWatchdogMs),
                   QStringLiteral("ms"), QString::number(MonitorSession::DefaultWatchdogMs))
    {
        parser.setApplicationDescription(QStringLiteral(
            "A window onto the notification service: loads the plugins of a folder as notify-host "
            "does and shows its plugins, traffic, subscriptions, queues and delivery rate.\n"
            "Needs a display; without one, set QT_QPA_PLATFORM=offscreen (with --screenshot)."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({plugins, scenario, screenshot, trace, watchdog, attach});
    }

    // The threshold given, or -1 when it is none.
    int watchdogMs() const
    {
        bool ok = false;
        const int ms = parser.value(watchdog).toInt(&ok);
        return ok && ms >= 0 && ms <= 600000 ? ms : -1;
    }

    QCommandLineParser parser;
    QCommandLineOption plugins;
    QCommandLineOption scenario;
    QCommandLineOption screenshot;
    QCommandLineOption trace;
    QCommandLineOption attach;
    QCommandLineOption watchdog;
};

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

// Help and version need no window, so they are told before any is made.
bool asksForText(const QStringList &args)
{
    Options options{QString()};
    options.parser.parse(args);
    return options.parser.isSet(QStringLiteral("help"))
        || options.parser.isSet(QStringLiteral("help-all"))
        || options.parser.isSet(QStringLiteral("version"));
}

void reportNoWindow(const QString &cause)
{
    std::fprintf(stderr,
                 "notify-monitor: cannot open a window: %s; set QT_QPA_PLATFORM=offscreen to run "
                 "without a display\n",
                 cause.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Where Qt would look for a display and find none: said here, before Qt's
// platform plugin aborts the program.
QString missingDisplay(const QStringList &args)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || args.contains(QLatin1String("-platform"))
        || args.contains(QLatin1String("--platform")))
        return QString();
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QString();
    return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
#else
    Q_UNUSED(args)
    return QString();
#endif
}

// While the application object connects to the window system, a platform
// plugin that cannot does so with a fatal message, which would abort the
// program: it ends it with one line instead, naming the cause Qt warned of
// first. Messages of a start that works are passed on afterwards.
class PlatformStart
{
public:
    PlatformStart() { s_previous = qInstallMessageHandler(handle); }
    ~PlatformStart()
    {
        qInstallMessageHandler(s_previous);
        for (const Held &held : s_held)
            replay(held);
        s_held.clear();
    }

private:
    Q_DISABLE_COPY(PlatformStart)

    struct Held
    {
        QtMsgType type;
        QString text;
    };

    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtFatalMsg) {
            if (s_held.size() < 100)
                s_held.push_back({type, message});
            return;
        }
        QString cause = message;
        for (const Held &held : s_held) {
            if (held.type != QtDebugMsg) {
                cause = held.text;
                break;
            }
        }
        reportNoWindow(cause.section(QLatin1Char('\n'), 0, 0).trimmed());
        std::_Exit(Failure);
    }

    static void replay(const Held &held)
    {
        const QByteArray text = held.text.toLocal8Bit();
        QMessageLogger logger;
        switch (held.type) {
        case QtDebugMsg:
            logger.debug("%s", text.constData());
            break;
        case QtInfoMsg:
            logger.info("%s", text.constData());
            break;
        case QtCriticalMsg:
            logger.critical("%s", text.constData());
            break;
        default:
            logger.warning("%s", text.constData());
            break;
        }
    }

    static QtMessageHandler s_previous;
    static std::vector<Held> s_held;
};

QtMessageHandler PlatformStart::s_previous = nullptr;
std::vector<PlatformStart::Held> PlatformStart::s_held;

// Runs the scenario, lets the views catch up, and saves the window as the
// program itself draws it.
bool takeScreenshot(MonitorWindow &window, const QString &path)
{
    window.refresh();
    // Handles the events already pending, such as layout and repaint requests, before the grab;
    // the main loop has not been started at this point.
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    if (!saved)
        std::fprintf(stderr, "notify-monitor: cannot write %s\n", qPrintable(path));
    return saved;
}

// Without a window to read, problems go where notify-host writes them.
void reportErrorsToStderr(MonitorSession &session)
{
    QObject::connect(&session, &MonitorSession::message, &session,
                     [](const QString &text, bool isError) {
                         if (isError)
                             std::fprintf(stderr, "notify-monitor: %s\n",
                                          text.toLocal8Bit().constData());
                     });
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList args = arguments(argc, argv);
    if (asksForText(args)) {
        QCoreApplication app(argc, argv);
        setIdentity();
        Options options(NotifyHost::PluginHost::defaultPluginDir());
        options.parser.process(app); // prints and exits
        return Success;
    }
    const QString noDisplay = missingDisplay(args);
    if (!noDisplay.isEmpty()) {
        reportNoWindow(noDisplay);
        return Failure;
    }

    std::unique_ptr<PlatformStart> start(new PlatformStart);
    QApplication app(argc, argv);
    start.reset();
    setIdentity();
    Options options(NotifyHost::PluginHost::defaultPluginDir());
    options.parser.process(app);
    const int watchdogMs = options.watchdogMs();
    if (watchdogMs < 0) {
        std::fprintf(stderr, "notify-monitor: --watchdog takes milliseconds from 0 to 600000\n");
        return Failure;
    }

    MonitorWindow window;
    window.session().setWatchdogThreshold(watchdogMs);
    // A picture is no screen: it has the window's preferred size, whatever
    // the (offscreen) screen holds.
    if (options.parser.isSet(options.screenshot))
        window.resize(MonitorWindow::PreferredSize);
    window.show();
    // After show(): what the platform says about showing is no news.
    MessageLog::install();
    // QT_LOGGING_RULES still overrides this.
    if (!options.parser.isSet(options.trace))
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    const bool screenshot = options.parser.isSet(options.screenshot);
    if (screenshot)
        reportErrorsToStderr(window.session());
    const bool attach = options.parser.isSet(options.attach);
    if (!attach || options.parser.isSet(options.plugins))
        window.openPluginsFolders(options.parser.values(options.plugins));
    if (attach && !window.attachTo(options.parser.value(options.attach)) && screenshot)
        return Failure;
    if (options.parser.isSet(options.scenario)) {
        bool bad = false;
        if (!window.runScenario(options.parser.value(options.scenario), &bad) && screenshot)
            return bad ? BadScenario : Failure;
    }
    if (screenshot) {
        if (attach) {
            QEventLoop loop;
            QTimer::singleShot(kAttachedScreenshotDelayMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return takeScreenshot(window, options.parser.value(options.screenshot)) ? Success : Failure;
    }
    return app.exec();
}
