#ifndef NOTIFYMONITOR_TRAFFICDETAILS_H
#define NOTIFYMONITOR_TRAFFICDETAILS_H

#include <QPlainTextEdit>

namespace NotifyMonitor {
namespace Internal {

struct TrafficRow;

// The selected row in full: every field, names not cut, and the row as the
// traffic line and as the JSON line a tool reads.
class TrafficDetails : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TrafficDetails(QWidget *parent = nullptr);

    // Null: nothing selected.
    void showRow(const TrafficRow *row);

    // The row as one line of text, and as one JSON object: what Copy gives.
    static QString rowText(const TrafficRow &row);
    static QString rowJson(const TrafficRow &row);
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICDETAILS_H
