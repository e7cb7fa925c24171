#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

#include "Console.h"
#include "HostOutput.h"
#include "PluginHost.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"

using namespace NotifyHost;
using Internal::HostOutput;

namespace {

enum ExitCode { Success = 0, Failure = 1, BadScenario = 2 };

// The plugins folder of a build tree, beside bin/, or of an installation.
QString defaultPluginDir()
{
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString built = appDir.absoluteFilePath(QStringLiteral("../plugins"));
    if (QDir(built).exists())
        return QDir::cleanPath(built);
    return QDir::cleanPath(appDir.absoluteFilePath(QStringLiteral(NOTIFY_INSTALLED_PLUGIN_DIR)));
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
    qInstallMessageHandler(&HostOutput::message);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Loads the plugins of a folder, obtains the notification service from them and "
        "runs a scenario against it."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption pluginsOption(QStringLiteral("plugins"),
                                           QStringLiteral("Load the plugins in <dir> (default: the plugins "
                                                          "folder of this build or installation)."),
                                           QStringLiteral("dir"), defaultPluginDir());
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the service's trace to standard error."));
    const QCommandLineOption monitorOption(
        QStringLiteral("monitor"),
        QStringLiteral("Print the service's traffic (one line per operation and delivery) on "
                       "standard output, in order with the scenario's own lines."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Print the traffic, each command with its result and the plugins' output "
                       "as one JSON object per line instead."));
    options.addOption(pluginsOption);
    options.addOption(traceOption);
    options.addOption(monitorOption);
    options.addOption(jsonOption);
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

    // QT_LOGGING_RULES still overrides these.
    QStringList rules;
    if (!options.isSet(traceOption))
        rules.append(QStringLiteral("notify.trace.debug=false"));
    if (options.isSet(jsonOption))
        HostOutput::setMode(HostOutput::Json);
    else if (options.isSet(monitorOption))
        HostOutput::setMode(HostOutput::Monitor);
    if (HostOutput::mode() != HostOutput::Story)
        rules.append(QStringLiteral("notify.traffic.debug=true"));
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));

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
    ScenarioRunner runner(host, &HostOutput::commandRan);
    runner.run(parser.commands());
    return Success;
}
