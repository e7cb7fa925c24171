#include "TrafficDetails.h"

#include "TrafficExport.h"
#include "TrafficLine.h"
#include "TrafficModel.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {

TrafficDetails::TrafficDetails(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setPlaceholderText(tr("Select a row of the traffic to see it in full."));
}

QString TrafficDetails::rowText(const TrafficRow &row)
{
    if (row.isCommand())
        return row.source + QLatin1String(" -> ") + row.commandResult;
    return TrafficLine::format(row.event);
}

// As the JSON export writes it: one shape for a row wherever it goes.
QString TrafficDetails::rowJson(const TrafficRow &row)
{
    return QString::fromUtf8(TrafficExport::jsonLine(row)).trimmed();
}

void TrafficDetails::showRow(const TrafficRow *row)
{
    if (!row) {
        clear();
        return;
    }
    QString text;
    for (int column = 0; column < TrafficModel::ColumnCount; ++column) {
        text += TrafficModel::columnTitle(column) + QLatin1String(": ")
            + TrafficModel::cellText(*row, column) + QLatin1Char('\n');
    }
    if (!row->isCommand()) {
        text += tr("Outcome: %1\n").arg(row->outcomeText());
        text += tr("Date: %1\n").arg(row->isoTimeText());
    }
    text += tr("\nAs text:\n%1\n\nAs JSON:\n%2\n").arg(rowText(*row), rowJson(*row));
    setPlainText(text);
}

} // namespace Internal
} // namespace NotifyMonitor
