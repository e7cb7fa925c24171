#ifndef NOTIFYHOST_RUNRECORD_H
#define NOTIFYHOST_RUNRECORD_H

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include "NotifyTraffic.h"
#include "ScenarioCommand.h"

namespace NotifyHost {
namespace Internal {

// What one run did, as notify-host --record writes it and --replay reads it
// back: each command with its result, and every delivery of a queued record
// with its result. On file, one JSON object per line: a header naming the
// format, the Qt and the plugin files; each command as --json writes it;
// each delivery in the traffic's shape; an end line. A JSON export of
// notify-monitor is read as well, when it holds the whole run.
class RunRecord
{
public:
    static constexpr int FormatVersion = 1;
    // A line of more is an error: nothing grows without a bound.
    static constexpr qint64 MaxLineBytes = 1024 * 1024;
    static constexpr int MaxEntries = 1000000;

    struct Command
    {
        ScenarioCommand command;  // its line: where the recording had it
        QString result;
    };

    static QString headerLine(const QStringList &pluginFiles);
    static QString commandLine(const ScenarioCommand &command, const QString &result);
    static QString endLine(int commands, int deliveries);
    // The kinds that are compared: deliveries of queued records.
    static bool isDelivery(const NotifyTrafficEvent &event);

    // False, kept out, once MaxEntries are held.
    bool addCommand(const ScenarioCommand &command, const QString &result);
    bool addDelivery(const NotifyTrafficEvent &event);
    const QList<Command> &commands() const { return m_commands; }
    const QList<NotifyTrafficEvent> &deliveries() const { return m_deliveries; }
    // Entries that did not fit.
    int overflow() const { return m_overflow; }

    enum ReadResult { Read, CannotRead, BadLine };
    // Reads a recording, or a notify-monitor JSON export, whole. A bad line
    // gives *error as "LINE: message" for the first one that is wrong, a file
    // that cannot be read the reason; nothing of either is kept.
    ReadResult read(const QString &path, QString *error);

private:
    bool readLine(const QByteArray &line, int number, bool *ended, QString *error);
    bool readHeader(const QByteArray &line, QString *error);
    bool readEnd(const QJsonObject &object, int number, QString *error);
    bool holdsWhatTheEndCounts(QString *error) const;
    bool readCommand(const QJsonValue &text, const QJsonValue &result, int line, int number, QString *error);

    QList<Command> m_commands;
    QList<NotifyTrafficEvent> m_deliveries;
    int m_overflow = 0;
    bool m_needsEnd = false;
    int m_endLine = 0;
    int m_endCommands = 0;
    int m_endDeliveries = 0;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_RUNRECORD_H
