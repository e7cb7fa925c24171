#include "TrafficExport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QStringList>

#include "BoundedLine.h"
#include "JsonLine.h"
#include "TrafficJson.h"
#include "TrafficModel.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {
namespace TrafficExport {

namespace {

const char kCommandResult[] = "command_result";

QString csvField(const QString &text)
{
    const bool plain = !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
    if (plain)
        return text;
    QString quoted = text;
    // An embedded quote is doubled before the outer pair goes on, or the outer quotes would be
    // doubled too: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A spreadsheet takes a cell that begins with one of these for a formula
// (=HYPERLINK(...), @SUM(...)), and names, reasons and commands come from
// plugins: such a text cell is kept text by a leading apostrophe.
QString textCell(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (text.isEmpty() || !formulaStarts.contains(text.at(0)))
        return text;
    return QLatin1Char('\'') + text;
}

// An integer as QString::number writes it.
bool isInteger(const QString &text)
{
    const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The numbers (event, parameters, result, time queued) stay numbers; the
// result of a command may be text (the names of "plugins"). The time queued
// is the event's own count of microseconds, not the table's text.
QString csvCell(const TrafficRow &row, int column)
{
    if (column == TrafficModel::Queued)
        return row.isCommand() || row.event.queuedUs < 0 ? QString() : QString::number(row.event.queuedUs);
    const QString text = TrafficModel::cellText(row, column);
    switch (column) {
    case TrafficModel::Event:
    case TrafficModel::Param1:
    case TrafficModel::Param2:
        return text;
    case TrafficModel::Result:
        return isInteger(text) ? text : textCell(text);
    default:
        return textCell(text);
    }
}


// The values a command takes, as the traffic event's fields are named.
QString commandLine(const TrafficRow &row)
{
    JsonLine json;
    json.add("type", QStringLiteral("command")).add("command", row.source).add("result", row.commandResult);
    if (!row.event.pluginName.isNull())
        json.add("plugin", row.event.pluginName);
    if (row.hasEvent())
        json.add("event", row.event.eventId);
    if (row.hasParams())
        json.add("p1", row.event.param1).add("p2", row.event.param2);
    json.add("time", row.event.timeMs);
    return json.text();
}

// A typed operation: its event as the traffic writes it, and the command's
// result after it.
QString typedLine(const TrafficRow &row)
{
    QString line = TrafficJson::format(row.event, row.source);
    line.chop(1);
    // The one key's object, opened into the event's.
    return line + QLatin1Char(',') + JsonLine().add(kCommandResult, row.commandResult).text().mid(1);
}

bool isCommandObject(const QJsonObject &object)
{
    // Before, a command was told by its kind.
    return object.value(QLatin1String("type")) == QJsonValue(QStringLiteral("command"))
        || object.value(QLatin1String("kind")) == QJsonValue(QStringLiteral("command"));
}

bool readCommand(const QJsonObject &object, TrafficRow *row, QString *error)
{
    const QJsonValue command = object.value(QLatin1String("command"));
    const QJsonValue result = object.value(QLatin1String("result"));
    if (!command.isString() || !result.isString()) {
        *error = QStringLiteral("a command without its text or result");
        return false;
    }
    // The rest as a traffic event has it, the event's own reader checking it.
    QJsonObject values = object;
    values.insert(QStringLiteral("type"), QStringLiteral("traffic"));
    values.insert(QStringLiteral("kind"), QStringLiteral("send"));
    values.insert(QStringLiteral("outcome"), QStringLiteral("done"));
    values.remove(QStringLiteral("result"));
    values.remove(QStringLiteral("source"));
    NotifyTrafficEvent event;
    if (!TrafficJson::parse(values, &event, nullptr, error))
        return false;
    const bool hasEvent = object.contains(QLatin1String("event")) || object.contains(QLatin1String("eventId"));
    const bool hasParams = object.contains(QLatin1String("p1")) || object.contains(QLatin1String("param1"));
    *row = TrafficRow::fromCommand(command.toString(), result.toString(), event.pluginName,
                                   hasParams ? 3 : hasEvent ? 1 : 0, event.eventId,
                                   event.param1, event.param2, event.timeMs);
    return true;
}

} // namespace

QByteArray csvRecord(const QStringList &fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString &field : fields)
        out.append(csvField(field));
    return out.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QByteArray csvHeader()
{
    QStringList titles;
    for (int column = 0; column < TrafficModel::CsvColumnCount; ++column)
        titles.append(TrafficModel::columnTitle(column));
    return csvRecord(titles);
}

QByteArray csvLine(const TrafficRow &row)
{
    QStringList fields;
    fields.append(row.isoTimeText());
    for (int column = TrafficModel::Time + 1; column < TrafficModel::CsvColumnCount; ++column)
        fields.append(csvCell(row, column));
    return csvRecord(fields);
}

QByteArray jsonHeader(qint64 droppedRows)
{
    return JsonLine()
               .add("type", QStringLiteral("export"))
               .add("format", 1)
               .add("dropped", droppedRows)
               .text()
               .toUtf8()
        + '\n';
}

bool isHeader(const QByteArray &line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    return object.value(QLatin1String("type")) == QJsonValue(QStringLiteral("export"));
}

QByteArray jsonLine(const TrafficRow &row)
{
    const QString line = row.isCommand() ? commandLine(row)
        : row.isTyped()                  ? typedLine(row)
                                         : TrafficJson::format(row.event, row.source);
    return line.toUtf8() + '\n';
}

bool readJsonLine(const QByteArray &line, TrafficRow *row, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (!document.isObject()) {
        *error = parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                              : parseError.errorString();
        return false;
    }
    const QJsonObject object = document.object();
    if (isCommandObject(object))
        return readCommand(object, row, error);
    NotifyTrafficEvent event;
    QString source;
    if (!TrafficJson::parse(object, &event, &source, error))
        return false;
    *row = TrafficRow::fromEvent(event, source);
    const QJsonValue commandResult = object.value(QLatin1String(kCommandResult));
    if (commandResult.isString()) {
        row->origin = TrafficRow::Typed;
        row->commandResult = commandResult.toString();
    }
    return true;
}

bool read(const QString &path, int maxRows, TrafficBatch *rows, QString *error)
{
    // A device or a pipe could feed it for ever.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    TrafficBatch batch;
    for (int number = 1; !file.atEnd(); ++number) {
        const QByteArray line = BoundedLine::read(file, MaxLineBytes + 2);
        if (line.size() > MaxLineBytes && !line.endsWith('\n')) {
            *error = QStringLiteral("line %1: longer than %2 bytes").arg(number).arg(MaxLineBytes);
            return false;
        }
        if (line.trimmed().isEmpty() || (number == 1 && isHeader(line)))
            continue;
        TrafficRow row;
        QString lineError;
        if (!readJsonLine(line, &row, &lineError)) {
            *error = QStringLiteral("line %1: %2").arg(number).arg(lineError);
            return false;
        }
        batch.push_back(std::move(row));
        if (batch.size() > size_t(qMax(1, maxRows)))
            batch.pop_front();
    }
    rows->swap(batch);
    return true;
}

bool write(const TrafficModel &model, Format format, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (format == Csv)
        file.write(csvHeader());
    else
        file.write(jsonHeader(model.droppedRows() + model.keptRows() - model.rowCount()));
    for (int i = 0; i < model.rowCount(); ++i)
        file.write(format == Csv ? csvLine(model.row(i)) : jsonLine(model.row(i)));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace TrafficExport
} // namespace Internal
} // namespace NotifyMonitor
