#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

#include "Console.h"
#include "PluginHost.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"

using namespace NotifyHost;

namespace {

enum ExitCode { Success = 0, Failure = 1, BadScenario = 2 };

// Plugins tell their story through qInfo: it belongs on standard output with
// the host's own lines. Everything else, the service's trace included, goes
// to standard error.
void routeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    if (type == QtInfoMsg)
        Console::out(line);
    else
        Console::err(line);
}

struct Scenario
{
    QString name;
    QString text;
};

bool readScenario(const QString &argument, Scenario *scenario)
{
    QFile file;
    bool opened = false;
    if (argument == QLatin1String("-")) {
        scenario->name = QStringLiteral("<stdin>");
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        scenario->name = argument.isEmpty() ? QStringLiteral("example.scenario") : argument;
        file.setFileName(argument.isEmpty() ? QStringLiteral(":/example.scenario") : argument);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        Console::err(QStringLiteral("notify-host: cannot read %1: %2")
                         .arg(scenario->name, file.errorString()));
        return false;
    }
    scenario->text = QString::fromUtf8(file.readAll());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("notify-host"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOTIFY_HOST_VERSION));
    qInstallMessageHandler(routeMessage);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Loads the plugins of a folder, obtains the notification service from them and "
        "runs a scenario against it."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption pluginsOption(QStringLiteral("plugins"),
                                           QStringLiteral("Load the plugins in <dir> (default: the plugins "
                                                          "folder of this build or installation)."),
                                           QStringLiteral("dir"), PluginHost::defaultPluginDir());
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the service's trace to standard error."));
    options.addOption(pluginsOption);
    options.addOption(traceOption);
    options.addPositionalArgument(QStringLiteral("scenario"),
                                  QStringLiteral("The scenario to run, - for standard input "
                                                 "(default: the example scenario)."),
                                  QStringLiteral("[scenario]"));
    options.process(app);
    const QStringList arguments = options.positionalArguments();
    if (arguments.size() > 1) {
        Console::err(QStringLiteral("notify-host: one scenario at most"));
        return Failure;
    }

    // QT_LOGGING_RULES still overrides this.
    if (!options.isSet(traceOption))
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));

    Scenario scenario;
    if (!readScenario(arguments.value(0), &scenario))
        return Failure;
    ScenarioParser parser(scenario.name);
    if (!parser.parse(scenario.text)) {
        for (const QString &error : parser.errors())
            Console::err(error);
        return BadScenario;
    }

    PluginHost host([](const QString &problem) {
        Console::err(QLatin1String("notify-host: ") + problem);
    });
    if (!host.load(options.value(pluginsOption)))
        return Failure;
    ScenarioRunner runner(host, [](const ScenarioCommand &command, const QString &result) {
        Console::out(ScenarioRunner::resultLine(command, result));
    });
    runner.run(parser.commands());
    return Success;
}
