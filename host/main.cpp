#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>

#include "Console.h"
#include "EchoText.h"
#include "HostOutput.h"
#include "INotifyStatistics.h"
#include "PluginHost.h"
#include "Progress.h"
#include "ScenarioParser.h"
#include "ScenarioReader.h"
#include "ScenarioRunner.h"

using namespace NotifyHost;
using Internal::HostOutput;

namespace {

enum ExitCode { Success = 0, Failure = 1, BadScenario = 2, PluginFailure = 3 };

// More would bury the first, which are the ones to fix.
constexpr int MaxErrorsShown = ScenarioParser::MaxErrorsShown;

const char kExitStatuses[] =
    "Exit status:\n"
    "  0  the scenario ran\n"
    "  1  the scenario cannot be read, a plugins folder is missing, or no plugin\n"
    "     hands out the service\n"
    "  2  the scenario has a bad line: nothing ran\n"
    "  3  with --strict: a plugin file did not load, or a plugin's Init() failed\n"
    "     (the scenario still ran)\n";

QString helpEpilog()
{
    QString text = QStringLiteral(
        "\nScenario: one command per line; # starts a comment. A NAME in double quotes\n"
        "may hold spaces or #, and \"\" is the empty name. Numbers are 32-bit\n"
        "integers, decimal or 0x hex (-0x10 too).\n");
    const QStringList commands = ScenarioParser::commandSummary();
    for (const QString &command : commands)
        text += QLatin1String("  ") + command + QLatin1Char('\n');
    text += QStringLiteral(
        "Each command prints COMMAND -> RESULT. destroy drops every subscription (the\n"
        "registry goes with the service); the next command gets a new service.\n"
        "\nA scenario from a file or a pipe is checked whole before anything runs; a bad\n"
        "line is reported as FILE:LINE: message (at most %1, then \"... and N more\")\n"
        "and nothing runs. From a terminal each line runs as it is typed, and a bad\n"
        "one is reported and skipped. A run of more than a second shows its progress\n"
        "on standard error when that is a terminal.\n\n").arg(MaxErrorsShown);
    text += QLatin1String(kExitStatuses);
    text += QStringLiteral(
        "\nEnvironment:\n"
        "  QT_LOGGING_RULES  overrides --trace, --monitor and --json:\n"
        "                    \"notify.trace.debug=true\" shows the service's trace,\n"
        "                    \"notify.trace.debug=false\" hides it;\n"
        "                    \"notify.traffic.debug=true\" writes its traffic lines,\n"
        "                    \"notify.warning=false\" hides its warnings\n"
        "  NOTIFY_WATCHDOG_MS  the service's watchdog threshold, as --watchdog gives it\n");
    return text;
}

QString versionText()
{
    return QStringLiteral("notify-host %1, running on Qt %2 (built with Qt %3); plugins must be "
                          "built with Qt %4 too")
        .arg(QStringLiteral(NOTIFY_HOST_VERSION), QString::fromLatin1(qVersion()),
             QStringLiteral(QT_VERSION_STR), QString::number(QT_VERSION_MAJOR));
}

// Where the scenario comes from, opened.
struct Scenario
{
    QString name;
    QFile file;
    bool interactive = false;
};

bool openScenario(const QString &argument, Scenario *scenario)
{
    bool opened = false;
    if (argument == QLatin1String("-")) {
        scenario->name = QStringLiteral("<stdin>");
        // Unbuffered at a terminal, so that a typed line is read at once.
        scenario->interactive = Console::isTerminal(stdin);
        const QIODevice::OpenMode mode = scenario->interactive
            ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly;
        opened = scenario->file.open(fileno(stdin), mode);
    } else {
        scenario->name = argument.isEmpty() ? QStringLiteral("example.scenario") : argument;
        scenario->file.setFileName(argument.isEmpty() ? QStringLiteral(":/example.scenario")
                                                      : argument);
        opened = scenario->file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        Console::err(QStringLiteral("notify-host: cannot read %1: %2")
                         .arg(EchoText::escaped(scenario->name), scenario->file.errorString()));
    }
    return opened;
}

// A read that fails half-way must not pass for the end of the scenario.
bool readFailed(const Scenario &scenario, const QFileDevice *spool)
{
    const QFileDevice &failed = spool && spool->error() != QFileDevice::NoError ? *spool
                                                                              : scenario.file;
    if (failed.error() == QFileDevice::NoError)
        return false;
    Console::err(QStringLiteral("notify-host: cannot read %1: %2")
                     .arg(EchoText::escaped(scenario.name), failed.errorString()));
    return true;
}

void printErrors(const ScenarioParser &parser)
{
    const QStringList report = parser.errorReport();
    for (const QString &line : report)
        Console::err(line);
}

// What --stats and --watchdog ask of each service as it is obtained.
struct Metering
{
    bool statistics = false;
    int watchdogMs = 0;

    void apply(QObject *service) const
    {
        auto *meter = qobject_cast<INotifyStatistics *>(service);
        if (!meter)
            return;
        if (statistics)
            meter->SetStatisticsEnabled(true);
        if (watchdogMs > 0)
            meter->SetWatchdogThreshold(watchdogMs);
    }
};

class Host
{
public:
    Host(const QStringList &pluginDirs, bool strict, const Metering &metering)
        : m_pluginDirs(pluginDirs)
        , m_strict(strict)
        , m_metering(metering)
        , m_host([](const QString &problem) {
            Console::err(QLatin1String("notify-host: ") + problem);
        })
        , m_runner(m_host, &HostOutput::commandRan)
    {
        m_host.setServiceReady([this](QObject *service) { m_metering.apply(service); });
        m_runner.setStatisticsOutput(&HostOutput::statisticsRow);
    }

    // With --stats, the table once the scenario has run, as stats prints it.
    void scenarioEnded()
    {
        if (!m_metering.statistics)
            return;
        ScenarioCommand stats;
        stats.kind = ScenarioCommand::Stats;
        stats.text = QStringLiteral("stats");
        m_runner.run(stats);
    }

    bool load() { return m_host.load(m_pluginDirs); }
    ScenarioRunner &runner() { return m_runner; }
    int exitCode() const { return m_strict && m_host.failureCount() > 0 ? PluginFailure : Success; }

private:
    QStringList m_pluginDirs;
    bool m_strict;
    Metering m_metering;
    PluginHost m_host;
    ScenarioRunner m_runner;
};

// Checks the whole scenario in one pass, then runs it in a second one, so
// that memory stays the same whatever its size. What cannot be read twice
// (a pipe) is kept in a temporary file during the first.
int runChecked(Scenario &scenario, Host &host)
{
    Progress progress(Console::isTerminal(stderr));
    std::unique_ptr<QTemporaryFile> spool;
    if (scenario.file.isSequential()) {
        spool.reset(new QTemporaryFile);
        if (!spool->open()) {
            Console::err(QStringLiteral("notify-host: cannot keep standard input: %1")
                             .arg(spool->errorString()));
            return Failure;
        }
    }
    ScenarioParser checker(scenario.name, MaxErrorsShown);
    int lineCount = 0;
    {
        ScenarioReader reader(&scenario.file, spool.get());
        ScenarioCommand command;
        while (reader.next()) {
            checker.parseLine(reader, &command);
            progress.step(QStringLiteral("checking"), reader.lineNumber());
        }
        lineCount = reader.lineNumber();
    }
    progress.end();
    if (readFailed(scenario, spool.get()))
        return Failure;
    if (checker.errorCount() > 0) {
        printErrors(checker);
        return BadScenario;
    }

    QIODevice &source = spool ? static_cast<QIODevice &>(*spool) : scenario.file;
    if (!source.seek(0) || !host.load())
        return Failure;
    ScenarioParser parser(scenario.name, MaxErrorsShown);
    ScenarioReader reader(&source);
    ScenarioCommand command;
    while (reader.next()) {
        const ScenarioParser::LineKind kind = parser.parseLine(reader, &command);
        if (kind == ScenarioParser::Bad) {
            // The file changed after it was checked.
            printErrors(parser);
            return BadScenario;
        }
        if (kind == ScenarioParser::Command)
            host.runner().run(command);
        progress.step(QStringLiteral("running"), reader.lineNumber(), lineCount);
    }
    host.scenarioEnded();
    return host.exitCode();
}

// A person at a terminal: each line runs as it is typed, and a bad one is
// reported and skipped.
int runInteractive(Scenario &scenario, Host &host)
{
    if (!host.load())
        return Failure;
    ScenarioReader reader(&scenario.file, nullptr, ScenarioReader::ByteByByte);
    while (reader.next()) {
        ScenarioParser parser(scenario.name);
        ScenarioCommand command;
        if (parser.parseLine(reader, &command) == ScenarioParser::Command)
            host.runner().run(command);
        printErrors(parser);
    }
    host.scenarioEnded();
    return host.exitCode();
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
    const QCommandLineOption helpOption = options.addHelpOption();
    const QCommandLineOption versionOption = options.addVersionOption();
    const QString defaultDir = PluginHost::defaultPluginDir();
    const QCommandLineOption pluginsOption(
        QStringLiteral("plugins"),
        QStringLiteral("Load the plugins in <dir>; repeat it for more folders (default: %1).")
            .arg(QDir::toNativeSeparators(defaultDir)),
        QStringLiteral("dir"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the service's trace to standard error."));
    const QCommandLineOption strictOption(
        QStringLiteral("strict"),
        QStringLiteral("Exit with status 3 when a plugin file did not load or a plugin's Init() "
                       "failed."));
    const QCommandLineOption monitorOption(
        QStringLiteral("monitor"),
        QStringLiteral("Print the service's traffic (one line per operation and delivery) on "
                       "standard output, in order with the scenario's own lines."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Print the traffic, each command with its result and the plugins' output "
                       "as one JSON object per line instead."));
    const QCommandLineOption statsOption(
        QStringLiteral("stats"),
        QStringLiteral("Count what each plugin's OnNotify costs and print the table when the "
                       "scenario ends (as the stats command prints it)."));
    const QCommandLineOption watchdogOption(
        QStringLiteral("watchdog"),
        QStringLiteral("Warn on standard error, while it runs, of an OnNotify that has run "
                       "longer than <ms> milliseconds (1 to 600000), and again when it returns."),
        QStringLiteral("ms"));
    options.addOption(pluginsOption);
    options.addOption(traceOption);
    options.addOption(strictOption);
    options.addOption(monitorOption);
    options.addOption(jsonOption);
    options.addOption(statsOption);
    options.addOption(watchdogOption);
    options.addPositionalArgument(QStringLiteral("scenario"),
                                  QStringLiteral("The scenario to run, - for standard input "
                                                 "(default: the example scenario)."),
                                  QStringLiteral("[scenario]"));
    if (!options.parse(QCoreApplication::arguments())) {
        Console::err(QLatin1String("notify-host: ") + EchoText::escaped(options.errorText()));
        return Failure;
    }
    // Qt's own options too: QCommandLineParser prints that text itself.
    if (options.isSet(QStringLiteral("help-all")))
        options.process(app);
    if (options.isSet(helpOption)) {
        std::fputs(qPrintable(options.helpText() + helpEpilog()), stdout);
        return Success;
    }
    if (options.isSet(versionOption)) {
        Console::out(versionText());
        return Success;
    }
    const QStringList arguments = options.positionalArguments();
    if (arguments.size() > 1) {
        Console::err(QStringLiteral("notify-host: one scenario at most"));
        return Failure;
    }

    Metering metering;
    metering.statistics = options.isSet(statsOption);
    if (options.isSet(watchdogOption)) {
        bool ok = false;
        const QString value = options.value(watchdogOption);
        metering.watchdogMs = value.toInt(&ok);
        if (!ok || metering.watchdogMs < 1 || metering.watchdogMs > 600000
            || value.startsWith(QLatin1Char('+')) || value.trimmed() != value) {
            Console::err(QStringLiteral("notify-host: --watchdog takes milliseconds from 1 to "
                                        "600000, not '%1'")
                             .arg(EchoText::token(value)));
            return Failure;
        }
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
    if (!openScenario(arguments.value(0), &scenario))
        return Failure;
    const QStringList pluginDirs = options.isSet(pluginsOption) ? options.values(pluginsOption)
                                                                : QStringList{defaultDir};
    Host host(pluginDirs, options.isSet(strictOption), metering);
    return scenario.interactive ? runInteractive(scenario, host) : runChecked(scenario, host);
}
