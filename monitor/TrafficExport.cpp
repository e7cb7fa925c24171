#include "TrafficExport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QStringList>

#include "TrafficModel.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {
namespace TrafficExport {

namespace {

QString csvField(const QString &text)
{
    const bool plain = !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}


QJsonValue nameValue(const QString &name)
{
    return name.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

QJsonObject commandObject(const TrafficRow &row)
{
    QJsonObject object;
    object.insert(QStringLiteral("command"), row.source);
    object.insert(QStringLiteral("result"), row.commandResult);
    return object;
}

QJsonObject eventObject(const TrafficRow &row)
{
    const NotifyTrafficEvent &event = row.event;
    QJsonObject object;
    object.insert(QStringLiteral("source"), row.isDelivery() ? QStringLiteral("delivery")
                                                              : row.source);
    object.insert(QStringLiteral("plugin"), nameValue(event.pluginName));
    if (row.hasEvent())
        object.insert(QStringLiteral("eventId"), event.eventId);
    if (row.hasParams()) {
        object.insert(QStringLiteral("param1"), event.param1);
        object.insert(QStringLiteral("param2"), event.param2);
    }
    object.insert(QStringLiteral("outcome"), row.outcomeText());
    object.insert(QStringLiteral("result"), event.result);
    if (!event.reason.isEmpty())
        object.insert(QStringLiteral("reason"), event.reason);
    if (event.queuedUs >= 0)
        object.insert(QStringLiteral("queuedUs"), double(event.queuedUs));
    return object;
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
    for (int column = 0; column < TrafficModel::ColumnCount; ++column)
        titles.append(TrafficModel::columnTitle(column));
    return csvRecord(titles);
}

QByteArray csvLine(const TrafficRow &row)
{
    QStringList fields;
    fields.append(row.isoTimeText());
    for (int column = TrafficModel::Time + 1; column < TrafficModel::ColumnCount; ++column)
        fields.append(TrafficModel::cellText(row, column));
    return csvRecord(fields);
}

QByteArray jsonLine(const TrafficRow &row)
{
    QJsonObject object = row.isCommand() ? commandObject(row) : eventObject(row);
    object.insert(QStringLiteral("time"), row.isoTimeText());
    object.insert(QStringLiteral("timeMs"), double(row.event.timeMs));
    object.insert(QStringLiteral("kind"), row.kindText());
    if (row.isCommand() && !row.event.pluginName.isNull())
        object.insert(QStringLiteral("plugin"), row.event.pluginName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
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
