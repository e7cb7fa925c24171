#include "AgentAttach.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

#include "AgentCommand.h"
#include "AgentConnection.h"
#include "AgentEndpoint.h"
#include "Console.h"
#include "JsonLine.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"
#include "TextEscape.h"
#include "TimelineTrace.h"
#include "TrafficJson.h"
#include "TrafficLine.h"

namespace NotifyHost {
namespace Internal {

namespace {

QString field(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

int listAgents()
{
    const QList<AgentConnection::Agent> agents = AgentConnection::running();
    if (agents.isEmpty()) {
        Console::err(QStringLiteral("notify-host: no agent is running (none answers in %1)")
                         .arg(TextEscape::echoed(AgentEndpoint::folder())));
        return 1;
    }
    for (const AgentConnection::Agent &agent : agents) {
        Console::out(QStringLiteral("%1 %2 %3")
                         .arg(agent.pid)
                         .arg(TrafficLine::quote(agent.application),
                              agent.service.isEmpty() ? QStringLiteral("(no service)")
                                                      : TextEscape::echoed(agent.service)));
    }
    return 0;
}

// The agent's answer to --stats and --watchdog.
QString diagnosticsText(const QJsonObject &object)
{
    if (object.contains(QLatin1String("error")))
        return QStringLiteral("# diagnostics not switched on: %1")
            .arg(TextEscape::echoed(field(object, "error")));
    const int watchdogMs = object.value(QLatin1String("watchdog_ms")).toInt();
    const QString watchdog = watchdogMs == 0 ? QStringLiteral("off")
        : object.value(QLatin1String("watchdog_logged")).toBool()
            ? QStringLiteral("%1 ms (the host's own, in its log too)").arg(watchdogMs)
            : QStringLiteral("%1 ms (told here, not in the host's log)").arg(watchdogMs);
    return QStringLiteral("# diagnostics: statistics %1, watchdog %2; cost: %3")
        .arg(object.value(QLatin1String("statistics")).toBool() ? QStringLiteral("on")
                                                                  : QStringLiteral("off"),
             watchdog, TextEscape::echoed(field(object, "cost")));
}

// A line of the agent's other than traffic, as a comment beside the traffic
// lines, so that those stay readable by the traffic line's parser.
QString statusText(const QJsonObject &object)
{
    const QString type = field(object, "type");
    if (type == QLatin1String("service")) {
        return field(object, "state") == QLatin1String("destroyed")
            ? QStringLiteral("# the service was destroyed")
            : QStringLiteral("# attached to a new service: %1")
                  .arg(TextEscape::echoed(field(object, "service")));
    }
    if (type == QLatin1String("dropped")) {
        return QStringLiteral("# %1 events lost: this end did not read fast enough")
            .arg(qint64(object.value(QLatin1String("count")).toDouble()));
    }
    if (type == QLatin1String("watchdog")) {
        return QStringLiteral("# watchdog: %1's OnNotify (%2 of event %3) has run for %4 ms")
            .arg(TrafficLine::quote(field(object, "plugin")), field(object, "delivery"))
            .arg(object.value(QLatin1String("event")).toInt())
            .arg(qint64(object.value(QLatin1String("elapsed_ms")).toDouble()));
    }
    if (type == QLatin1String("bye"))
        return QStringLiteral("# the agent stopped");
    if (type == QLatin1String("diagnostics"))
        return diagnosticsText(object);
    return QString();
}

void printText(const QByteArray &line, const QJsonObject &object)
{
    if (field(object, "type") != QLatin1String("traffic")) {
        const QString status = statusText(object);
        if (!status.isEmpty())
            Console::out(status);
        return;
    }
    NotifyTrafficEvent event;
    QString error;
    if (!TrafficJson::parse(line, &event, nullptr, &error)) {
        Console::err(QLatin1String("notify-host: unreadable traffic from the agent (") + error
                     + QLatin1Char(')'));
        return;
    }
    Console::out(TrafficLine::format(event));
}

// What the agent answered to a command, as the host itself prints a
// command's result, or why it did not run.
QString answerText(const ScenarioCommand &command, const QJsonObject &answer)
{
    if (field(answer, "type") == QLatin1String("refused"))
        return QStringLiteral("# %1 did not run: %2").arg(command.text, field(answer, "reason"));
    return ScenarioRunner::resultLine(command, AgentCommand::resultText(answer));
}

// --timeline: the traffic kept for the picture, and what the agent lost.
void keep(TimelineTrace *timeline, const QByteArray &line, const QJsonObject &object)
{
    const QString type = field(object, "type");
    if (type == QLatin1String("dropped")) {
        timeline->addLost(qint64(object.value(QLatin1String("count")).toDouble()));
        return;
    }
    NotifyTrafficEvent event;
    if (type == QLatin1String("traffic") && TrafficJson::parse(line, &event))
        timeline->add(event);
}

int watch(qint64 pid, AgentAttach::Format format, const QList<ScenarioCommand> &commands,
          const AgentAttach::Diagnostics &diagnostics, TimelineTrace *timeline)
{
    AgentConnection connection;
    bool attached = false;
    bool bye = false;
    int status = 0;
    int answered = 0;
    QObject::connect(&connection, &AgentConnection::opened,
                     [&](const QByteArray &line, const QJsonObject &hello) {
        attached = true;
        if (diagnostics.isAsked()) {
            connection.send(JsonLine()
                                .add("type", QStringLiteral("diagnostics"))
                                .add("statistics", diagnostics.statistics)
                                .add("watchdog_ms", diagnostics.watchdogMs)
                                .text()
                                .toUtf8());
        }
        if (timeline && !field(hello, "application").isEmpty())
            timeline->setApplication(field(hello, "application"));
        // An answer's id is the command's place in the list.
        for (int i = 0; i < commands.size(); ++i)
            connection.send(AgentCommand::request(commands.at(i), i));
        if (format == AgentAttach::Json) {
            Console::outUtf8(QString::fromUtf8(line));
            return;
        }
        const QString service = field(hello, "service");
        Console::out(QStringLiteral("# attached to %1 %2, service %3")
                         .arg(pid)
                         .arg(TrafficLine::quote(field(hello, "application")),
                              service.isEmpty() ? QStringLiteral("(none yet)")
                                                : TextEscape::echoed(service)));
    });
    QObject::connect(&connection, &AgentConnection::received,
                     [&](const QByteArray &line, const QJsonObject &object) {
        if (timeline)
            keep(timeline, line, object);
        if (format == AgentAttach::Json)
            Console::outUtf8(QString::fromUtf8(line));
        else
            printText(line, object);
        const QString type = field(object, "type");
        if (type == QLatin1String("bye"))
            bye = true;
        if (type != QLatin1String("result") && type != QLatin1String("refused"))
            return;
        const int index = object.value(QLatin1String("id")).toInt(-1);
        if (index < 0 || index >= commands.size())
            return;
        // Refused, or answered that there is no service to run it on.
        if (type == QLatin1String("refused") || object.contains(QLatin1String("error")))
            status = 1;
        if (format == AgentAttach::Text)
            Console::out(answerText(commands.at(index), object));
        if (++answered == commands.size()) {
            connection.close();
            QCoreApplication::exit(status);
        }
    });
    QObject::connect(&connection, &AgentConnection::closed, [&](const QString &reason) {
        if (attached && !bye) {
            if (format == AgentAttach::Text)
                Console::out(QLatin1String("# ") + AgentAttach::noByeText());
            else
                Console::err(QLatin1String("notify-host: ") + AgentAttach::noByeText());
            status = AgentAttach::NoByeStatus;
        }
        if (attached) {
            if (format == AgentAttach::Text)
                Console::out(QLatin1String("# detached: ") + reason);
        } else {
            Console::err(QStringLiteral("notify-host: cannot attach to %1: %2").arg(pid).arg(reason));
        }
        if (!attached || answered < commands.size())
            status = 1;
        QCoreApplication::exit(status);
    });
    // From inside the loop: a connection refused at once ends it at once.
    QTimer::singleShot(0, &connection, [&connection, pid] { connection.open(pid); });
    QCoreApplication::exec();
    return status;
}

} // namespace

int AgentAttach::run(const QString &target, Format format, const QStringList &commandLines,
                     const Diagnostics &diagnostics, TimelineTrace *timeline)
{
    if (target.isEmpty())
        return listAgents();
    QList<ScenarioCommand> commands;
    for (const QString &line : commandLines) {
        ScenarioCommand command;
        QString error;
        if (ScenarioParser::parseLine(line, &command, &error) != ScenarioParser::Command) {
            Console::err(QStringLiteral("notify-host: --command %1: %2")
                             .arg(TextEscape::echoed(line), error.isEmpty() ? QStringLiteral("no command") : error));
            return 1;
        }
        if (AgentCommand::request(command, 0).isEmpty()) {
            Console::err(QLatin1String("notify-host: ") + AgentCommand::notRunText(command));
            return 1;
        }
        commands.append(command);
    }
    QString error;
    const qint64 pid = AgentConnection::resolve(target, &error);
    if (pid == 0) {
        Console::err(QStringLiteral("notify-host: cannot attach to %1: %2")
                         .arg(TextEscape::echoed(target), error));
        return 1;
    }
    return watch(pid, format, commands, diagnostics, timeline);
}

QString AgentAttach::noByeText()
{
    return QStringLiteral("the stream ended without the agent's bye: the host or its agent "
                          "stopped without saying so, and lines may be missing");
}

QString AgentAttach::helpText()
{
    return QStringLiteral(
        "\nAttaching: a host that loaded the agent (the NotifyAgent plugin, in its own\n"
        "folder; copy it into the host's plugins folder) can be watched from outside.\n"
        "notify-host --attach PID|NAME prints its traffic as it comes, as the lines of\n"
        "--monitor (what the agent says of itself as lines that start with #), or with\n"
        "--json as the agent sends it: a hello, then one object per line. It ends when\n"
        "the host or its agent does. --attach alone lists the agents it can reach:\n"
        "PID \"APPLICATION\" SERVICE-PLUGIN. With --attach the exit status is 0 once the\n"
        "attached host or its agent has ended, 1 when there was nothing to attach to,\n"
        "5 when the stream ended without the agent's bye (the host was killed, or this\n"
        "end did not read as it stopped: lines may be missing; it says so).\n"
        "--command LINE (repeatable) runs an operation (send, post, broadcast, push,\n"
        "subscribe, unsubscribe) in the attached host when its agent allows commands\n"
        "(NOTIFY_AGENT_CONTROL=1 in the host's environment), prints \"LINE -> RESULT\" or\n"
        "\"# LINE did not run: REASON\", and ends once each is answered: status 0 when\n"
        "all ran, 1 otherwise. --stats and --watchdog MS switch the host's delivery\n"
        "statistics and watchdog on for as long as this end stays attached, commands\n"
        "allowed or not; the watchdog so switched on tells this end (\"# watchdog: ...\")\n"
        "and never writes to the host's log. The agent's answer says what it costs.\n"
        "--timeline FILE beside --attach writes what it saw as a timeline once it ends.\n");
}

} // namespace Internal
} // namespace NotifyHost
