#ifndef BUSSETTINGS_H
#define BUSSETTINGS_H

#include <QList>
#include <QString>
#include <QStringList>

// One host to hear: its bus name and the event ids of its pushes to take.
struct BusImportEntry
{
    QString busName;
    QList<int> events;
};

// What a host chose for its bridge, from the environment or the plugin's
// properties, checked. Parsing warns (notify.bus) of each entry it skips.
class BusSettings
{
public:
    // "7,9": event ids, decimal, separated by commas; blanks around them are
    // allowed. Sorted, each once.
    static QList<int> parseEvents(const QString &text, bool *ok);
    // Sorted, each once.
    static QList<int> normalised(QList<int> events);
    // "<bus name>:<ids>", the ids as parseEvents takes them.
    static bool parseImport(const QString &text, BusImportEntry *entry);
    // Several imports, one per item; items that do not parse are skipped.
    static QList<BusImportEntry> parseImports(const QStringList &items);
    // The environment's list: items separated by ';'.
    static QStringList splitImports(const QString &text);

private:
    BusSettings() = delete;
};

#endif // BUSSETTINGS_H
