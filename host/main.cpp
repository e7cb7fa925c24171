#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

#include "AgentAttach.h"
#include "CheckedScenario.h"
#include "Console.h"
#include "HostOutput.h"
#include "INotifyStatistics.h"
#include "LiveInput.h"
#include "PluginHost.h"
#include "Progress.h"
#include "ReplayComparison.h"
#include "RunRecord.h"
#include "RunRecorder.h"
#include "ScenarioParser.h"
#include "ScenarioReader.h"
#include "ScenarioRunner.h"
#include "TextEscape.h"
#include "TimelineCapture.h"
#include "TimelineRecorder.h"
#include "TimelineTrace.h"

using namespace NotifyHost;
using namespace NotifyHost::Internal;

namespace {

enum ExitCode { Success = 0, Failure = 1, BadScenario = 2, PluginFailure = 3, ReplayDiffers = 4 };

// More would bury the first, which are the ones to fix.
constexpr int MaxErrorsShown = ScenarioParser::MaxErrorsShown;

const char kExitStatuses[] =
    "Exit status:\n"
    "  0  the scenario ran\n"
    "  1  the scenario cannot be read or is larger than --spool-limit, a plugins\n"
    "     folder is missing, or no plugin hands out the service\n"
    "  2  the scenario has a bad line: nothing ran\n"
    "  3  with --strict: a plugin file did not load, a plugin's Init() failed, or\n"
    "     a plugin threw out of a command (the scenario still ran)\n"
    "With --replay: 0 all agree, 4 some differ, 2 the recording has a bad line\n"
    "(named), 1 it cannot be read or the plugins cannot be loaded.\n";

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
        "\nWhich mode runs a scenario:\n"
        "- From a file or a pipe, it is checked whole before anything runs; a bad\n"
        "  line is reported as FILE:LINE: message (at most %1, then \"... and N more\")\n"
        "  and nothing runs. A pipe or a device is kept meanwhile in a temporary file\n"
        "  of at most --spool-limit bytes: one more ends the run with status 1. A line\n"
        "  too long to run is a bad line, and is not kept.\n"
        "- From a terminal, or with --stream (for a producer that never ends), each\n"
        "  line runs as it comes and a bad one is reported and skipped; nothing is\n"
        "  kept, and deliveries arrive while the next line is awaited.\n"
        "A run of more than a second shows its progress on standard error when that\n"
        "is a terminal.\n\n").arg(MaxErrorsShown);
    text += AgentAttach::helpText();
    text += QLatin1String(kExitStatuses);
    text += QStringLiteral(
        "\nEnvironment:\n"
        "  QT_LOGGING_RULES  overrides --trace, --monitor and --json:\n"
        "                    \"notify.trace.debug=true\" shows the service's trace,\n"
        "                    \"notify.trace.debug=false\" hides it;\n"
        "                    \"notify.traffic.debug=true\" prints its traffic lines,\n"
        "                    as --monitor does;\n"
        "                    \"notify.warning=false\" hides its warnings\n"
        "  NOTIFY_WATCHDOG_MS  the service's watchdog threshold, as --watchdog gives it\n"
        "  NOTIFY_LOOP_CHECK=1  the service warns (notify.loop) of a chain of\n"
        "                    notifications that goes round\n");
    return text;
}

QString versionText()
{
    // qVersion() is the Qt library loaded now, QT_VERSION_STR the one compiled against; the two
    // can differ, so both are shown.
    return QStringLiteral("notify-host %1, running on Qt %2 (built with Qt %3); plugins must be "
                          "built with Qt %4 too")
        .arg(QStringLiteral(NOTIFY_HOST_VERSION), QString::fromLatin1(qVersion()),
             QStringLiteral(QT_VERSION_STR), QString::number(QT_VERSION_MAJOR));
}

QString msgCannotRead(const QString &name, const QString &reason)
{
    return QStringLiteral("notify-host: cannot read %1: %2").arg(TextEscape::echoed(name), reason);
}

QString msgCannotWrite(const QString &name, const QString &reason)
{
    return QStringLiteral("notify-host: cannot write %1: %2").arg(TextEscape::echoed(name), reason);
}

// Where the scenario comes from, opened.
struct Scenario
{
    QString name;
    QFile file;
    bool standardInput = false;
    // Each line runs as it comes.
    bool live = false;
};

bool openScenario(const QString &argument, bool stream, Scenario *scenario)
{
    bool opened = false;
    scenario->live = stream;
    if (argument == QLatin1String("-")) {
        scenario->name = QStringLiteral("<stdin>");
        scenario->standardInput = true;
        scenario->live = stream || Console::isTerminal(stdin);
        opened = scenario->file.open(fileno(stdin), QIODevice::ReadOnly);
    } else {
        scenario->name = argument.isEmpty() ? QStringLiteral("example.scenario") : argument;
        scenario->file.setFileName(argument.isEmpty() ? QStringLiteral(":/example.scenario")
                                                      : argument);
        opened = scenario->file.open(QIODevice::ReadOnly);
    }
    if (!opened)
        Console::err(msgCannotRead(scenario->name, scenario->file.errorString()));
    return opened;
}

void printErrors(const QStringList &report)
{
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
        , m_runner(m_host, [this](const ScenarioCommand &command, const QString &result) {
            if (!m_recorder || !m_quiet)
                HostOutput::commandRan(command, result);
            if (m_recorder)
                m_recorder->commandRan(command, result);
        })
    {
        m_host.setServiceReady([this](QObject *service) {
            m_metering.apply(service);
            if (m_recorder)
                m_recorder->watch(service, pluginFiles());
            if (m_timeline)
                m_timeline->watch(service);
        });
        m_runner.setStatisticsOutput(&HostOutput::statisticsRow);
        m_runner.setThrown([this](const QString &problem) {
            Console::err(QLatin1String("notify-host: ") + problem);
            ++m_thrown;
        });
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
    // --record and --replay: the run is kept as well; quiet, it is not told.
    void keep(RunRecorder *recorder, bool quiet)
    {
        m_recorder = recorder;
        m_quiet = quiet;
    }
    // --timeline: the run's traffic kept for the picture as well.
    void keepTimeline(TimelineRecorder *timeline) { m_timeline = timeline; }
    int exitCode() const
    {
        return m_strict && m_host.failureCount() + m_thrown > 0 ? PluginFailure : Success;
    }

private:
    QStringList m_pluginDirs;
    bool m_strict;
    Metering m_metering;
    PluginHost m_host;
    ScenarioRunner m_runner;
    RunRecorder *m_recorder = nullptr;
    TimelineRecorder *m_timeline = nullptr;
    bool m_quiet = false;
    // Commands a plugin threw out of.
    int m_thrown = 0;

    QStringList pluginFiles() const
    {
        QStringList files;
        const QList<PluginHost::PluginInfo> plugins = m_host.plugins();
        for (const PluginHost::PluginInfo &plugin : plugins)
            files.append(QFileInfo(plugin.file).fileName());
        return files;
    }
};

// --replay: the recorded commands again, in order, against the plugins given;
// what differs is printed, then a summary.
int runReplay(const QString &path, Host &host)
{
    RunRecord recorded;
    QString error;
    switch (recorded.read(path, &error)) {
    case RunRecord::CannotRead:
        Console::err(QStringLiteral("notify-host: cannot read %1: %2")
                         .arg(TextEscape::echoed(path), error));
        return Failure;
    case RunRecord::BadLine:
        Console::err(TextEscape::echoed(path) + QLatin1Char(':') + error);
        return BadScenario;
    case RunRecord::Read:
        break;
    }
    RunRecorder now;
    host.keep(&now, true);
    if (!host.load())
        return Failure;
    for (const RunRecord::Command &command : recorded.commands())
        host.runner().run(command.command);
    // Nothing more to keep: the recorder goes before the host.
    host.keep(nullptr, true);
    const ReplayComparison comparison(recorded, now.record());
    if (HostOutput::mode() == HostOutput::Json) {
        for (const QString &line : comparison.jsonLines())
            Console::outUtf8(line);
        return comparison.agrees() ? Success : ReplayDiffers;
    }
    for (const QString &line : comparison.differences())
        Console::out(line);
    Console::out(comparison.summary());
    return comparison.agrees() ? Success : ReplayDiffers;
}

int runChecked(Scenario &scenario, Host &host, qint64 spoolLimit)
{
    Progress progress(Console::isTerminal(stderr));
    CheckedScenario checked(&scenario.file, scenario.name);
    checked.setSpoolLimit(spoolLimit);
    checked.setProgress([&progress](CheckedScenario::Pass pass, int line, int total) {
        progress.step(pass == CheckedScenario::Checking ? QStringLiteral("checking")
                                                        : QStringLiteral("running"),
                      line, total);
    });
    const CheckedScenario::Outcome checkedOutcome = checked.check();
    progress.end();
    switch (checkedOutcome) {
    case CheckedScenario::CannotSpool:
        Console::err(QStringLiteral("notify-host: cannot keep standard input: %1")
                         .arg(checked.errorString()));
        return Failure;
    case CheckedScenario::ReadFailed:
        Console::err(msgCannotRead(scenario.name, checked.errorString()));
        return Failure;
    case CheckedScenario::TooLarge:
        Console::err(QStringLiteral("notify-host: %1: %2 (--spool-limit)")
                         .arg(TextEscape::echoed(scenario.name), checked.errorString()));
        return Failure;
    case CheckedScenario::BadLines:
    case CheckedScenario::Changed:
        printErrors(checked.errorReport());
        return BadScenario;
    case CheckedScenario::Done:
        break;
    }
    if (!host.load())
        return Failure;
    if (checked.run([&host](const ScenarioCommand &command) { host.runner().run(command); })
        != CheckedScenario::Done) {
        // The file changed after it was checked.
        printErrors(checked.errorReport());
        return BadScenario;
    }
    host.scenarioEnded();
    return host.exitCode();
}

// A person at a terminal, or --stream for a producer that never ends: each
// line runs as it comes, and a bad one is reported and skipped. The event
// loop runs while the next line is awaited, so that queued deliveries arrive
// meanwhile, as in a real host.
int runLive(Scenario &scenario, Host &host)
{
    if (!host.load())
        return Failure;
    QEventLoop loop;
    LiveInput input(&scenario.file, scenario.standardInput, [&](const ScenarioReader &reader) {
        ScenarioParser parser(scenario.name);
        ScenarioCommand command;
        if (parser.parseLine(reader, &command) == ScenarioParser::Command)
            host.runner().run(command);
        printErrors(parser.errorReport());
    });
    // A producer faster than the deliveries waits for them.
    input.setBacklog([&host] { return host.runner().isBacklogged(); });
    QObject::connect(&input, &LiveInput::finished, &loop, &QEventLoop::quit);
    input.start();
    loop.exec();
    if (!input.errorString().isEmpty()) {
        Console::err(msgCannotRead(scenario.name, input.errorString()));
        return Failure;
    }
    host.scenarioEnded();
    return host.exitCode();
}

bool writeTimeline(const TimelineTrace &trace, const QString &path)
{
    QString error;
    if (trace.write(path, &error))
        return true;
    Console::err(msgCannotWrite(path, error));
    return false;
}

// --timeline FILE --from CAPTURE: a capture made before, as a timeline.
int convertCapture(const QString &capture, const QString &path, int bound)
{
    TimelineTrace trace(bound);
    TimelineCapture reader;
    QString error;
    if (!reader.read(capture, &trace, &error)) {
        Console::err(msgCannotRead(capture, error));
        return Failure;
    }
    if (reader.unreadableLines() > 0) {
        Console::err(QStringLiteral("notify-host: %1: %2 lines are no traffic and were passed over "
                                    "(the first is line %3)")
                         .arg(TextEscape::echoed(capture))
                         .arg(reader.unreadableLines())
                         .arg(reader.firstUnreadableLine()));
    }
    return writeTimeline(trace, path) ? Success : Failure;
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
        QStringLiteral("Exit with status 3 when a plugin file did not load, a plugin's Init() "
                       "failed or a plugin threw out of a command."));
    const QCommandLineOption monitorOption(
        QStringLiteral("monitor"),
        QStringLiteral("Print the service's traffic (one line per operation and delivery) on "
                       "standard output, in order with the scenario's own lines."));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Print the traffic, each command with its result and the plugins' output "
                       "as one JSON object per line instead."));
    const QCommandLineOption spoolLimitOption(
        QStringLiteral("spool-limit"),
        QStringLiteral("Keep at most <bytes> of a scenario from a pipe or a device while it is "
                       "checked; more ends the run with status 1 (default: %1).")
            .arg(CheckedScenario::DefaultSpoolLimit),
        QStringLiteral("bytes"), QString::number(CheckedScenario::DefaultSpoolLimit));
    const QCommandLineOption streamOption(
        QStringLiteral("stream"),
        QStringLiteral("Run each line as it comes, as from a terminal, instead of checking the "
                       "scenario whole first: for a producer that never ends."));
    const QCommandLineOption statsOption(
        QStringLiteral("stats"),
        QStringLiteral("Count what each plugin's OnNotify costs and print the table when the "
                       "scenario ends (as the stats command prints it). With --attach: switch "
                       "the attached host's statistics on while attached."));
    const QCommandLineOption watchdogOption(
        QStringLiteral("watchdog"),
        QStringLiteral("Warn on standard error, while it runs, of an OnNotify that has run "
                       "longer than <ms> milliseconds (1 to 600000), and again when it returns. "
                       "With --attach: switch the attached host's watchdog on while attached, "
                       "telling this end only."),
        QStringLiteral("ms"));
    options.addOption(pluginsOption);
    options.addOption(streamOption);
    options.addOption(spoolLimitOption);
    options.addOption(traceOption);
    options.addOption(strictOption);
    options.addOption(monitorOption);
    options.addOption(jsonOption);
    const QCommandLineOption attachOption(
        QStringLiteral("attach"),
        QStringLiteral("Print the traffic of the running host that the argument names (a process "
                       "id or an application name) instead of running a scenario; alone, list the "
                       "hosts that can be attached to."));
    options.addOption(attachOption);
    const QCommandLineOption commandOption(
        QStringLiteral("command"),
        QStringLiteral("With --attach: run <line>, an operation of the scenario language, in the "
                       "attached host when its agent allows commands; repeat it for more."),
        QStringLiteral("line"));
    options.addOption(commandOption);
    options.addOption(statsOption);
    options.addOption(watchdogOption);
    const QCommandLineOption recordOption(
        QStringLiteral("record"),
        QStringLiteral("Write the run to <file> as well: a header, each command with its result "
                       "and every delivery with its result, as JSON lines."),
        QStringLiteral("file"));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Run the commands recorded in <file> (by --record, or a whole "
                       "notify-monitor JSON export) against the plugins given and print what "
                       "differs: results, and each receiver's deliveries in order per queue."),
        QStringLiteral("file"));
    options.addOption(recordOption);
    options.addOption(replayOption);
    const QCommandLineOption timelineOption(
        QStringLiteral("timeline"),
        QStringLiteral("Write the traffic to <file> as a timeline in Chrome's Trace Event Format "
                       "(JSON) once the run, or the --attach, ends; with --from, convert a capture "
                       "instead of running anything."),
        QStringLiteral("file"));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("With --timeline: the capture to convert (a notify-monitor JSON export, what "
                       "--attach --json printed, a --record file, or --monitor's lines)."),
        QStringLiteral("capture"));
    const QCommandLineOption timelineLimitOption(
        QStringLiteral("timeline-limit"),
        QStringLiteral("Keep the latest <events> in the timeline; the file says how many it left "
                       "out (default: %1).").arg(TimelineTrace::DefaultBound),
        QStringLiteral("events"), QString::number(TimelineTrace::DefaultBound));
    options.addOption(timelineOption);
    options.addOption(fromOption);
    options.addOption(timelineLimitOption);
    options.addPositionalArgument(QStringLiteral("scenario"),
                                  QStringLiteral("The scenario to run, - for standard input "
                                                 "(default: the example scenario)."),
                                  QStringLiteral("[scenario]"));
    if (!options.parse(QCoreApplication::arguments())) {
        Console::err(QLatin1String("notify-host: ") + TextEscape::echoed(options.errorText()));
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
    bool spoolLimitOk = false;
    const qint64 spoolLimit = options.value(spoolLimitOption).toLongLong(&spoolLimitOk);
    if (!spoolLimitOk || spoolLimit < 0) {
        Console::err(QStringLiteral("notify-host: --spool-limit: '%1' is not a number of bytes")
                         .arg(TextEscape::echoedToken(options.value(spoolLimitOption))));
        return Failure;
    }
    const QStringList arguments = options.positionalArguments();
    if (arguments.size() > 1) {
        Console::err(QStringLiteral("notify-host: one scenario at most"));
        return Failure;
    }
    const bool replay = options.isSet(replayOption);
    if (replay && (options.isSet(recordOption) || !arguments.isEmpty())) {
        Console::err(QStringLiteral("notify-host: --replay takes neither a scenario nor --record"));
        return Failure;
    }

    const bool timeline = options.isSet(timelineOption);
    const QString timelinePath = options.value(timelineOption);
    bool timelineLimitOk = false;
    const int timelineLimit = options.value(timelineLimitOption).toInt(&timelineLimitOk);
    if (!timelineLimitOk || timelineLimit < 1) {
        Console::err(QStringLiteral("notify-host: --timeline-limit: '%1' is not a number of events")
                         .arg(TextEscape::echoedToken(options.value(timelineLimitOption))));
        return Failure;
    }
    if (options.isSet(fromOption)) {
        if (!timeline || replay || options.isSet(attachOption) || !arguments.isEmpty()) {
            Console::err(QStringLiteral("notify-host: --from goes with --timeline alone"));
            return Failure;
        }
        return convertCapture(options.value(fromOption), timelinePath, timelineLimit);
    }
    if (timeline && replay) {
        Console::err(QStringLiteral("notify-host: --replay takes no --timeline"));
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
                             .arg(TextEscape::echoedToken(value)));
            return Failure;
        }
    }

    if (options.isSet(attachOption)) {
        AgentAttach::Diagnostics diagnostics;
        diagnostics.statistics = metering.statistics;
        diagnostics.watchdogMs = metering.watchdogMs;
        TimelineTrace trace(timelineLimit);
        const int attachStatus =
                AgentAttach::run(arguments.value(0),
                                 options.isSet(jsonOption) ? AgentAttach::Json : AgentAttach::Text,
                                 options.values(commandOption), diagnostics,
                                 timeline ? &trace : nullptr);
        // Nothing attached, nothing to draw.
        if (!timeline || arguments.value(0).isEmpty())
            return attachStatus;
        return writeTimeline(trace, timelinePath) ? attachStatus : Failure;
    }

    // QT_LOGGING_RULES still overrides these.
    QStringList rules;
    if (!options.isSet(traceOption))
        rules.append(QStringLiteral("notify.trace.debug=false"));
    if (options.isSet(jsonOption))
        HostOutput::setMode(HostOutput::Json);
    if (options.isSet(jsonOption) || options.isSet(monitorOption))
        rules.append(QStringLiteral("notify.traffic.debug=true"));
    // A replay prints only what differs: the plugins' story would bury it.
    if (replay)
        rules.append(QStringLiteral("default.info=false"));
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));

    const QStringList pluginDirs = options.isSet(pluginsOption) ? options.values(pluginsOption)
                                                                : QStringList{defaultDir};
    if (replay) {
        Host host(pluginDirs, options.isSet(strictOption), metering);
        return runReplay(options.value(replayOption), host);
    }
    Scenario scenario;
    if (!openScenario(arguments.value(0), options.isSet(streamOption), &scenario))
        return Failure;
    // Outlive the host, which tells them of the services until they go.
    RunRecorder recorder;
    TimelineRecorder timelineRecorder(timelineLimit);
    Host host(pluginDirs, options.isSet(strictOption), metering);
    if (timeline)
        host.keepTimeline(&timelineRecorder);
    if (options.isSet(recordOption)) {
        QString error;
        if (!recorder.open(options.value(recordOption), &error)) {
            Console::err(msgCannotWrite(options.value(recordOption), error));
            return Failure;
        }
        host.keep(&recorder, false);
    }
    const int status = scenario.live ? runLive(scenario, host)
                                     : runChecked(scenario, host, spoolLimit);
    QString error;
    if (!recorder.finish(&error)) {
        Console::err(msgCannotWrite(options.value(recordOption), error));
        return Failure;
    }
    if (timeline && !writeTimeline(timelineRecorder.trace(), timelinePath))
        return Failure;
    return status;
}
