#ifndef NOTIFYMONITOR_TRAFFICEXPORT_H
#define NOTIFYMONITOR_TRAFFICEXPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace NotifyMonitor {
namespace Internal {

class TrafficModel;
struct TrafficRow;

// Writes the rows a traffic model shows, as CSV (RFC 4180, the table's own
// texts under a header line) or as JSON lines (one object per row, values
// typed).
namespace TrafficExport {

enum Format { Csv, JsonLines };

// One CSV record of the given fields, quoted where needed, ending in CR LF.
QByteArray csvRecord(const QStringList &fields);
QByteArray csvHeader();
QByteArray csvLine(const TrafficRow &row);
QByteArray jsonLine(const TrafficRow &row);

// Replaces path as a whole, or leaves it untouched and says why in *error.
bool write(const TrafficModel &model, Format format, const QString &path, QString *error);

} // namespace TrafficExport

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICEXPORT_H
