#include "RunRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "BoundedLine.h"
#include "JsonLine.h"
#include "ScenarioParser.h"
#include "TrafficJson.h"
#include "TrafficKind.h"

namespace NotifyHost {
namespace Internal {

namespace {

QString lineError(int number, const QString &message)
{
    return QStringLiteral("%1: %2").arg(number).arg(message);
}

RunRecord::ReadResult bad(QString *error, int number, const QString &message)
{
    *error = lineError(number, message);
    return RunRecord::BadLine;
}

bool fail(QString *error, int number, const QString &message)
{
    *error = lineError(number, message);
    return false;
}

QString typeOf(const QJsonObject &object)
{
    return object.value(QLatin1String("type")).toString();
}

} // namespace

QString RunRecord::headerLine(const QStringList &pluginFiles)
{
    QJsonObject header;
    header.insert(QStringLiteral("type"), QStringLiteral("recording"));
    header.insert(QStringLiteral("format"), FormatVersion);
    header.insert(QStringLiteral("qt"), QString::fromLatin1(qVersion()));
    header.insert(QStringLiteral("plugins"), QJsonArray::fromStringList(pluginFiles));
    return QString::fromUtf8(QJsonDocument(header).toJson(QJsonDocument::Compact));
}

QString RunRecord::commandLine(const ScenarioCommand &command, const QString &result)
{
    return JsonLine()
        .add("type", QStringLiteral("command"))
        .add("line", command.line)
        .add("command", command.text)
        .add("result", result)
        .text();
}

QString RunRecord::endLine(int commands, int deliveries)
{
    return JsonLine()
        .add("type", QStringLiteral("end"))
        .add("commands", commands)
        .add("deliveries", deliveries)
        .text();
}

bool RunRecord::isDelivery(const NotifyTrafficEvent &event)
{
    const TrafficKind *kind = TrafficKind::find(event.kind);
    return kind && kind->isDelivery;
}

bool RunRecord::addCommand(const ScenarioCommand &command, const QString &result)
{
    if (m_commands.size() + m_deliveries.size() >= MaxEntries) {
        ++m_overflow;
        return false;
    }
    m_commands.append(Command{command, result});
    return true;
}

bool RunRecord::addDelivery(const NotifyTrafficEvent &event)
{
    if (m_commands.size() + m_deliveries.size() >= MaxEntries) {
        ++m_overflow;
        return false;
    }
    m_deliveries.append(event);
    return true;
}

RunRecord::ReadResult RunRecord::read(const QString &path, QString *error)
{
    // A device or a pipe could feed it for ever.
    if (!QFileInfo(path).isFile()) {
        *error = QFileInfo::exists(path) ? QStringLiteral("not a regular file")
                                         : QStringLiteral("no such file");
        return CannotRead;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return CannotRead;
    }
    RunRecord read;
    bool headed = false;
    bool ended = false;
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QByteArray line = BoundedLine::read(file, MaxLineBytes + 2);
        if (line.size() > MaxLineBytes && !line.endsWith('\n'))
            return bad(error, number, QStringLiteral("longer than %1 bytes").arg(MaxLineBytes));
        if (!line.endsWith('\n'))
            return bad(error, number, QStringLiteral("cut off: the line has no end"));
        if (line.trimmed().isEmpty())
            continue;
        if (ended)
            return bad(error, number, QStringLiteral("more after the end line"));
        if (!headed) {
            QString headerError;
            if (!read.readHeader(line, &headerError))
                return bad(error, number, headerError);
            headed = true;
            continue;
        }
        if (!read.readLine(line, number, &ended, error))
            return BadLine;
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return CannotRead;
    }
    if (!headed)
        return bad(error, qMax(number, 1), QStringLiteral("no header: the file is empty"));
    if (read.m_needsEnd && !ended)
        return bad(error, number, QStringLiteral("cut off: no end line after it"));
    if (ended && !read.holdsWhatTheEndCounts(error))
        return BadLine;
    *this = read;
    return Read;
}

// notify-host --record's header, or the line notify-monitor's export begins
// with, which tells how many rows it dropped.
bool RunRecord::readHeader(const QByteArray &line, QString *error)
{
    const QJsonObject header = QJsonDocument::fromJson(line).object();
    const QString type = typeOf(header);
    if (type == QLatin1String("export")) {
        const qint64 dropped = qint64(header.value(QLatin1String("dropped")).toDouble(-1));
        if (dropped < 0) {
            *error = QStringLiteral("an export header without its count of dropped rows");
            return false;
        }
        if (dropped > 0) {
            *error = QStringLiteral("the export misses %1 rows the monitor dropped: it does not "
                                    "hold the whole run").arg(dropped);
            return false;
        }
        return true;
    }
    if (type != QLatin1String("recording")) {
        *error = QStringLiteral("no header: not a recording of notify-host --record or an export "
                                "of notify-monitor");
        return false;
    }
    const int format = header.value(QLatin1String("format")).toInt(0);
    if (format != FormatVersion) {
        *error = QStringLiteral("recording format %1; this notify-host reads format %2")
                     .arg(header.value(QLatin1String("format")).toVariant().toString())
                     .arg(FormatVersion);
        return false;
    }
    m_needsEnd = true;
    return true;
}

bool RunRecord::readCommand(const QJsonValue &text, const QJsonValue &result, int line, int number,
                            QString *error)
{
    if (!text.isString() || !result.isString())
        return fail(error, number, QStringLiteral("a command without its text or result"));
    ScenarioCommand command;
    QString commandError;
    if (ScenarioParser::parseLine(text.toString(), &command, &commandError) != ScenarioParser::Command) {
        return fail(error, number,
                    QStringLiteral("not a command: %1")
                        .arg(commandError.isEmpty() ? QStringLiteral("blank") : commandError));
    }
    // The scenario's own line where the recording has it; else the file's.
    command.line = line;
    if (!addCommand(command, result.toString()))
        return fail(error, number, QStringLiteral("more than %1 entries").arg(MaxEntries));
    return true;
}

// The counts are compared once every line is read.
bool RunRecord::readEnd(const QJsonObject &object, int number, QString *error)
{
    const QJsonValue commands = object.value(QLatin1String("commands"));
    const QJsonValue deliveries = object.value(QLatin1String("deliveries"));
    const auto isCount = [](const QJsonValue &value) {
        const double count = value.toDouble(-1);
        return value.isDouble() && count >= 0 && count <= MaxEntries && qint64(count) == count;
    };
    if (!isCount(commands) || !isCount(deliveries))
        return fail(error, number, QStringLiteral("an end line without its counts"));
    m_endLine = number;
    m_endCommands = commands.toInt();
    m_endDeliveries = deliveries.toInt();
    return true;
}

// A line lost or added on the way shows as a count that does not match.
bool RunRecord::holdsWhatTheEndCounts(QString *error) const
{
    QStringList mismatches;
    const auto compare = [&mismatches](const char *what, int counted, qsizetype held) {
        if (counted == held)
            return;
        const QString noun = QLatin1String(what);
        mismatches.append(counted > held
                              ? QStringLiteral("%1: %2 missing (the end line counts %3, the "
                                               "recording holds %4)")
                                    .arg(noun).arg(counted - held).arg(counted).arg(held)
                              : QStringLiteral("%1: %2 more than the end line counts (%3, the "
                                               "recording holds %4)")
                                    .arg(noun).arg(held - counted).arg(counted).arg(held));
    };
    compare("commands", m_endCommands, m_commands.size());
    compare("deliveries", m_endDeliveries, m_deliveries.size());
    if (mismatches.isEmpty())
        return true;
    return fail(error, m_endLine,
                QStringLiteral("not a whole recording: ") + mismatches.join(QLatin1String("; ")));
}

bool RunRecord::readLine(const QByteArray &line, int number, bool *ended, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, number, QStringLiteral("not JSON: %1").arg(parseError.errorString()));
    if (!document.isObject())
        return fail(error, number, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    const QString type = typeOf(object);
    if (type == QLatin1String("end")) {
        *ended = true;
        return readEnd(object, number, error);
    }
    if (type == QLatin1String("output"))
        return true;
    if (type == QLatin1String("command"))
        return readCommand(object.value(QLatin1String("command")), object.value(QLatin1String("result")),
                           object.value(QLatin1String("line")).toInt(number), number, error);
    // notify-monitor exports a typed operation as its traffic event, with the
    // command's text as the source and its result beside.
    const QJsonValue typedResult = object.value(QLatin1String("command_result"));
    if (!typedResult.isUndefined()
        && !readCommand(object.value(QLatin1String("source")), typedResult, number, number, error)) {
        return false;
    }
    NotifyTrafficEvent event;
    QString eventError;
    if (!TrafficJson::parse(object, &event, nullptr, &eventError))
        return fail(error, number, eventError);
    if (isDelivery(event) && !addDelivery(event))
        return fail(error, number, QStringLiteral("more than %1 entries").arg(MaxEntries));
    return true;
}

} // namespace Internal
} // namespace NotifyHost
