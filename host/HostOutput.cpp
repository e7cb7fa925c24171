#include "HostOutput.h"

#include <QAtomicInt>

#include "Console.h"
#include "JsonLine.h"
#include "RunRecord.h"
#include "ScenarioCommand.h"
#include "ScenarioRunner.h"
#include "StatisticsLine.h"
#include "TrafficJson.h"
#include "TrafficLine.h"

namespace NotifyHost {
namespace Internal {

namespace {

QAtomicInt s_mode(HostOutput::Text);

} // namespace

void HostOutput::setMode(Mode mode)
{
    s_mode.storeRelaxed(mode);
}

HostOutput::Mode HostOutput::mode()
{
    return Mode(s_mode.loadRelaxed());
}

void HostOutput::message(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (qstrcmp(context.category, "notify.traffic") == 0 && type == QtDebugMsg) {
        traffic(text);
        return;
    }
    const QString line = qFormatLogMessage(type, context, text);
    if (type != QtInfoMsg) {
        Console::err(line);
        return;
    }
    // Plugins tell their story through qInfo: it belongs on standard output
    // with the host's own lines.
    if (mode() == Json)
        Console::outUtf8(JsonLine().add("type", QStringLiteral("output")).add("text", line).text());
    else
        Console::out(line);
}

void HostOutput::commandRan(const ScenarioCommand &command, const QString &result)
{
    if (mode() != Json) {
        Console::out(ScenarioRunner::resultLine(command, result));
        return;
    }
    Console::outUtf8(RunRecord::commandLine(command, result));
}

void HostOutput::statisticsRow(const NotifyDeliveryStats &row,
                               const NotifyDeliveryPercentiles &percentiles)
{
    if (mode() == Json)
        Console::outUtf8(StatisticsLine::json(row, percentiles));
    else
        Console::out(StatisticsLine::text(row, percentiles));
}

// Read back through the one parser of the lines, as any tool of the host's
// would read them.
void HostOutput::traffic(const QString &line)
{
    NotifyTrafficEvent event;
    QString error;
    if (!TrafficLine::parse(line, &event, &error)) {
        Console::err(QLatin1String("notify-host: unreadable traffic line (") + error
                     + QLatin1String("): ") + TrafficLine::quote(line));
        return;
    }
    if (mode() == Json)
        Console::outUtf8(TrafficJson::format(event));
    else
        Console::out(line);
}

} // namespace Internal
} // namespace NotifyHost
