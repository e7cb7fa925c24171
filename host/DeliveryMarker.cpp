/*
 * Watches for one marker at a time: expect() sets the serial, and the first OnNotify() carrying
 * EventId and that serial in param1 emits arrived(), repeats being ignored.
 */
#include "DeliveryMarker.h"

namespace NotifyHost {
namespace Internal {

const char DeliveryMarker::PluginName[] = "notify-host";

DeliveryMarker::DeliveryMarker() = default;

void DeliveryMarker::expect(int serial)
{
    m_expected = serial;
    m_arrived = false;
}

bool DeliveryMarker::hasArrived() const
{
    return m_arrived;
}

int DeliveryMarker::OnNotify(int eventId, int param1, int)
{
    if (eventId == EventId && param1 == m_expected && !m_arrived) {
        m_arrived = true;
        emit arrived();
    }
    return 0;
}

} // namespace Internal
} // namespace NotifyHost
