#include "TraceLog.h"

#include <QDebug>
#include <QTime>

#include <cstdlib>
#include <cstring>
#include <ctime>

Q_LOGGING_CATEGORY(notifyTrace, "notify.trace")
Q_LOGGING_CATEGORY(notifyWarnings, "notify", QtWarningMsg)
Q_LOGGING_CATEGORY(notifyLoop, "notify.loop", QtWarningMsg)

namespace {

#if defined(Q_OS_UNIX)
void putDigits(char *out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}
#endif

qint64 currentMSecsSinceEpoch()
{
#if defined(Q_OS_UNIX)
    // QTime::currentTime() goes through Qt's time-zone machinery and costs
    // microseconds; the C library gives the same local time far cheaper.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    return QDateTime::currentMSecsSinceEpoch();
#endif
}

} // namespace

void TraceLog::formatStamp(qint64 msecsSinceEpoch, char *buffer)
{
#if defined(Q_OS_UNIX)
    qint64 seconds = msecsSinceEpoch / 1000;
    int msecs = int(msecsSinceEpoch % 1000);
    if (msecs < 0) {
        msecs += 1000;
        --seconds;
    }
    // The local-time conversion is the dear part; lines come in bursts, so
    // convert only when the second or the zone changes. Qt reads TZ afresh on
    // every conversion, so a changed TZ must not be answered from the cache.
    // Plain arrays only: a thread_local with a destructor would make the C
    // library keep this module mapped for the life of every thread that ever
    // wrote a line, and the host could not unload it.
    thread_local qint64 cachedSeconds = -1;
    thread_local char cachedClock[9];
    thread_local bool cachedZoneSet = false;
    thread_local char cachedZone[128];
    const char *zone = getenv("TZ");
    const bool zoneSet = zone != nullptr;
    // A zone name too long to keep is never taken as the same.
    const bool zoneFits = !zoneSet || strlen(zone) < sizeof cachedZone;
    const bool sameZone = zoneFits && zoneSet == cachedZoneSet
                          && (!zoneSet || strcmp(cachedZone, zone) == 0);
    if (seconds != cachedSeconds || cachedSeconds < 0 || !sameZone) {
        tzset(); // as Qt does, so that a changed TZ is seen
        const time_t secondsT = time_t(seconds);
        tm local;
        localtime_r(&secondsT, &local);
        putDigits(cachedClock, local.tm_hour, 2);
        cachedClock[2] = ':';
        putDigits(cachedClock + 3, local.tm_min, 2);
        cachedClock[5] = ':';
        putDigits(cachedClock + 6, local.tm_sec, 2);
        cachedClock[8] = ':';
        cachedSeconds = seconds;
        cachedZoneSet = zoneSet;
        if (zoneFits)
            qstrncpy(cachedZone, zoneSet ? zone : "", sizeof cachedZone);
        else
            cachedSeconds = -1;
    }
    memcpy(buffer, cachedClock, sizeof cachedClock);
    putDigits(buffer + 9, msecs, 3);
    buffer[12] = '\0';
#else
    const QByteArray text = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
                                .time()
                                .toString(QStringLiteral("hh:mm:ss:zzz"))
                                .toLocal8Bit();
    qstrncpy(buffer, text.constData(), StampSize);
#endif
}

void TraceLog::writeCalled(const char *path, const char *function)
{
    qCDebug(notifyTrace, "%s: %s called", path, function);
}

void TraceLog::writeCalledColon(const char *path, const char *function)
{
    qCDebug(notifyTrace, "%s: %s: called", path, function);
}

void TraceLog::writeStamped(const char *path, const char *function, const char *message)
{
    char stamp[StampSize];
    formatStamp(currentMSecsSinceEpoch(), stamp);
    qCDebug(notifyTrace, "%s: %s: %s: %s", stamp, path, function, message);
}
