#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTime>
#include <QtTest>

#include <ctime>
#include <memory>

#include "TraceCapture.h"
#include "TraceLog.h"

namespace {

// POSIX rules, so that the zones do not depend on the installed tz database.
const char kUtc[] = "UTC0";
const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const char kUsEastern[] = "EST5EDT,M3.2.0,M11.1.0";
const char kIndia[] = "IST-5:30";

void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

qint64 utcMSecs(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC)
        .toMSecsSinceEpoch();
}

// The plain form the stamp stands in for.
QByteArray qtStamp(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
        .time()
        .toString(QStringLiteral("hh:mm:ss:zzz"))
        .toLocal8Bit();
}

QByteArray ourStamp(qint64 msecsSinceEpoch)
{
    char buffer[TraceLog::StampSize];
    TraceLog::formatStamp(msecsSinceEpoch, buffer);
    return QByteArray(buffer);
}

} // namespace

class tst_TraceLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stampMatchesQt_data();
    void stampMatchesQt();
    void stampFollowsZoneWithinOneSecond();
    void stampedLineShape();
    void nothingWrittenWhenDebugIsOff();

private:
    QByteArray m_zone;
    bool m_zoneWasSet = false;
    std::unique_ptr<TraceCapture> m_trace;
};

void tst_TraceLog::initTestCase()
{
    m_zoneWasSet = qEnvironmentVariableIsSet("TZ");
    m_zone = qgetenv("TZ");
}

void tst_TraceLog::init()
{
    m_trace.reset(new TraceCapture);
}

void tst_TraceLog::cleanup()
{
    m_trace.reset();
    QLoggingCategory::setFilterRules(QString());
    if (m_zoneWasSet)
        qputenv("TZ", m_zone);
    else
        qunsetenv("TZ");
    tzset();
}

void tst_TraceLog::stampMatchesQt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("msecs");

    const QByteArray zones[] = {kUtc, kCentralEurope, kUsEastern, kIndia};
    for (const QByteArray &zone : zones) {
        const char *z = zone.constData();
        QTest::addRow("%s: new year 00:00:00.000 UTC", z) << zone << utcMSecs(2024, 1, 1, 0, 0, 0, 0);
        QTest::addRow("%s: 23:59:59.999 UTC", z) << zone << utcMSecs(2023, 12, 31, 23, 59, 59, 999);
        QTest::addRow("%s: ms 001", z) << zone << utcMSecs(2024, 6, 15, 12, 34, 56, 1);
        QTest::addRow("%s: ms 020", z) << zone << utcMSecs(2024, 6, 15, 12, 34, 56, 20);
        QTest::addRow("%s: ms 300", z) << zone << utcMSecs(2024, 6, 15, 12, 34, 56, 300);
        QTest::addRow("%s: ms 987", z) << zone << utcMSecs(2024, 6, 15, 12, 34, 56, 987);
        QTest::addRow("%s: last ms before 1970", z) << zone << qint64(-1);
        QTest::addRow("%s: epoch", z) << zone << qint64(0);
        // Either side of the changes of both rule sets in 2024.
        QTest::addRow("%s: before EU spring", z) << zone << utcMSecs(2024, 3, 31, 0, 59, 59, 999);
        QTest::addRow("%s: EU spring", z) << zone << utcMSecs(2024, 3, 31, 1, 0, 0, 0);
        QTest::addRow("%s: before EU autumn", z) << zone << utcMSecs(2024, 10, 27, 0, 59, 59, 999);
        QTest::addRow("%s: EU autumn", z) << zone << utcMSecs(2024, 10, 27, 1, 0, 0, 0);
        QTest::addRow("%s: before US spring", z) << zone << utcMSecs(2024, 3, 10, 6, 59, 59, 999);
        QTest::addRow("%s: US spring", z) << zone << utcMSecs(2024, 3, 10, 7, 0, 0, 0);
        QTest::addRow("%s: before US autumn", z) << zone << utcMSecs(2024, 11, 3, 5, 59, 59, 999);
        QTest::addRow("%s: US autumn", z) << zone << utcMSecs(2024, 11, 3, 6, 0, 0, 0);
    }
    // Local midnight and the last instant before it, in each zone.
    QTest::newRow("CET local midnight") << QByteArray(kCentralEurope) << utcMSecs(2023, 12, 31, 23, 0, 0, 0);
    QTest::newRow("CEST local 23:59:59.999") << QByteArray(kCentralEurope) << utcMSecs(2024, 7, 1, 21, 59, 59, 999);
    QTest::newRow("EST local midnight") << QByteArray(kUsEastern) << utcMSecs(2024, 1, 1, 5, 0, 0, 0);
    QTest::newRow("IST local midnight") << QByteArray(kIndia) << utcMSecs(2023, 12, 31, 18, 30, 0, 0);
    QTest::newRow("IST local 23:59:59.999") << QByteArray(kIndia) << utcMSecs(2024, 1, 1, 18, 29, 59, 999);
}

void tst_TraceLog::stampMatchesQt()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, msecs);

    // Fill the per-second cache with this very second in another zone first.
    setZone(zone == kIndia ? kUsEastern : kIndia);
    QCOMPARE(ourStamp(msecs), qtStamp(msecs));

    setZone(zone);
    const QByteArray expected = qtStamp(msecs);
    QCOMPARE(expected.size(), 12);
    QCOMPARE(ourStamp(msecs), expected);
    QCOMPARE(ourStamp(msecs), expected); // from the cache
}

// Unset and set back within one second: the cache must not outlive the zone.
// In winter: Windows' C runtime reads no summer-time rules from TZ (it uses
// the system's or the US ones), and the offsets alone must tell the zones
// apart.
void tst_TraceLog::stampFollowsZoneWithinOneSecond()
{
    const qint64 msecs = utcMSecs(2024, 1, 15, 10, 0, 0, 500);
    setZone(kCentralEurope);
    QCOMPARE(ourStamp(msecs), QByteArray("11:00:00:500"));
    qunsetenv("TZ");
    tzset();
    QCOMPARE(ourStamp(msecs), qtStamp(msecs));
    setZone(kUsEastern);
    QCOMPARE(ourStamp(msecs), QByteArray("05:00:00:500"));
    setZone(kUtc);
    QCOMPARE(ourStamp(msecs), QByteArray("10:00:00:500"));
}

void tst_TraceLog::stampedLineShape()
{
    const QTime before = QTime::currentTime();
    TraceLog::stamped("..\\src\\File.cpp", "Function", "a message");
    const QTime after = QTime::currentTime();

    const QStringList lines = m_trace->rawLines();
    QCOMPARE(lines.size(), 1);
    static const QRegularExpression shape(QStringLiteral(
        "^(\\d{2}:\\d{2}:\\d{2}:\\d{3}): \\.\\.\\\\src\\\\File\\.cpp: Function: a message$"));
    const QRegularExpressionMatch match = shape.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    const QTime stamp = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss:zzz"));
    QVERIFY(stamp.isValid());
    if (before <= after) { // not across midnight
        QVERIFY2(before <= stamp && stamp <= after, qPrintable(match.captured(1)));
    }
}

void tst_TraceLog::nothingWrittenWhenDebugIsOff()
{
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    QVERIFY(!TraceLog::isEnabled());
    TraceLog::stamped("path", "function", "message");
    TraceLog::called("path", "function");
    TraceLog::calledColon("path", "function");
    QVERIFY(m_trace->rawLines().isEmpty());

    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=true"));
    TraceLog::called("path", "function");
    QCOMPARE(m_trace->rawLines(), QStringList{QStringLiteral("path: function called")});
}

QTEST_GUILESS_MAIN(tst_TraceLog)
#include "tst_tracelog.moc"
