#ifndef DELIVERYWATCHDOG_H
#define DELIVERYWATCHDOG_H

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "NotifyTraffic.h"

class INotifyWatchdogListener;

// Warnings of "notify.watchdog", on by default: a receiver's OnNotify that
// runs longer than the threshold, named while it runs.
Q_DECLARE_LOGGING_CATEGORY(notifyWatchdog)

// Names the receiver whose OnNotify blocks the service's thread, from a
// thread of its own, while the call still runs. It only warns: nothing is
// skipped, cut short or re-ordered.
//
// The service's thread marks each call in a slot of its nesting depth: the
// name (up to NameUnits), event id and kind, written while the slot is idle,
// then the slot's sequence made odd, and even again when the call returns.
// That is a few atomic stores (plain stores on x86) and one exchange per
// call, with no lock, wake-up or clock read. The watching thread samples the
// slots once per threshold interval: a slot it finds running with the same
// sequence a whole interval later has run at least that long. It copies the
// record and then claims the call by a compare-and-swap on the sequence
// word, which fails once the call has returned (the record may then have
// been half rewritten, and is dropped), so a warning is written only for a
// call whose return the service's thread will see as slow. That thread then
// writes the closing line and hands the moments on as traffic.
class DeliveryWatchdog
{
public:
    using Kind = NotifyTrafficEvent::Kind;

    static constexpr int MaxThresholdMs = 600000;
    // Warnings while one call runs, at 1, 4, 16 and 64 thresholds.
    static constexpr int MaxWarnings = 4;
    // Nested calls watched; deeper ones are not, their callers still are.
    static constexpr int Depth = 8;
    // UTF-16 units of a name the watching thread can show; a longer one is
    // cut and ends in "...".
    static constexpr int NameUnits = 128;

    // What the service's thread learns when a slow call returns.
    struct SlowCall
    {
        int warnings = 0;                   // 0: the call was not slow
        qint64 warnedMs[MaxWarnings] = {};  // the moments of the warnings
        qint64 totalMs = 0;                 // at least
        // As the watchdog holds them: a long name cut.
        QString pluginName;
        Kind kind = NotifyTrafficEvent::Send;
        int eventId = 0;
    };

    DeliveryWatchdog();
    ~DeliveryWatchdog();

    // The value of NOTIFY_WATCHDOG_MS, or 0 when it is unset or empty; a
    // value other than an integer from 1 to MaxThresholdMs gives one warning
    // under "notify" and 0.
    static int thresholdFromEnvironment();

    bool isOn() const { return watchedMs() != 0; }
    // The threshold that warns in the log.
    int threshold() const { return m_thresholdMs; }
    // 0 switches it off. Ends and joins the watching thread, and starts a
    // new one when on. False, changing nothing, for a value out of range.
    bool setThreshold(int thresholdMs);
    // The threshold that only the listeners (and traffic) hear of, used
    // while the logging one is off; set as setThreshold is.
    int listenerThreshold() const { return m_listenerThresholdMs; }
    bool setListenerThreshold(int thresholdMs);
    // Off, both thresholds, the watching thread ended and joined.
    void stop()
    {
        setListenerThreshold(0);
        setThreshold(0);
    }
    // The watching thread ended and joined, the threshold kept: as the
    // application object goes. resume starts it again for a new one.
    void pause() { endThread(); }
    void resume();

    // Callable from any thread; calls to a listener never overlap.
    void addListener(INotifyWatchdogListener *listener);
    void removeListener(INotifyWatchdogListener *listener);

    // Around one OnNotify, in the service's thread. prepare copies what the
    // warnings name into the slot of the next call, before the receiver is
    // looked up (the name moves on there), and gives a mark for begin, or
    // -1. begin starts watching, and gives the slot to hand to end, or -1
    // when the call is not watched (too deep, or a call made during the
    // lookup took the slot).
    int prepare(const QString &pluginName, Kind kind, int eventId)
    {
        return isOn() ? write(pluginName, kind, eventId) : -1;
    }
    int begin(int mark);
    SlowCall end(int slot);

private:
    Q_DISABLE_COPY(DeliveryWatchdog)

    // Sequence in the high bits (odd while a call runs), the warnings
    // claimed for that call in the low ones.
    static constexpr int CountBits = 3;
    static constexpr quint64 CountMask = (quint64(1) << CountBits) - 1;
    static constexpr int NameWords = NameUnits / 4;

    // Written by the service's thread, read by the watching one; every field
    // atomic, so that a read racing a rewrite is merely dropped.
    struct Slot
    {
        std::atomic<quint64> state{0};
        std::atomic<int> eventId{0};
        std::atomic<int> kind{0};
        std::atomic<int> nameSize{0};
        std::atomic<quint64> name[NameWords];
        // Written by the watching thread before it claims a warning.
        std::atomic<qint64> firstSeenNs{0};
        std::atomic<qint64> warnedMs[MaxWarnings];
        // The service's thread's own: only it writes state's sequence; the
        // mark of the record last written.
        quint64 sequence = 0;
        int prepared = 0;
        // The name whose characters name[] holds, while it owns them: a
        // host calls by one name object, so most calls find it there and
        // write no characters. Shared, not copied; null for none.
        QString written;
    };

    // The watching thread's view of one slot.
    struct Sighting
    {
        quint64 sequence = 0;
        qint64 firstSeenNs = 0;
        int warnings = 0;
    };

    int write(const QString &pluginName, Kind kind, int eventId);
    int nextMark(Slot &slot);
    void startThread();
    void endThread();
    bool setThresholdOf(int *field, int thresholdMs);
    int watchedMs() const { return m_thresholdMs != 0 ? m_thresholdMs : m_listenerThresholdMs; }
    void watch(int thresholdMs, bool logs);
    void sample(qint64 nowNs, int thresholdMs, bool logs, Sighting *sightings);
    QString nameOf(const Slot &slot) const;
    void warn(const QString &pluginName, int eventId, Kind kind, qint64 elapsedMs, bool logs);
    static qint64 nowNs();

    Slot m_slots[Depth];
    int m_depth = 0;
    int m_marks = 0;
    int m_thresholdMs = 0;
    int m_listenerThresholdMs = 0;

    std::thread m_thread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    bool m_stopping = false;

    std::mutex m_listenerMutex;
    QList<INotifyWatchdogListener *> m_listeners;
};

#endif // DELIVERYWATCHDOG_H
