#ifndef NOTIFYMONITOR_TRAFFICEXPORT_H
#define NOTIFYMONITOR_TRAFFICEXPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {

class TrafficModel;

// Writes the rows a traffic model shows, as CSV (RFC 4180, the table's own
// texts under a header line) or as JSON lines (one object per row: a traffic
// event as notify-host --json writes it, with its "source"; a command as
// {"type":"command","command":...,"result":...,"time":...}), and reads JSON
// lines back, those written before in the earlier shape too.
namespace TrafficExport {

enum Format { Csv, JsonLines };

// One CSV record of the given fields, quoted where needed, ending in CR LF.
QByteArray csvRecord(const QStringList &fields);
QByteArray csvHeader();
QByteArray csvLine(const TrafficRow &row);
// A JSON lines export begins with {"type":"export","format":1,"dropped":N},
// N the rows of the run it does not hold (dropped by the bound, or hidden
// by the filter): notify-host --replay takes only an export of 0.
QByteArray jsonHeader(qint64 droppedRows);
bool isHeader(const QByteArray &line);
QByteArray jsonLine(const TrafficRow &row);

// Replaces path as a whole, or leaves it untouched and says why in *error.
bool write(const TrafficModel &model, Format format, const QString &path, QString *error);

// One line of a JSON lines export; false, with *error, for one that is not.
bool readJsonLine(const QByteArray &line, TrafficRow *row, QString *error);
// A whole export, of which at most maxRows of the newest are kept. Only a
// regular file is read, and a line of more than MaxLineBytes is an error:
// nothing is read from a bad file.
constexpr qint64 MaxLineBytes = 1024 * 1024;
bool read(const QString &path, int maxRows, TrafficBatch *rows, QString *error);

} // namespace TrafficExport

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICEXPORT_H
