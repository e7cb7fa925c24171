#include "TrafficChain.h"

#include <vector>

#include "TrafficModel.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {
namespace TrafficChain {

namespace {

// Past the service's own loop limit there is nothing more to learn.
const int kMaxSteps = 80;

} // namespace

QString rowText(const TrafficRow &row)
{
    QString text = QStringLiteral("#%1 %2").arg(row.event.id).arg(row.kindText());
    const QString plugin = row.pluginText();
    if (!plugin.isEmpty())
        text += QLatin1Char(' ') + plugin;
    if (row.hasEvent())
        text += QLatin1Char(' ') + QString::number(row.event.eventId);
    if (row.hasParams())
        text += QStringLiteral(" %1 %2").arg(row.event.param1).arg(row.event.param2);
    return text + QLatin1String(" -> ") + row.resultText();
}

QStringList lines(const TrafficModel &model, const TrafficRow &row)
{
    std::vector<const TrafficRow *> chain{&row};
    bool cut = false;
    while (chain.back()->event.cause != 0 && int(chain.size()) < kMaxSteps) {
        const TrafficRow *cause = model.keptRowOfId(chain.back()->event.cause);
        if (!cause) {
            cut = true;
            break;
        }
        chain.push_back(cause);
    }
    QStringList result;
    QString indent;
    if (cut || chain.back()->event.cause != 0) {
        result.append(QStringLiteral("... #%1, no longer kept").arg(chain.back()->event.cause));
        indent = QStringLiteral("  ");
    }
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        result.append(indent + rowText(**step));
        indent += QLatin1String("  ");
    }
    return result;
}

} // namespace TrafficChain
} // namespace Internal
} // namespace NotifyMonitor
