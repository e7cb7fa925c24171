#include "DeliveryWatchdog.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include "INotifyWatchdogListener.h"
#include "OwnedName.h"
#include "TraceLog.h"
#include "TrafficLine.h"

Q_LOGGING_CATEGORY(notifyWatchdog, "notify.watchdog", QtWarningMsg)

namespace {

const char kEnvironment[] = "NOTIFY_WATCHDOG_MS";

// "Plugin "NAME" VERB event ID (KIND)". Put together piece by piece: a
// "%1" in a name must not take a value.
QString callText(const QString &pluginName, const char *verb, int eventId,
                 NotifyTrafficEvent::Kind kind)
{
    return QLatin1String("Plugin ") + TrafficLine::quote(pluginName) + QLatin1Char(' ')
           + QLatin1String(verb) + QLatin1String(" event ") + QString::number(eventId)
           + QLatin1String(" (") + TrafficLine::deliveryName(kind) + QLatin1Char(')');
}

bool isDecimal(const QByteArray &text)
{
    return !text.isEmpty()
           && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names come from outside: they go into the text, never into a format.
void writeWarning(const QString &text)
{
    qCWarning(notifyWatchdog, "%s", text.toUtf8().constData());
}

} // namespace

DeliveryWatchdog::DeliveryWatchdog()
{
    for (Slot &slot : m_slots) {
        for (std::atomic<quint64> &word : slot.name)
            word.store(0, std::memory_order_relaxed);
        for (std::atomic<qint64> &moment : slot.warnedMs)
            moment.store(0, std::memory_order_relaxed);
    }
}

DeliveryWatchdog::~DeliveryWatchdog()
{
    stop();
}

int DeliveryWatchdog::thresholdFromEnvironment()
{
    const QByteArray value = qgetenv(kEnvironment);
    if (value.isEmpty())
        return 0;
    bool ok = false;
    const int thresholdMs = value.size() <= 6 && isDecimal(value) ? value.toInt(&ok) : 0;
    if (ok && thresholdMs >= 1 && thresholdMs <= MaxThresholdMs)
        return thresholdMs;
    const QString shown = TrafficLine::quote(QString::fromLocal8Bit(value.left(64)));
    qCWarning(notifyWarnings, "%s",
              QStringLiteral("%1=%2 is not a number of milliseconds from 1 to %3; the watchdog "
                             "stays off")
                  .arg(QLatin1String(kEnvironment), shown, QString::number(MaxThresholdMs))
                  .toUtf8()
                  .constData());
    return 0;
}

qint64 DeliveryWatchdog::nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

bool DeliveryWatchdog::setThreshold(int thresholdMs)
{
    return setThresholdOf(&m_thresholdMs, thresholdMs);
}

bool DeliveryWatchdog::setListenerThreshold(int thresholdMs)
{
    return setThresholdOf(&m_listenerThresholdMs, thresholdMs);
}

bool DeliveryWatchdog::setThresholdOf(int *field, int thresholdMs)
{
    if (thresholdMs < 0 || thresholdMs > MaxThresholdMs)
        return false;
    endThread();
    *field = thresholdMs;
    startThread();
    return true;
}

void DeliveryWatchdog::resume()
{
    if (!m_thread.joinable())
        startThread();
}

void DeliveryWatchdog::startThread()
{
    const int thresholdMs = watchedMs();
    if (thresholdMs == 0)
        return;
    const bool logs = m_thresholdMs != 0;
    try {
        m_thread = std::thread([this, thresholdMs, logs] { watch(thresholdMs, logs); });
    } catch (const std::system_error &) {
        // The library throws nothing of its own into the host.
        m_thresholdMs = 0;
        m_listenerThresholdMs = 0;
        qCWarning(notifyWarnings, "The watchdog's thread could not be started; the watchdog stays off");
    }
}

void DeliveryWatchdog::endThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopChanged.notify_all();
    m_thread.join();
    m_stopping = false;
}

void DeliveryWatchdog::addListener(INotifyWatchdogListener *listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void DeliveryWatchdog::removeListener(INotifyWatchdogListener *listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listeners.removeAll(listener);
}

int DeliveryWatchdog::write(const QString &pluginName, Kind kind, int eventId)
{
    if (m_depth >= Depth)
        return -1;
    Slot &slot = m_slots[m_depth];
    // Release stores (plain stores on x86): a watching thread that reads any
    // of them has seen the end of this slot's last call, so its claim on
    // that call fails and the half-read record is dropped.
    slot.eventId.store(eventId, std::memory_order_release);
    slot.kind.store(int(kind), std::memory_order_release);
    const int size = int(pluginName.size());
    if (!slot.written.isNull() && slot.written.constData() == pluginName.constData()
        && slot.written.size() == size)
        return nextMark(slot);
    // Kept only when it owns its characters, so that no other name can come
    // to have the same ones in memory meanwhile.
    slot.written = ownsCharacters(pluginName) ? pluginName : QString();
    slot.nameSize.store(size, std::memory_order_release);
    const int units = std::min(size, NameUnits);
    const QChar *characters = pluginName.constData();
    for (int word = 0; word * 4 < units; ++word) {
        quint64 packed = 0;
        memcpy(&packed, characters + word * 4, sizeof(QChar) * size_t(std::min(4, units - word * 4)));
        slot.name[word].store(packed, std::memory_order_release);
    }
    return nextMark(slot);
}

int DeliveryWatchdog::nextMark(Slot &slot)
{
    // Never 0 or negative, so that no mark is taken for none.
    m_marks = m_marks == std::numeric_limits<int>::max() ? 1 : m_marks + 1;
    slot.prepared = m_marks;
    return m_marks;
}

int DeliveryWatchdog::begin(int mark)
{
    if (mark < 0 || m_depth >= Depth || m_slots[m_depth].prepared != mark)
        return -1;
    const int depth = m_depth++;
    Slot &slot = m_slots[depth];
    slot.sequence += 1;
    slot.state.store(slot.sequence << CountBits, std::memory_order_release);
    return depth;
}

DeliveryWatchdog::SlowCall DeliveryWatchdog::end(int slotIndex)
{
    SlowCall slow;
    if (slotIndex < 0)
        return slow;
    --m_depth;
    Slot &slot = m_slots[slotIndex];
    // The record is rewritten only by a later prepare.
    slot.prepared = 0;
    slot.sequence += 1;
    // An exchange, not a store: a claim made up to this moment must be seen.
    const quint64 was = slot.state.exchange(slot.sequence << CountBits, std::memory_order_acq_rel);
    slow.warnings = int(was & CountMask);
    if (slow.warnings == 0)
        return slow;
    for (int i = 0; i < slow.warnings; ++i)
        slow.warnedMs[i] = slot.warnedMs[i].load(std::memory_order_relaxed);
    const qint64 firstSeenNs = slot.firstSeenNs.load(std::memory_order_relaxed);
    slow.totalMs = (nowNs() - firstSeenNs) / 1000000;
    slow.pluginName = nameOf(slot);
    slow.kind = Kind(slot.kind.load(std::memory_order_relaxed));
    slow.eventId = slot.eventId.load(std::memory_order_relaxed);
    // Watched for the listeners alone, it stays out of the log.
    if (m_thresholdMs != 0)
        writeWarning(callText(slow.pluginName, "returned from", slow.eventId, slow.kind)
                     + QStringLiteral(" after at least %1 ms").arg(slow.totalMs));
    return slow;
}

void DeliveryWatchdog::watch(int thresholdMs, bool logs)
{
    using Clock = std::chrono::steady_clock;
    Sighting sightings[Depth];
    const auto interval = std::chrono::milliseconds(thresholdMs);
    auto next = Clock::now() + interval;
    std::unique_lock<std::mutex> lock(m_stopMutex);
    for (;;) {
        if (m_stopChanged.wait_until(lock, next, [this] { return m_stopping; }))
            return;
        lock.unlock();
        // Each sample a whole interval after the one before, as read on the
        // clock: a call seen running at two samples has run that long.
        const Clock::time_point now = Clock::now();
        sample(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
               thresholdMs, logs, sightings);
        next = now + interval;
        lock.lock();
    }
}

void DeliveryWatchdog::sample(qint64 now, int thresholdMs, bool logs, Sighting *sightings)
{
    for (int i = 0; i < Depth; ++i) {
        Slot &slot = m_slots[i];
        Sighting &seen = sightings[i];
        const quint64 state = slot.state.load(std::memory_order_acquire);
        const quint64 sequence = state >> CountBits;
        if ((sequence & 1) == 0) {
            seen = Sighting();
            continue;
        }
        if (sequence != seen.sequence) {
            seen = Sighting{sequence, now, 0};
            continue;
        }
        const qint64 elapsedMs = (now - seen.firstSeenNs) / 1000000;
        qint64 dueMs = thresholdMs;
        for (int w = 0; w < seen.warnings; ++w)
            dueMs *= 4;
        if (seen.warnings >= MaxWarnings || elapsedMs < dueMs)
            continue;
        // Acquire loads, pairing with the release stores in mark: a record
        // read half rewritten fails the claim below.
        const QString pluginName = nameOf(slot);
        const int eventId = slot.eventId.load(std::memory_order_acquire);
        const Kind kind = Kind(slot.kind.load(std::memory_order_acquire));
        slot.warnedMs[seen.warnings].store(elapsedMs, std::memory_order_relaxed);
        if (seen.warnings == 0)
            slot.firstSeenNs.store(seen.firstSeenNs, std::memory_order_relaxed);
        quint64 expected = state;
        if (!slot.state.compare_exchange_strong(expected, state + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            continue;
        ++seen.warnings;
        warn(pluginName, eventId, kind, elapsedMs, logs);
    }
}

QString DeliveryWatchdog::nameOf(const Slot &slot) const
{
    const int size = slot.nameSize.load(std::memory_order_acquire);
    const int units = std::min(std::max(size, 0), int(NameUnits));
    char16_t characters[NameUnits] = {};
    for (int word = 0; word * 4 < units; ++word) {
        const quint64 packed = slot.name[word].load(std::memory_order_acquire);
        memcpy(characters + word * 4, &packed, sizeof(char16_t) * size_t(std::min(4, units - word * 4)));
    }
    QString name(reinterpret_cast<const QChar *>(characters), units);
    if (size > NameUnits)
        name += QLatin1String("...");
    return name;
}

void DeliveryWatchdog::warn(const QString &pluginName, int eventId, Kind kind, qint64 elapsedMs,
                            bool logs)
{
    if (logs)
        writeWarning(callText(pluginName, "has been handling", eventId, kind)
                     + QStringLiteral(" for %1 ms").arg(elapsedMs));
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    for (INotifyWatchdogListener *listener : std::as_const(m_listeners)) {
        try {
            listener->OnSlowDelivery(pluginName, eventId, kind, elapsedMs);
        } catch (...) {
            // A listener's fault must not end the watching thread.
        }
    }
}
