#ifndef DELIVERYMETER_H
#define DELIVERYMETER_H

#include <QString>
#include <QtGlobal>

#include "DeliveryStatistics.h"
#include "DeliveryWatchdog.h"
#include "DestroyedFlag.h"

class INotify;
class INotifyWatchdogListener;
class TrafficHub;

// Counts and watches receivers' calls: the delivery statistics and the
// watchdog, behind one flag that the service tests once per delivery. The
// flag is kept up to date wherever either is switched, so that a service
// with both off pays that one test and the plain call. Lives in the
// service's thread.
class DeliveryMeter
{
public:
    using Kind = NotifyTrafficEvent::Kind;

    // Slow calls are told to traffic's observers.
    explicit DeliveryMeter(TrafficHub &traffic);

    // Whether receivers' calls are counted or watched.
    bool isOn() const { return m_on; }

    void setStatisticsOn(bool on)
    {
        m_statistics.setOn(on);
        update();
    }
    const DeliveryStatistics &statistics() const { return m_statistics; }
    void resetStatistics() { m_statistics.reset(); }

    void setWatchdogThreshold(int thresholdMs)
    {
        m_watchdog.setThreshold(thresholdMs);
        update();
    }
    int watchdogThreshold() const { return m_watchdog.threshold(); }
    void setListenerWatchdogThreshold(int thresholdMs)
    {
        m_watchdog.setListenerThreshold(thresholdMs);
        update();
    }
    int listenerWatchdogThreshold() const { return m_watchdog.listenerThreshold(); }
    void addWatchdogListener(INotifyWatchdogListener *listener) { m_watchdog.addListener(listener); }
    void removeWatchdogListener(INotifyWatchdogListener *listener)
    {
        m_watchdog.removeListener(listener);
    }
    // The watching thread ended with the application object, and started
    // again for a new one; stopped for good as the service goes.
    void pauseWatchdog() { m_watchdog.pause(); }
    void resumeWatchdog() { m_watchdog.resume(); }
    void stopWatchdog() { m_watchdog.stop(); }

    // Before the receiver is looked up, which moves the name on: what the
    // watchdog names the call by, and a mark for call().
    int prepare(const QString &pluginName, Kind kind, int eventId)
    {
        return m_watchdog.prepare(pluginName, kind, eventId);
    }
    // When a queued record is accepted: now, when the statistics would
    // count its wait; -1 otherwise.
    qint64 acceptedUs() const { return Q_UNLIKELY(m_statistics.isOn()) ? now() : -1; }

    // Only the statistics keep a copy of the name past the lookup.
    bool keepsNames() const { return m_statistics.isOn(); }

    // OnNotify, counted and watched; watchMark is what prepare gave for it,
    // acceptedUs what acceptedUs() gave its queued record (or -1), cause
    // the id a slow call's traffic names. Never inlined: the plain call
    // stays as lean as it was. pluginName is null unless the statistics
    // are on.
    Q_NEVER_INLINE int call(INotify *receiver, const QString &pluginName, int watchMark, Kind kind,
                            int eventId, int param1, int param2, qint64 acceptedUs, qint64 cause);

private:
    Q_DISABLE_COPY(DeliveryMeter)

    void update() { m_on = m_statistics.isOn() || m_watchdog.isOn(); }
    void end(qint64 startedNs, int watchSlot, const QString &pluginName, Kind kind, int eventId,
             int result, bool threw, qint64 acceptedUs, qint64 cause);
    static qint64 now();

    TrafficHub &m_traffic;
    DeliveryStatistics m_statistics;
    DeliveryWatchdog m_watchdog;
    bool m_on = false;
    // A receiver may destroy the service, and with it this meter, inside a
    // call.
    DestroyedFlag m_destroyed;
};

#endif // DELIVERYMETER_H
