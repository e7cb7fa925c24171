// Runs delivered in time slices: the budget's rule on a clock of the test's
// own, then the service's sliced runs. The service's slices are made
// independent of time by a budget of 0, which ends each slice at its first
// reading of the clock, after a single record.

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "INotifyInspector.h"
#include "INotifyPoster.h"
#include "INotifyPosterFactory.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "SliceAlarm.h"
#include "SliceBudget.h"
#include "TestReceiver.h"
#include "ThreadNotify.h"
#include "TraceCapture.h"
#include "WaitFor.h"

namespace {

// A clock that moves only when the test says, and counts its readings.
struct TestClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<TestClock>;

    static time_point now()
    {
        ++readings;
        return time_point(elapsed);
    }

    static duration elapsed;
    static int readings;
};

TestClock::duration TestClock::elapsed{0};
int TestClock::readings = 0;

using TestBudget = BasicSliceBudget<TestClock>;
// Runs of records of one cost: (count, nanoseconds each).
using Costs = QList<QPair<int, int>>;

const QString A = QStringLiteral("A");
const QString Tick = QStringLiteral("tick");
const int kEvent = 1;
// Seven slices of one record each.
const int kBurst = 7;
// A burst sliced whatever a slice's first stride, up to 64 records.
const int kLongBurst = 70;
// Records of another event, queued behind a burst.
const int kLater = 2;

} // namespace

class tst_Slices : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void budgetEndsSlicesByTheClock_data();
    void budgetEndsSlicesByTheClock();
    void alarmCutsALongStrideShort();

    void burstDeliveredInSlices_data();
    void burstDeliveredInSlices();
    void nestedLoopInsideSlicedRun_data();
    void nestedLoopInsideSlicedRun();
    void stopInsideSlicedRun_data();
    void stopInsideSlicedRun();
    void unsubscribedBetweenSlices_data();
    void unsubscribedBetweenSlices();
    void otherQueueWaitsForSlicedRun_data();
    void otherQueueWaitsForSlicedRun();
    void endBetweenSlicesDeliversTheRun_data();
    void endBetweenSlicesDeliversTheRun();

public:
    // Where a record of the other queue is queued while a burst is sliced.
    enum Where { AfterTheBurst, BetweenSlices, NestedLoopBetweenSlices, PosterBetweenSlices };
    Q_ENUM(Where)
    // What ends the service, or the application's loop, between two slices.
    enum End { Destroy, DestroyInNestedLoop, AboutToQuit };
    Q_ENUM(End)

private:
    // Sizes of the slices in which a run of count records goes, at a budget
    // of 0.
    static QList<int> slicesAtNoBudget(int count);
    // The service's lines of one record of kind delivered to A (a
    // broadcast: to every plugin, and A is the only one), with the lines of
    // what A does in its OnNotify.
    static QStringList linesOfRecord(Kind kind, const QStringList &receiverLines = {});
    // Runs action once: inside A's OnNotify of the record whose param1 is at,
    // or (at < 0) in a timer, at the first turn of the event loop after a
    // slice.
    void actOnceAt(int at, const std::function<void()> &action);
    // Between the slices of deliveries, at least one tick.
    void verifyTicksBetween(const QList<int> &slices);
    NotifyQueueState queueState();
    int deliveries() const { return int(received(A).size()); }
    // Runs the event loop until it has turned twice.
    static void turnTwice();
    // kind's record of kLater through a poster, from a thread of its own.
    bool enqueueFromPoster(Kind kind);

    std::unique_ptr<QTimer> m_ticker;
};

void tst_Slices::init()
{
    initService();
    m_service->SetSliceBudget(std::chrono::microseconds(0));
    addReceiver(A);
    QVERIFY(m_service->Subscribe(A, kEvent));
    m_trace->clear();
}

void tst_Slices::cleanup()
{
    m_ticker.reset();
    cleanupService();
}

QList<int> tst_Slices::slicesAtNoBudget(int count)
{
    QList<int> slices;
    for (int left = count; left > 0; --left)
        slices.append(1);
    return slices;
}

QStringList tst_Slices::linesOfRecord(Kind kind, const QStringList &receiverLines)
{
    const QStringList delivered = Trace::sendDelivered(0, receiverLines);
    switch (kind) {
    case Post:
        return QStringList{line("onPostSignal", "PostNotify")} + delivered;
    case Broadcast:
        return QStringList{line("onBroadcastSignal", "BraodNotify")} + delivered;
    case Push:
    case Send:
        break;
    }
    return delivered;
}

void tst_Slices::actOnceAt(int at, const std::function<void()> &action)
{
    auto done = std::make_shared<bool>(false);
    const auto once = [done, action] {
        if (*done)
            return;
        *done = true;
        action();
    };
    if (at >= 0) {
        m_hooks[A] = [at, once](int, int param1) {
            if (param1 == at)
                once();
        };
        return;
    }
    // A timer of 0 ms times out at every turn of the loop.
    m_ticker.reset(new QTimer);
    QObject::connect(m_ticker.get(), &QTimer::timeout, [this, once] {
        if (deliveries() > 0)
            once();
    });
    m_ticker->start(0);
}

void tst_Slices::verifyTicksBetween(const QList<int> &slices)
{
    // The index of each slice's first delivery, the first slice's apart.
    QList<int> firsts;
    int first = 0;
    for (int i = 0; i + 1 < slices.size(); ++i) {
        first += slices.at(i);
        firsts.append(first);
    }
    int delivered = 0;
    bool tickSince = false;
    for (const QString &entry : std::as_const(m_log)) {
        if (entry == Tick) {
            tickSince = true;
            continue;
        }
        QVERIFY2(tickSince || !firsts.contains(delivered),
                 qPrintable(QStringLiteral("no turn of the loop before delivery %1").arg(delivered)));
        tickSince = false;
        ++delivered;
    }
}

NotifyQueueState tst_Slices::queueState()
{
    auto *inspector = qobject_cast<INotifyInspector *>(static_cast<QObject *>(m_service));
    return inspector ? inspector->QueueState() : NotifyQueueState();
}

void tst_Slices::turnTwice()
{
    // A timer of its own: a timer does not time out again while its own
    // handler runs.
    QTimer turns;
    int turned = 0;
    QObject::connect(&turns, &QTimer::timeout, [&turned] { ++turned; });
    turns.start(0);
    QVERIFY(waitFor([&turned] { return turned >= 2; }, kTimeout));
}

bool tst_Slices::enqueueFromPoster(Kind kind)
{
    const QSharedPointer<INotifyPoster> poster =
            qobject_cast<INotifyPosterFactory *>(static_cast<QObject *>(m_service))->CreatePoster();
    bool accepted = false;
    std::thread([&] {
        if (kind == Post)
            accepted = poster->PostNotify(A, kLater, 0, 0);
        else if (kind == Broadcast)
            accepted = poster->BroadcastNotify(kLater, 0, 0);
        else
            accepted = poster->PushNotify(kLater, 0, 0);
    }).join();
    return accepted;
}

void tst_Slices::budgetEndsSlicesByTheClock_data()
{
    // The budget; what the records cost, as runs of records of one cost
    // ("count x ns"), taken in turn by slices that start afresh; then per
    // slice the records it took and the readings of the clock it made (one
    // as it began, then one per stride). At 5 ms a record is cheap below
    // 5 ms / 256 (19.5 us): the stride doubles from 1 to 256 in eight
    // readings (255 records), then stays.
    QTest::addColumn<int>("budgetUs");
    QTest::addColumn<Costs>("costs");
    QTest::addColumn<QList<int>>("records");
    QTest::addColumn<QList<int>>("readings");

    // 255 records, then strides of 256, until the first reading at 5 ms or
    // past it; every slice starts at a stride of 1 again.
    QTest::newRow("cheap records") << 5000 << Costs{{2 * 50175, 100}}
                                   << QList<int>{50175, 50175} << QList<int>{204, 204};
    // A fresh queue's slow records: a reading after every one.
    QTest::newRow("10 ms records") << 5000 << Costs{{3, 10000000}} << QList<int>{1, 1, 1}
                                   << QList<int>{2, 2, 2};
    QTest::newRow("1 ms records") << 5000 << Costs{{10, 1000000}} << QList<int>{5, 5}
                                  << QList<int>{6, 6};
    // The stride learnt in a slice of cheap records is not the next one's.
    QTest::newRow("2 ms records after cheap ones")
            << 5000 << Costs{{50175, 100}, {6, 2000000}} << QList<int>{50175, 3, 3}
            << QList<int>{204, 4, 4};
    // Records at the edge of cheap: the stride grows while under it...
    QTest::newRow("just under cheap") << 5000 << Costs{{255 + 256, 19000}}
                                      << QList<int>{255 + 256} << QList<int>{1 + 8 + 1};
    // ...and stays at one record when not.
    QTest::newRow("just over cheap") << 5000 << Costs{{257, 19600}} << QList<int>{256}
                                     << QList<int>{1 + 256};
    // A slower record within a stride of cheap ones drops the stride back
    // to 1; cheap ones grow it again.
    QTest::newRow("a slow record among cheap ones")
            << 5000 << Costs{{10, 100}, {1, 1000000}, {50000, 100}}
            << QList<int>{15 + 255 + 156 * 256} << QList<int>{1 + 4 + 8 + 156};
    QTest::newRow("no budget") << 0 << Costs{{3, 100}} << QList<int>{1, 1, 1}
                               << QList<int>{2, 2, 2};
}

void tst_Slices::budgetEndsSlicesByTheClock()
{
    QFETCH(int, budgetUs);
    QFETCH(Costs, costs);
    QFETCH(QList<int>, records);
    QFETCH(QList<int>, readings);

    TestBudget budget;
    QCOMPARE(budget.budget(), std::chrono::nanoseconds(SliceBudget::kDefaultBudget));
    budget.setBudget(std::chrono::microseconds(budgetUs));
    int phase = 0;
    int leftInPhase = costs.first().first;
    for (int i = 0; i < records.size(); ++i) {
        TestClock::readings = 0;
        TestBudget::Slice slice = budget.beginSlice(nullptr);
        int taken = 0;
        // Bounded: a slice that never ends fails rather than hangs.
        bool spent = false;
        while (!spent && taken <= records.at(i) && phase < costs.size()) {
            TestClock::elapsed += std::chrono::nanoseconds(costs.at(phase).second);
            if (--leftInPhase == 0 && ++phase < costs.size())
                leftInPhase = costs.at(phase).first;
            ++taken;
            spent = slice.spentAfterRecord();
        }
        QVERIFY2(spent, qPrintable(QStringLiteral("slice %1 did not end").arg(i)));
        QCOMPARE(taken, records.at(i));
        QCOMPARE(TestClock::readings, readings.at(i));
    }
}

// Once cheap records have earned a long stride, the slice arms the alarm;
// sounded at the budget's end (here by the test, in the worker's place), it
// makes the next record read the clock. Armings nest, and finishing a slice
// gives the alarm back.
void tst_Slices::alarmCutsALongStrideShort()
{
    TestBudget budget;
    budget.setBudget(std::chrono::milliseconds(5));
    SliceAlarm alarm;
    TestClock::readings = 0;
    // Cheap records of 10 us: readings after records 1, 3, 7, 15, 31, 63.
    const auto records = [](TestBudget::Slice &slice, int count) {
        for (int i = 0; i < count; ++i) {
            TestClock::elapsed += std::chrono::microseconds(10);
            QVERIFY(!slice.spentAfterRecord());
        }
    };
    TestBudget::Slice slice = budget.beginSlice(&alarm);
    // A long stride, but less than a sixteenth of the budget (312.5 us) run.
    records(slice, 31);
    QCOMPARE(TestClock::readings, 1 + 5);
    QVERIFY(alarm.sound() < SliceAlarm::Clock::duration::zero());
    // Past it, at the next reading.
    records(slice, 32);
    QCOMPARE(TestClock::readings, 1 + 6);
    QVERIFY(alarm.sound() >= SliceAlarm::Clock::duration::zero());
    {
        // A slice of a nested loop's run: its own alarm, then the outer's.
        TestBudget::Slice inner = budget.beginSlice(&alarm);
        records(inner, 63);
        inner.finish();
    }
    bool sounded = false;
    QVERIFY(pollFor([&] {
        alarm.sound(&sounded);
        return sounded;
    }, kTimeout));
    const int readings = TestClock::readings;
    TestClock::elapsed += std::chrono::nanoseconds(100);
    QVERIFY(!slice.spentAfterRecord());
    QCOMPARE(TestClock::readings, readings + 1);
    slice.finish();
    QVERIFY(alarm.sound() < SliceAlarm::Clock::duration::zero());
}

void tst_Slices::burstDeliveredInSlices_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("count");

    const char *names[] = {"post", "broadcast", "push"};
    for (Kind kind : {Post, Broadcast, Push}) {
        QTest::addRow("%s, one slice", names[kind]) << kind << 1;
        QTest::addRow("%s, two slices", names[kind]) << kind << 2;
        QTest::addRow("%s, seven slices", names[kind]) << kind << kBurst;
    }
}

// Each slice is a slot call of its own, with its "called" line; every record
// is delivered once, in order, with the lines it has in a run of one slice.
// Between two slices the event loop turns: a timer that falls due during a
// slice (started by the receiver of its last record) times out before the
// next slice begins, and meanwhile the run counts as scheduled.
void tst_Slices::burstDeliveredInSlices()
{
    QFETCH(Kind, kind);
    QFETCH(int, count);

    const QList<int> slices = slicesAtNoBudget(count);
    QSet<int> lastOfSlice;
    int last = -1;
    for (int i = 0; i + 1 < slices.size(); ++i)
        lastOfSlice.insert(last += slices.at(i));
    std::vector<std::unique_ptr<QTimer>> timers;
    bool unscheduledBetweenSlices = false;
    m_hooks[A] = [&](int, int param1) {
        if (!lastOfSlice.contains(param1))
            return;
        timers.emplace_back(new QTimer);
        QTimer *timer = timers.back().get();
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [&] {
            m_log.append(Tick);
            if (!queueState().runScheduled)
                unscheduledBetweenSlices = true;
        });
        timer->start(0);
    };
    QStringList expectedLines;
    QStringList expectedDeliveries;
    for (int i = 0; i < count; ++i) {
        QVERIFY(enqueue(kind, A, kEvent, i));
        expectedLines += enqueueLines(kind);
        expectedDeliveries.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    }
    for (int size : slices) {
        expectedLines.append(line(slotOf(kind), "called"));
        for (int i = 0; i < size; ++i)
            expectedLines += linesOfRecord(kind);
    }

    QVERIFY(waitFor([&] { return deliveries() == count && !queueState().runScheduled; }, kTimeout));
    processPostedEvents();
    QCOMPARE(received(A), expectedDeliveries);
    QCOMPARE(serviceLines(), expectedLines);
    QCOMPARE(m_log.count(Tick), slices.size() - 1);
    verifyTicksBetween(slices);
    QVERIFY(!unscheduledBetweenSlices);
}

void tst_Slices::nestedLoopInsideSlicedRun_data()
{
    // Where a nested event loop runs: in the receiver of the record of that
    // index, or (-1) in a timer between the first two slices. It runs until
    // the loop has turned twice, after queueing one more record.
    // Whether records are delivered inside the nested loop: not inside a
    // receiver's, whose run is under way; inside the timer's, where the run
    // awaiting the turn goes on.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("deliversInside");

    const char *names[] = {"post", "broadcast", "push"};
    for (Kind kind : {Post, Broadcast, Push}) {
        QTest::addRow("%s, a receiver in the first slice", names[kind]) << kind << 0 << false;
        QTest::addRow("%s, a receiver in a later slice", names[kind])
                << kind << kBurst - 3 << false;
        QTest::addRow("%s, a timer between slices", names[kind]) << kind << -1 << true;
    }
}

// Whatever a nested loop lets in (the continuation, the worker's slot call
// for the record queued meanwhile) waits for the run under way, and a run
// that awaits the loop's turn goes on inside the nested loop: nothing is
// overtaken, nothing delivered twice.
void tst_Slices::nestedLoopInsideSlicedRun()
{
    QFETCH(Kind, kind);
    QFETCH(int, at);
    QFETCH(bool, deliversInside);

    bool nested = false;
    int deliveredInside = 0;
    actOnceAt(at, [&] {
        nested = true;
        const int before = deliveries();
        QVERIFY(enqueue(kind, A, kEvent, kBurst));
        // A timer of its own: a timer does not time out again while its own
        // handler runs.
        QTimer turns;
        int turned = 0;
        QObject::connect(&turns, &QTimer::timeout, [&turned] { ++turned; });
        turns.start(0);
        QVERIFY(waitFor([&turned] { return turned >= 2; }, kTimeout));
        deliveredInside = deliveries() - before;
    });
    QStringList expectedDeliveries;
    QStringList expectedLines;
    for (int i = 0; i < kBurst; ++i) {
        QVERIFY(enqueue(kind, A, kEvent, i));
        expectedLines += enqueueLines(kind);
    }
    // The record queued in the nested loop comes last; it is queued inside
    // its receiver's call, or between the first two slices.
    for (int i = 0; i <= kBurst; ++i) {
        expectedDeliveries.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
        if (at < 0 && i == 1)
            expectedLines += enqueueLines(kind);
        expectedLines += linesOfRecord(kind, i == at ? enqueueLines(kind) : QStringList());
    }

    QVERIFY(waitFor([&] { return deliveries() == kBurst + 1 && !queueState().runScheduled; },
                    kTimeout));
    processPostedEvents();
    QVERIFY(nested);
    QCOMPARE(deliveredInside > 0, deliversInside);
    QCOMPARE(received(A), expectedDeliveries);
    QStringList lines = serviceLines();
    lines.removeAll(line(slotOf(kind), "called"));
    QCOMPARE(lines, expectedLines);
}

void tst_Slices::stopInsideSlicedRun_data()
{
    // Where StopThread comes: in the receiver of the record of that index,
    // or (-1) from another thread, in a timer between the first two slices.
    // Just before it, one more record is queued there; just after it, a
    // last one is refused.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("at");

    const char *names[] = {"post", "broadcast", "push"};
    for (Kind kind : {Post, Broadcast, Push}) {
        QTest::addRow("%s, by a receiver in the first slice", names[kind]) << kind << 0;
        QTest::addRow("%s, by a receiver in a later slice", names[kind]) << kind << kBurst - 3;
        QTest::addRow("%s, from another thread between slices", names[kind]) << kind << -1;
    }
}

// Every record accepted before the stop is delivered, once and in order,
// the one queued just before it too: the run goes on in its slices with the
// worker stopped. What comes after the stop is refused.
void tst_Slices::stopInsideSlicedRun()
{
    QFETCH(Kind, kind);
    QFETCH(int, at);

    bool stopped = false;
    bool acceptedBefore = false;
    bool acceptedAfter = true;
    actOnceAt(at, [&] {
        stopped = true;
        acceptedBefore = enqueue(kind, A, kEvent, kBurst);
        if (at < 0)
            std::thread([this] { m_service->StopThread(); }).join();
        else
            m_service->StopThread();
        acceptedAfter = enqueue(kind, A, kEvent, kBurst + 1);
    });
    QStringList expected;
    for (int i = 0; i < kBurst; ++i)
        QVERIFY(enqueue(kind, A, kEvent, i));
    for (int i = 0; i <= kBurst; ++i)
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));

    QVERIFY(waitFor([&] { return deliveries() == kBurst + 1 && !queueState().runScheduled; },
                    kTimeout));
    QVERIFY(pollFor([this] { return m_worker->isFinished(); }, kTimeout));
    processPostedEvents();
    QVERIFY(stopped);
    QVERIFY(acceptedBefore);
    QVERIFY(!acceptedAfter);
    QCOMPARE(received(A), expected);
    const NotifyQueueState state = queueState();
    QVERIFY(!state.workerRunning);
    QVERIFY(!state.runScheduled);
    QCOMPARE(state.posts + state.broadcasts + state.pushes, 0);
}

void tst_Slices::unsubscribedBetweenSlices_data()
{
    // Where the last subscription goes: in the receiver of the record of
    // that index (the last of the first slice), or (-1) in a timer between
    // the first two slices; and whether a push is made just after, with the
    // registry empty.
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("pushAfter");
    QTest::newRow("by the receiver of a slice's last record") << 0 << false;
    QTest::newRow("in a timer between slices") << -1 << false;
    QTest::newRow("in a timer between slices, then a push") << -1 << true;
}

// Pushes made while a subscription existed go to their event's subscribers
// as they stand when each is delivered, or are dropped when it has none, as
// in a run of one slice: the rest of the run does not wait for a
// subscription to come, as a push made with the registry empty does.
void tst_Slices::unsubscribedBetweenSlices()
{
    QFETCH(int, at);
    QFETCH(bool, pushAfter);
    actOnceAt(at, [&] {
        QVERIFY(m_service->UnSubscribe(A, kEvent));
        if (pushAfter)
            QVERIFY(enqueue(Push, A, kEvent, kBurst));
    });
    QStringList expected;
    for (int i = 0; i < kBurst; ++i) {
        QVERIFY(enqueue(Push, A, kEvent, i));
        if (i < 1)
            expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    }
    QVERIFY(waitFor([&] { return deliveries() >= 1 && !queueState().runScheduled; }, kTimeout));
    processPostedEvents();
    QCOMPARE(received(A), expected);
    QCOMPARE(queueState().pushes, pushAfter ? 1 : 0);

    // A later subscriber gets the later pushes alone.
    QVERIFY(m_service->Subscribe(A, kEvent));
    QVERIFY(enqueue(Push, A, kEvent, kBurst + 1));
    for (int i = pushAfter ? kBurst : kBurst + 1; i <= kBurst + 1; ++i)
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    QVERIFY(waitFor([&] { return deliveries() == int(expected.size()) && !queueState().runScheduled; },
                    kTimeout));
    processPostedEvents();
    QCOMPARE(received(A), expected);
}

void tst_Slices::otherQueueWaitsForSlicedRun_data()
{
    QTest::addColumn<Kind>("burst");
    QTest::addColumn<Kind>("later");
    QTest::addColumn<Where>("where");

    const char *names[] = {"post", "broadcast", "push"};
    const QList<QPair<Kind, Kind>> pairs{{Post, Push}, {Broadcast, Push}, {Push, Post},
                                         {Push, Broadcast}};
    const char *places[] = {"after the burst", "in a timer between slices",
                            "in a timer's nested loop between slices",
                            "by a poster between slices"};
    for (const auto &pair : pairs) {
        for (Where where : {AfterTheBurst, BetweenSlices, NestedLoopBetweenSlices,
                            PosterBetweenSlices}) {
            // Queued together, the worker's wakes set their runs off in its
            // order (post, push, broadcast), sliced or not.
            const auto order = [](Kind kind) { return kind == Post ? 0 : kind == Push ? 1 : 2; };
            if (where == AfterTheBurst && order(pair.second) < order(pair.first))
                continue;
            QTest::addRow("%s burst, %s %s", names[pair.first], names[pair.second], places[where])
                    << pair.first << pair.second << where;
        }
    }
}

// The unsliced run delivers the whole burst in one slot call, before a run
// of the other queue can begin: a record of the other queue queued after
// the burst, or while it is sliced, comes after its last record, however it
// comes in.
void tst_Slices::otherQueueWaitsForSlicedRun()
{
    QFETCH(Kind, burst);
    QFETCH(Kind, later);
    QFETCH(Where, where);

    QVERIFY(m_service->Subscribe(A, kLater));
    bool queued = false;
    const auto queueLater = [&] {
        switch (where) {
        case AfterTheBurst:
        case BetweenSlices:
            queued = enqueue(later, A, kLater);
            break;
        case NestedLoopBetweenSlices:
            queued = enqueue(later, A, kLater);
            turnTwice();
            break;
        case PosterBetweenSlices:
            queued = enqueueFromPoster(later);
            break;
        }
    };
    QStringList expected;
    for (int i = 0; i < kLongBurst; ++i) {
        QVERIFY(enqueue(burst, A, kEvent, i));
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    }
    expected.append(QStringLiteral("%1 0 0").arg(kLater));
    if (where == AfterTheBurst)
        queueLater();
    else
        actOnceAt(-1, queueLater);

    QVERIFY(waitFor([&] { return deliveries() == kLongBurst + 1 && !queueState().runScheduled; },
                    kTimeout));
    processPostedEvents();
    QVERIFY(queued);
    QCOMPARE(received(A), expected);
}

void tst_Slices::endBetweenSlicesDeliversTheRun_data()
{
    // Whether A leaves the container just before the end.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("receiverGone");

    const char *names[] = {"post", "broadcast", "push"};
    for (Kind kind : {Post, Broadcast, Push}) {
        QTest::addRow("%s, destroyed", names[kind]) << kind << Destroy << false;
        QTest::addRow("%s, destroyed in a nested loop", names[kind])
                << kind << DestroyInNestedLoop << false;
        QTest::addRow("%s, the application about to quit", names[kind])
                << kind << AboutToQuit << false;
        QTest::addRow("%s, destroyed with the receiver gone", names[kind])
                << kind << Destroy << true;
    }
}

// A destroy (or the application's quitting) between two slices comes, for
// the unsliced run, after its last record: the rest of the run is delivered
// first, to the receivers still in the container. A record queued just
// before, in no run yet, is freed by a destroy as it always was.
void tst_Slices::endBetweenSlicesDeliversTheRun()
{
    QFETCH(Kind, kind);
    QFETCH(End, end);
    QFETCH(bool, receiverGone);

    int atEnd = -1;
    actOnceAt(-1, [&] {
        QVERIFY(enqueue(kind, A, kEvent, kLongBurst));
        if (receiverGone)
            QVERIFY(m_container->RemovePlugin(A));
        atEnd = deliveries();
        switch (end) {
        case Destroy:
            CNotifyUIService::DestroyInstance();
            break;
        case DestroyInNestedLoop:
            QTimer::singleShot(0, [] { CNotifyUIService::DestroyInstance(); });
            turnTwice();
            break;
        case AboutToQuit:
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                              Qt::DirectConnection));
            break;
        }
    });
    QStringList expected;
    for (int i = 0; i < kLongBurst; ++i) {
        QVERIFY(enqueue(kind, A, kEvent, i));
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(i));
    }
    const bool destroyed = end != AboutToQuit;
    QVERIFY(waitFor([&] { return atEnd >= 0; }, kTimeout));
    // Delivered by the time the end was acted on, unless nobody was there.
    if (receiverGone)
        expected = expected.mid(0, atEnd);
    else
        QCOMPARE(deliveries(), kLongBurst);
    if (destroyed) {
        m_service = nullptr;
        m_worker = nullptr;
    } else {
        expected.append(QStringLiteral("%1 %2 0").arg(kEvent).arg(kLongBurst));
        QVERIFY(waitFor([&] { return !queueState().runScheduled; }, kTimeout));
    }
    processPostedEvents();
    QCOMPARE(received(A), expected);
}

QTEST_GUILESS_MAIN(tst_Slices)
#include "tst_slices.moc"
