#include <QtTest>

#include <stdexcept>
#include <thread>

#include "INotifyPoster.h"
#include "INotifyPosterFactory.h"
#include "INotifyStatistics.h"
#include "LatencyHistogram.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "TestReceiver.h"
#include "WaitFor.h"

namespace {

const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QString Thrower = QStringLiteral("Thrower");

using Kind = NotifyTrafficEvent::Kind;
// Times in µs, each with how often it was counted.
using Calls = QList<QPair<qint64, int>>;

// A row without its times, which no test can know: "NAME KIND EVENT
// deliveries/refused/threw".
QString counts(const NotifyDeliveryStats &row)
{
    return row.pluginName + QStringLiteral(" %1 %2 %3/%4/%5")
                                .arg(int(row.kind))
                                .arg(row.eventId)
                                .arg(row.deliveries)
                                .arg(row.refused)
                                .arg(row.threw);
}

QString counts(const QString &name, Kind kind, int eventId, int deliveries, int refused, int threw)
{
    NotifyDeliveryStats row;
    row.pluginName = name;
    row.kind = kind;
    row.eventId = eventId;
    row.deliveries = deliveries;
    row.refused = refused;
    row.threw = threw;
    return counts(row);
}

} // namespace

// The delivery statistics, reached as a host reaches them.
class tst_Statistics : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void offByDefault();
    void countsEveryKindOfDelivery();
    void offCountsNothing();
    void resetEmptiesTheTable();
    void rowsCountedAcrossTheTablesGrowth();
    void timeSpentInOnNotify();
    void histogramWithinItsError();
    void histogramPercentiles_data();
    void histogramPercentiles();
    void percentilesKeyedLikeTheRows();
    void posterRecordsWaitCounted_data();
    void posterRecordsWaitCounted();
    void keptNameOwnsItsCharacters();
    void serviceDestroyedInsideACountedCall();
    void refusedFromAnotherThread();

private:
    INotifyStatistics *statistics() const
    {
        return qobject_cast<INotifyStatistics *>(static_cast<QObject *>(m_service));
    }
    QStringList table() const;
    void deliverAll();
};

void tst_Statistics::init()
{
    initService();
    addReceiver(A);
    addReceiver(B)->result = 7;
    addReceiver(Thrower);
    m_hooks[Thrower] = [](int, int) { throw std::runtime_error("thrown on purpose"); };
    addPlain(QStringLiteral("Plain"));
}

void tst_Statistics::cleanup()
{
    cleanupService();
}

QStringList tst_Statistics::table() const
{
    QStringList rows;
    const QList<NotifyDeliveryStats> all = statistics()->Statistics();
    for (const NotifyDeliveryStats &row : all)
        rows.append(counts(row));
    return rows;
}

// Two sends to A, one refused by B, one that throws; a post to each; a
// broadcast (Plain is no receiver); a push to A and B. Returns once all are
// delivered.
void tst_Statistics::deliverAll()
{
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(B, 1, 0, 0), 7);
    // By hand: Qt 6.3 deprecates QVERIFY_EXCEPTION_THROWN, Qt 5 lacks its successor.
    bool thrown = false;
    try {
        m_service->SendNotify(Thrower, 1, 0, 0);
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    QCOMPARE(m_service->SendNotify(QStringLiteral("Nobody"), 1, 0, 0), -1);
    QVERIFY(m_service->PostNotify(A, 2, 0, 0));
    QVERIFY(m_service->PostNotify(Thrower, 2, 0, 0));
    QVERIFY(m_service->BroadcastNotify(3, 0, 0));
    QVERIFY(m_service->Subscribe(A, 4));
    QVERIFY(m_service->Subscribe(B, 4));
    QVERIFY(m_service->PushNotify(4, 0, 0));
    // 4 sends reached a receiver, 2 posts, 3 broadcast receivers, 2 pushed.
    QVERIFY(waitFor([this] { return m_log.size() == 11; }, kTimeout));
}

void tst_Statistics::offByDefault()
{
    QVERIFY(statistics());
    QVERIFY(!statistics()->IsStatisticsEnabled());
    statistics()->SetStatisticsEnabled(true);
    QVERIFY(statistics()->IsStatisticsEnabled());
}

void tst_Statistics::countsEveryKindOfDelivery()
{
    statistics()->SetStatisticsEnabled(true);
    deliverAll();
    // By name, then send, post, broadcast, push, then event id. Refusals of
    // the service (Nobody, Plain) reach no OnNotify and are not counted.
    const QStringList expected = {
        counts(A, NotifyTrafficEvent::Send, 1, 2, 0, 0),
        counts(A, NotifyTrafficEvent::DeliverPost, 2, 1, 0, 0),
        counts(A, NotifyTrafficEvent::DeliverBroadcast, 3, 1, 0, 0),
        counts(A, NotifyTrafficEvent::DeliverPush, 4, 1, 0, 0),
        counts(B, NotifyTrafficEvent::Send, 1, 1, 1, 0),
        counts(B, NotifyTrafficEvent::DeliverBroadcast, 3, 1, 1, 0),
        counts(B, NotifyTrafficEvent::DeliverPush, 4, 1, 1, 0),
        counts(Thrower, NotifyTrafficEvent::Send, 1, 1, 0, 1),
        counts(Thrower, NotifyTrafficEvent::DeliverPost, 2, 1, 0, 1),
        counts(Thrower, NotifyTrafficEvent::DeliverBroadcast, 3, 1, 0, 1),
    };
    QCOMPARE(table(), expected);
    for (const NotifyDeliveryStats &row : statistics()->Statistics()) {
        QVERIFY(row.lastUs >= 0);
        QVERIFY(row.maxUs >= row.lastUs);
        QVERIFY(row.totalUs >= row.maxUs);
    }
}

void tst_Statistics::offCountsNothing()
{
    deliverAll();
    QCOMPARE(table(), QStringList());
    // Switched off again after counting: what was counted stays, nothing
    // more is added.
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    statistics()->SetStatisticsEnabled(false);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(table(), QStringList{counts(A, NotifyTrafficEvent::Send, 1, 1, 0, 0)});
}

void tst_Statistics::resetEmptiesTheTable()
{
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(B, 5, 0, 0), 7);
    statistics()->ResetStatistics();
    QCOMPARE(table(), QStringList());
    QVERIFY(statistics()->IsStatisticsEnabled());
    QCOMPARE(m_service->SendNotify(B, 5, 0, 0), 7);
    QCOMPARE(table(), QStringList{counts(B, NotifyTrafficEvent::Send, 5, 1, 1, 0)});
}

// A delivery to the row counted last, to another, and to the first again
// after the table has grown many times (every row moved): each counted in
// its own row.
void tst_Statistics::rowsCountedAcrossTheTablesGrowth()
{
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(B, 1, 0, 0), 7);
    for (int eventId = 1000; eventId < 3000; ++eventId)
        QCOMPARE(m_service->SendNotify(A, eventId, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(B, 1, 0, 0), 7);
    const QStringList rows = table();
    QCOMPARE(rows.size(), 2002);
    QCOMPARE(rows.first(), counts(A, NotifyTrafficEvent::Send, 1, 3, 0, 0));
    QCOMPARE(rows.at(1), counts(A, NotifyTrafficEvent::Send, 1000, 1, 0, 0));
    QCOMPARE(rows.last(), counts(B, NotifyTrafficEvent::Send, 1, 2, 2, 0));
    // Reset, the row counted last is gone with the rest.
    statistics()->ResetStatistics();
    QCOMPARE(m_service->SendNotify(B, 1, 0, 0), 7);
    QCOMPARE(table(), QStringList{counts(B, NotifyTrafficEvent::Send, 1, 1, 1, 0)});
}

// A lower bound only: how long a call takes is the receiver's.
void tst_Statistics::timeSpentInOnNotify()
{
    m_hooks[A] = [](int, int param1) { QThread::msleep(unsigned(param1)); };
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(A, 1, 30, 0), 0);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    const QList<NotifyDeliveryStats> rows = statistics()->Statistics();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows.first().maxUs >= 30000, qPrintable(QString::number(rows.first().maxUs)));
    QVERIFY(rows.first().totalUs >= rows.first().maxUs + rows.first().lastUs);
    QVERIFY(rows.first().lastUs < rows.first().maxUs);
}

// Every time a bucket stands for is within 5 % of the times that fall into
// it (exact below 32 µs); beyond the range, the range's end.
void tst_Statistics::histogramWithinItsError()
{
    for (qint64 us = 0; us < (qint64(1) << 21); ++us) {
        const qint64 value = LatencyHistogram::valueOf(LatencyHistogram::bucketOf(us));
        if (qAbs(value - us) * 100 > us * 5)
            QFAIL(qPrintable(QStringLiteral("%1 µs stands as %2").arg(us).arg(value)));
    }
    for (qint64 us = qint64(1) << 21; us < LatencyHistogram::RangeUs; us = us * 1031 / 1000 + 1) {
        const qint64 value = LatencyHistogram::valueOf(LatencyHistogram::bucketOf(us));
        QVERIFY2(qAbs(value - us) * 100 <= us * 5, qPrintable(QString::number(us)));
    }
    QCOMPARE(LatencyHistogram::bucketOf(LatencyHistogram::RangeUs * 100), LatencyHistogram::BucketCount - 1);
    QCOMPARE(LatencyHistogram::bucketOf(-5), 0);
    QVERIFY(sizeof(LatencyHistogram) * 2 <= 1024);
}

void tst_Statistics::histogramPercentiles_data()
{
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<qint64>("p50");
    QTest::addColumn<qint64>("p95");
    QTest::addColumn<qint64>("p99");

    Calls uniform;
    for (qint64 us = 1; us <= 1000; ++us)
        uniform.append({us, 1});
    QTest::newRow("1 to 1000 µs once each") << uniform << qint64(500) << qint64(950) << qint64(990);
    QTest::newRow("one call") << Calls{{7, 1}} << qint64(7) << qint64(7) << qint64(7);
    // Far past 16 bits in one bucket: halved, the shape stays.
    QTest::newRow("a slow tail past the counters' width")
        << Calls{{10, 180000}, {5000, 20000}} << qint64(10) << qint64(5000) << qint64(5000);
    QTest::newRow("beyond the range") << Calls{{qint64(1) << 40, 3}}
        << LatencyHistogram::valueOf(LatencyHistogram::BucketCount - 1)
        << LatencyHistogram::valueOf(LatencyHistogram::BucketCount - 1)
        << LatencyHistogram::valueOf(LatencyHistogram::BucketCount - 1);
}

void tst_Statistics::histogramPercentiles()
{
    QFETCH(Calls, calls);
    QFETCH(qint64, p50);
    QFETCH(qint64, p95);
    QFETCH(qint64, p99);

    LatencyHistogram histogram;
    QCOMPARE(histogram.percentile(50), qint64(-1));
    for (const auto &call : calls) {
        for (int i = 0; i < call.second; ++i)
            histogram.add(call.first);
    }
    const auto near = [](qint64 got, qint64 want) { return qAbs(got - want) * 100 <= want * 5; };
    QVERIFY2(near(histogram.percentile(50), p50), qPrintable(QString::number(histogram.percentile(50))));
    QVERIFY2(near(histogram.percentile(95), p95), qPrintable(QString::number(histogram.percentile(95))));
    QVERIFY2(near(histogram.percentile(99), p99), qPrintable(QString::number(histogram.percentile(99))));
}

// One entry per row, in the rows' order; the handler's times of each call,
// and a queued record's wait from its acceptance.
void tst_Statistics::percentilesKeyedLikeTheRows()
{
    QCOMPARE(statistics()->Percentiles().size(), 0);
    statistics()->SetStatisticsEnabled(true);
    deliverAll();
    m_hooks[A] = [](int, int param1) { QThread::msleep(unsigned(param1)); };
    QCOMPARE(m_service->SendNotify(A, 1, 20, 0), 0);
    const QList<NotifyDeliveryStats> rows = statistics()->Statistics();
    const QList<NotifyDeliveryPercentiles> percentiles = statistics()->Percentiles();
    QCOMPARE(percentiles.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const NotifyDeliveryPercentiles &p = percentiles.at(i);
        QCOMPARE(p.pluginName, rows.at(i).pluginName);
        QCOMPARE(p.kind, rows.at(i).kind);
        QCOMPARE(p.eventId, rows.at(i).eventId);
        QVERIFY(p.handlerP50Us >= 0);
        QVERIFY(p.handlerP50Us <= p.handlerP95Us && p.handlerP95Us <= p.handlerP99Us);
        QVERIFY(p.handlerP99Us <= rows.at(i).maxUs * 105 / 100 + 1);
        // A send waits in no queue; a queued record from its acceptance.
        QCOMPARE(p.queueP50Us >= 0, p.kind != NotifyTrafficEvent::Send);
        QVERIFY(p.queueP50Us <= p.queueP95Us && p.queueP95Us <= p.queueP99Us);
    }
    // A's sends: two quick ones and the one that slept.
    QCOMPARE(percentiles.first().kind, NotifyTrafficEvent::Send);
    QVERIFY2(percentiles.first().handlerP99Us >= 19000, qPrintable(QString::number(percentiles.first().handlerP99Us)));
    statistics()->ResetStatistics();
    QCOMPARE(statistics()->Percentiles().size(), 0);
}

void tst_Statistics::posterRecordsWaitCounted_data()
{
    QTest::addColumn<bool>("posterFirst");
    QTest::newRow("poster made before the statistics are on") << true;
    QTest::newRow("poster made after") << false;
}

// With nobody watching the traffic, a poster's records are still stamped at
// their acceptance while the statistics are on, so their wait is counted
// like the service's own thread's.
void tst_Statistics::posterRecordsWaitCounted()
{
    QFETCH(bool, posterFirst);
    auto *factory = qobject_cast<INotifyPosterFactory *>(static_cast<QObject *>(m_service));
    QVERIFY(factory);
    QSharedPointer<INotifyPoster> poster;
    if (posterFirst)
        poster = factory->CreatePoster();
    statistics()->SetStatisticsEnabled(true);
    if (!posterFirst)
        poster = factory->CreatePoster();
    QVERIFY(poster);
    QVERIFY(m_service->Subscribe(A, 4));
    bool posted = false;
    bool pushed = false;
    std::thread([&] {
        posted = poster->PostNotify(A, 2, 0, 0);
        pushed = poster->PushNotify(4, 0, 0);
    }).join();
    QVERIFY(posted && pushed);
    QVERIFY(waitFor([this] { return m_log.size() == 2; }, kTimeout));
    const QList<NotifyDeliveryPercentiles> percentiles = statistics()->Percentiles();
    QCOMPARE(percentiles.size(), 2);
    for (const NotifyDeliveryPercentiles &p : percentiles)
        QVERIFY2(p.queueP50Us >= 0, qPrintable(QString::number(int(p.kind))));
}

// A plugin's literal name lives in its module's memory, which may be gone
// while the table still holds the name; raw data stands in for it here.
void tst_Statistics::keptNameOwnsItsCharacters()
{
    QChar characters[] = {QLatin1Char('A')};
    const QString borrowed = QString::fromRawData(characters, 1);
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(borrowed, 1, 0, 0), 0);
    characters[0] = QLatin1Char('X');
    QCOMPARE(table(), QStringList{counts(A, NotifyTrafficEvent::Send, 1, 1, 0, 0)});
}

// The destroy event sent from inside a counted OnNotify: nothing of the gone
// service may be touched afterwards (the sanitizer build shows it).
void tst_Statistics::serviceDestroyedInsideACountedCall()
{
    m_hooks[A] = [this](int eventId, int) {
        if (eventId == 2)
            QCOMPARE(m_service->SendNotify(B, 1, 0, 0), 7);
        CNotifyUIService::DestroyInstance();
    };
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(A, 2, 0, 0), 0);
    m_service = CNotifyUIService::GetInstance();
    QVERIFY(!statistics()->IsStatisticsEnabled());
    QCOMPARE(table(), QStringList());
}

void tst_Statistics::refusedFromAnotherThread()
{
    statistics()->SetStatisticsEnabled(true);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    INotifyStatistics *shared = statistics();
    bool enabled = true;
    int rows = -1;
    std::thread other([&] {
        shared->ResetStatistics();
        shared->SetStatisticsEnabled(false);
        enabled = shared->IsStatisticsEnabled();
        rows = int(shared->Statistics().size());
    });
    other.join();
    QVERIFY(!enabled);
    QCOMPARE(rows, 0);
    QVERIFY(statistics()->IsStatisticsEnabled());
    QCOMPARE(table(), QStringList{counts(A, NotifyTrafficEvent::Send, 1, 1, 0, 0)});
    QCOMPARE(m_trace->warnings().size(), 4);
}

QTEST_GUILESS_MAIN(tst_Statistics)
#include "tst_statistics.moc"
