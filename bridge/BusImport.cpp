#include "BusImport.h"

#include <algorithm>

#include "BusLink.h"

BusImport::BusImport(const BusImportSpec &spec, const QStringList &ownNames, BusLink *link)
    : QObject(link)
    , m_spec(spec)
    , m_ownNames(ownNames)
    , m_link(link)
{
}

void BusImport::onPushed(int eventId, int param1, int param2, const QString &origin)
{
    if (!std::binary_search(m_spec.events.begin(), m_spec.events.end(), eventId))
        return;
    // What started here comes back only through a host that relays it.
    if (m_ownNames.contains(origin))
        return;
    m_link->receive(BusRecord{eventId, param1, param2, origin});
}
