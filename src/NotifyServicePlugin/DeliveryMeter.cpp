#include "DeliveryMeter.h"

#include "INotify.h"
#include "TrafficHub.h"

DeliveryMeter::DeliveryMeter(TrafficHub &traffic)
    : m_traffic(traffic)
{
}

qint64 DeliveryMeter::now()
{
    return TrafficHub::monotonicUs();
}

int DeliveryMeter::call(INotify *receiver, const QString &pluginName, int watchMark, Kind kind,
                        int eventId, int param1, int param2, qint64 acceptedUs, qint64 cause)
{
    // Once gone, nothing of the service may be touched.
    const DestroyedFlag::Scope scope(m_destroyed);
    const qint64 started = m_statistics.start();
    const int watchSlot = m_watchdog.begin(watchMark);
    int result;
    try {
        result = receiver->OnNotify(eventId, param1, param2);
    } catch (...) {
        if (!scope.gone())
            end(started, watchSlot, pluginName, kind, eventId, -1, true, acceptedUs, cause);
        throw;
    }
    if (!scope.gone())
        end(started, watchSlot, pluginName, kind, eventId, result, false, acceptedUs, cause);
    return result;
}

void DeliveryMeter::end(qint64 startedNs, int watchSlot, const QString &pluginName, Kind kind,
                        int eventId, int result, bool threw, qint64 acceptedUs, qint64 cause)
{
    m_statistics.count(startedNs, pluginName, kind, eventId, result, threw, acceptedUs);
    if (watchSlot < 0)
        return;
    const DeliveryWatchdog::SlowCall slow = m_watchdog.end(watchSlot);
    if (slow.warnings != 0 && m_traffic.isActive())
        m_traffic.publishSlow(slow, result, threw, cause);
}
