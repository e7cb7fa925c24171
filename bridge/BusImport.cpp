#include "BusImport.h"

#include <algorithm>

#include "BusLink.h"

BusImport::BusImport(const BusImportEntry &entry, const QStringList &ownNames, BusLink *link)
    : QObject(link)
    , m_entry(entry)
    , m_ownNames(ownNames)
    , m_link(link)
{
}

void BusImport::onPushed(int eventId, int param1, int param2, const QString &origin)
{
    if (!std::binary_search(m_entry.events.begin(), m_entry.events.end(), eventId))
        return;
    // What started here comes back only through a host that relays it.
    if (m_ownNames.contains(origin))
        return;
    m_link->receive(BusRecord{eventId, param1, param2, origin});
}
