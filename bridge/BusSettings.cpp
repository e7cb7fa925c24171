#include "BusSettings.h"

#include <algorithm>

#include "BusLog.h"
#include "BusNames.h"
#include "TextEscape.h"

QList<int> BusSettings::parseEvents(const QString &text, bool *ok)
{
    QList<int> events;
    *ok = true;
    const QStringList items = text.split(QLatin1Char(','));
    for (const QString &item : items) {
        bool valid = false;
        const int event = item.trimmed().toInt(&valid, 10);
        if (!valid) {
            *ok = false;
            return QList<int>();
        }
        events.append(event);
    }
    return normalised(events);
}

QList<int> BusSettings::normalised(QList<int> events)
{
    std::sort(events.begin(), events.end());
    events.erase(std::unique(events.begin(), events.end()), events.end());
    return events;
}

// A unique name (":1.42") holds colons too: the ids follow the last one.
bool BusSettings::parseImport(const QString &text, BusImportEntry *entry)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const QString name = text.left(qMax(colon, 0)).trimmed();
    bool eventsOk = false;
    const QList<int> events = colon < 0 ? QList<int>() : parseEvents(text.mid(colon + 1), &eventsOk);
    if (colon < 0 || !eventsOk || !BusNames::isValidBusName(name)) {
        qCWarning(notifyBus, "import skipped: \"%s\" is not <bus name>:<event ids>",
                  qUtf8Printable(TextEscape::echoedToken(text)));
        return false;
    }
    entry->busName = name;
    entry->events = events;
    return true;
}

QList<BusImportEntry> BusSettings::parseImports(const QStringList &items)
{
    QList<BusImportEntry> imports;
    for (const QString &item : items) {
        BusImportEntry entry;
        if (parseImport(item, &entry))
            imports.append(entry);
    }
    return imports;
}

QStringList BusSettings::splitImports(const QString &text)
{
    QStringList items;
    const QStringList parts = text.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        if (!part.trimmed().isEmpty())
            items.append(part);
    }
    return items;
}
