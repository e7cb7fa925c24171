#ifndef BUSIMPORT_H
#define BUSIMPORT_H

#include <QObject>
#include <QStringList>

#include "BusSettings.h"

class BusLink;

// One imported host in the bus thread: receives its Pushed signals, which
// QtDBus matches to whoever holds its bus name at the time, and hands those
// of the chosen event ids to the link.
class BusImport : public QObject
{
    Q_OBJECT

public:
    // ownNames: the names of this host, whose pushes are never taken back.
    BusImport(const BusImportEntry &entry, const QStringList &ownNames, BusLink *link);

    const BusImportEntry &entry() const { return m_entry; }

public slots:
    void onPushed(int eventId, int param1, int param2, const QString &origin);

private:
    Q_DISABLE_COPY(BusImport)

    const BusImportEntry m_entry;
    const QStringList m_ownNames;
    BusLink *const m_link;
};

#endif // BUSIMPORT_H
