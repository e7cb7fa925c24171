#include <QEventLoop>
#include <QMetaEnum>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "TestReceiver.h"

namespace {

// How often a receiver that feeds itself goes round before it stops.
const int kRounds = 20;

// One delivery as received() gives it; every param2 here is 0.
QString entry(int eventId, int param1)
{
    return QStringLiteral("%1 %2 0").arg(eventId).arg(param1);
}

QStringList got(std::initializer_list<std::pair<int, int>> deliveries)
{
    QStringList entries;
    for (const auto &delivery : deliveries)
        entries.append(entry(delivery.first, delivery.second));
    return entries;
}

// Event eventId with param1 running from first to last, either way.
QStringList run(int eventId, int first, int last)
{
    QStringList entries;
    const int step = first <= last ? 1 : -1;
    for (int param1 = first; param1 != last + step; param1 += step)
        entries.append(entry(eventId, param1));
    return entries;
}

const char *nameOf(ServiceFixture::Kind kind)
{
    return QMetaEnum::fromType<ServiceFixture::Kind>().valueToKey(kind);
}

const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QString C = QStringLiteral("C");

} // namespace

// Receivers that throw, that call back into the service from OnNotify, and
// that remove or destroy plugins, or the service itself, while a queue is
// being drained. Every receiver's deliveries are compared in full, so a
// record delivered twice or lost shows.
class tst_Hostile : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void throwAfterQueueing_data();
    void throwAfterQueueing();

    void selfFeedingReceiverEnds_data();
    void selfFeedingReceiverEnds();
    void selfFeedingReceiverLetsTheLoopTurn_data();
    void selfFeedingReceiverLetsTheLoopTurn();
    void nestedEventLoopKeepsOrder_data();
    void nestedEventLoopKeepsOrder();
    void registryEditsAndStopFromOnNotify_data();
    void registryEditsAndStopFromOnNotify();

    void pluginGoesDuringDrain_data();
    void pluginGoesDuringDrain();
    void subscriptionsEditedDuringPush_data();
    void subscriptionsEditedDuringPush();
    void serviceDestroyedFromOnNotify_data();
    void serviceDestroyedFromOnNotify();

private:
    void addSubscribers(const QStringList &names);
    void actOnFirstDelivery(const std::function<void(const QString &actor)> &act);
    QStringList othersThan(const QString &name) const;
    void stillServes(const QString &name);
    // Runs a nested event loop, as a modal dialog does, through everything
    // posted to this thread before the call.
    static void spinNestedLoop();

    // The subscribers of event 1, in the container's order.
    QStringList m_names;
    // The receiver that got the first delivery of a drain, when a test lets
    // whichever comes first act: a push reaches subscribers in the
    // registry's own order, which is not known in advance.
    QString m_actor;
    // How deeply calls of a receiver's OnNotify nest, now and at most.
    int m_depth = 0;
    int m_deepest = 0;
};

void tst_Hostile::init()
{
    initService();
    m_names.clear();
    m_actor.clear();
    m_depth = 0;
    m_deepest = 0;
}

void tst_Hostile::cleanup()
{
    cleanupService();
}

// Receivers of these names, in this order, each subscribed to event 1.
void tst_Hostile::addSubscribers(const QStringList &names)
{
    m_names = names;
    for (const QString &name : names) {
        addReceiver(name);
        QVERIFY(m_service->Subscribe(name, 1));
    }
}

// Every subscriber may act, but only the first to receive event 1 does.
void tst_Hostile::actOnFirstDelivery(const std::function<void(const QString &actor)> &act)
{
    for (const QString &name : std::as_const(m_names)) {
        m_hooks[name] = [this, name, act](int eventId, int) {
            if (eventId != 1 || !m_actor.isNull())
                return;
            m_actor = name;
            act(name);
        };
    }
}

QStringList tst_Hostile::othersThan(const QString &name) const
{
    QStringList others = m_names;
    others.removeAll(name);
    return others;
}

// One notification of every kind still reaches name, once each.
void tst_Hostile::stillServes(const QString &name)
{
    m_log.clear();
    QVERIFY(m_service->Subscribe(name, 99));
    deliver(Send, name, 99, 1);
    deliver(Post, name, 99, 2);
    deliver(Broadcast, QString(), 99, 3);
    deliver(Push, QString(), 99, 4);
    // The post and the push queue are drained by runs of their own.
    const auto sortedReceived = [this, name] {
        QStringList entries = received(name);
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sortedReceived(), run(99, 1, 4), kTimeout);
    processPostedEvents();
    QCOMPARE(sortedReceived(), run(99, 1, 4));
    QVERIFY(m_service->UnSubscribe(name, 99));
}

void tst_Hostile::spinNestedLoop()
{
    QEventLoop loop;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    loop.exec();
}

void tst_Hostile::throwAfterQueueing_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("nested");
    QTest::addColumn<QStringList>("toB");
    QTest::addColumn<QStringList>("toC");

    // What A queues before throwing: a post of event 2 to B and a push of
    // event 3 (B subscribed), with A's param1. It waits for runs of its own
    // after the run delivering to A, the posts' first, since their wake
    // comes first. Sent at once, all four are queued before either run.
    const QStringList postsThenPushes = got({{2, 1}, {2, 2}, {3, 1}, {3, 2}});
    const QStringList broadcast = got({{1, 1}, {1, 2}});
    for (bool nested : {false, true}) {
        const char *how = nested ? "nested send throws" : "throws";
        const QStringList sentToC = nested ? got({{4, 1}, {4, 2}}) : QStringList();
        QTest::addRow("send, %s", how) << Send << nested << postsThenPushes << sentToC;
        QTest::addRow("post, %s", how) << Post << nested << postsThenPushes << sentToC;
        QTest::addRow("broadcast, %s", how)
                << Broadcast << nested << broadcast + postsThenPushes
                << (nested ? got({{4, 1}, {1, 1}, {4, 2}, {1, 2}}) : broadcast);
        QTest::addRow("push, %s", how) << Push << nested << postsThenPushes << sentToC;
    }
}

// A gets event 1 twice. Each time it first queues a post and a push for B,
// then throws: itself (an int, not a std::exception), or out of a SendNotify
// to C that it makes and does not catch. Sent at once, the throw reaches the
// caller; queued, it costs A's own delivery and nothing else.
void tst_Hostile::throwAfterQueueing()
{
    QFETCH(Kind, kind);
    QFETCH(bool, nested);
    QFETCH(QStringList, toB);
    QFETCH(QStringList, toC);
    addReceiver(A);
    addReceiver(B);
    addReceiver(C);
    QVERIFY(m_service->Subscribe(A, 1));
    QVERIFY(m_service->Subscribe(B, 3));
    m_hooks[A] = [this, nested](int eventId, int param1) {
        if (eventId != 1)
            return;
        deliver(Post, B, 2, param1);
        deliver(Push, QString(), 3, param1);
        if (!nested)
            throw 42;
        m_service->SendNotify(C, 4, param1, 0);
    };
    m_hooks[C] = [](int eventId, int) {
        if (eventId == 4)
            throw std::runtime_error("C");
    };

    for (int param1 : {1, 2}) {
        if (kind != Send) {
            deliver(kind, A, 1, param1);
            continue;
        }
        bool reachedCaller = false;
        try {
            m_service->SendNotify(A, 1, param1, 0);
        } catch (int) {
            reachedCaller = !nested;
        } catch (const std::runtime_error &) {
            reachedCaller = nested;
        }
        QVERIFY(reachedCaller);
    }

    QTRY_COMPARE_WITH_TIMEOUT(received(B), toB, kTimeout);
    processPostedEvents();
    QCOMPARE(received(A), got({{1, 1}, {1, 2}}));
    QCOMPARE(received(B), toB);
    QCOMPARE(received(C), toC);
    // Once per throw, however deep it started; the calls it cut short write
    // no outcome line, and all others succeeded.
    QStringList thrown;
    if (kind != Send) {
        const QString caught = line(slotOf(kind), "Delivery threw an exception");
        thrown = QStringList{caught, caught};
    }
    QCOMPARE(m_trace->linesContaining(QStringLiteral("threw")), thrown);
    QCOMPARE(m_trace->count(line("SendNotify", "SendNotify Success")),
             int(toB.size() + toC.size()) - (nested ? 2 : 0));
    QVERIFY(m_trace->linesContaining(QStringLiteral("SendNotify Error")).isEmpty());

    m_hooks.clear();
    stillServes(A);
}

void tst_Hostile::selfFeedingReceiverEnds_data()
{
    QTest::addColumn<Kind>("first");
    QTest::addColumn<Kind>("again");
    QTest::addColumn<bool>("spins");

    for (Kind first : {Send, Post, Broadcast, Push}) {
        for (Kind again : {Send, Post, Broadcast, Push})
            QTest::addRow("%s from %s", nameOf(again), nameOf(first)) << first << again << false;
    }
    for (Kind kind : {Post, Broadcast, Push})
        QTest::addRow("%s, running a nested event loop", nameOf(kind)) << kind << kind << true;
}

// A, subscribed to event 1, answers every event 1 it gets (the first one by
// way of first) with another one through again, kRounds times over. A
// queued answer reaches A after the OnNotify that queued it has returned,
// never inside it; a sent one inside it. A receiver that spins runs a nested
// event loop after queueing its answer, in which the slot call for the
// answer may start: it must not deliver while the run that is delivering to
// A still has B to go, so the answer comes later all the same, and B,
// behind A in the container, gets the broadcasts in order.
void tst_Hostile::selfFeedingReceiverEnds()
{
    QFETCH(Kind, first);
    QFETCH(Kind, again);
    QFETCH(bool, spins);
    addReceiver(A);
    addReceiver(B);
    QVERIFY(m_service->Subscribe(A, 1));
    m_hooks[A] = [this, again, spins](int eventId, int param1) {
        if (eventId != 1)
            return;
        m_deepest = std::max(m_deepest, ++m_depth);
        if (param1 < kRounds) {
            deliver(again, A, 1, param1 + 1);
            if (spins)
                spinNestedLoop();
        }
        --m_depth;
    };

    deliver(first, A, 1, 0);
    const QStringList toA = run(1, 0, kRounds);
    QStringList toB;
    if (first == Broadcast)
        toB += entry(1, 0);
    if (again == Broadcast)
        toB += run(1, 1, kRounds);
    QTRY_COMPARE_WITH_TIMEOUT(received(A), toA, kTimeout);
    // Any run still to come finds nothing.
    processPostedEvents();
    QCOMPARE(received(A), toA);
    QCOMPARE(received(B), toB);
    QCOMPARE(m_deepest, again == Send ? kRounds + 1 : 1);
    QCOMPARE(m_trace->count(line("SendNotify", "SendNotify Success")), int(m_log.size()));
}

void tst_Hostile::selfFeedingReceiverLetsTheLoopTurn_data()
{
    QTest::addColumn<Kind>("kind");

    for (Kind kind : {Post, Broadcast, Push})
        QTest::newRow(nameOf(kind)) << kind;
}

// A answers every event 1 with another through kind, kRounds times over; on
// its first one it makes a queued call to this thread before its answer. A
// run delivers only what was queued when it began, so the event loop turns
// between runs and the call runs before the answer is delivered, however
// long A goes on feeding itself.
void tst_Hostile::selfFeedingReceiverLetsTheLoopTurn()
{
    QFETCH(Kind, kind);
    addReceiver(A);
    QVERIFY(m_service->Subscribe(A, 1));
    int seenByTheCall = -1;
    m_hooks[A] = [this, kind, &seenByTheCall](int eventId, int param1) {
        if (eventId != 1)
            return;
        if (param1 == 0) {
            QMetaObject::invokeMethod(
                    this, [this, &seenByTheCall] { seenByTheCall = int(received(A).size()); },
                    Qt::QueuedConnection);
        }
        if (param1 < kRounds)
            deliver(kind, A, 1, param1 + 1);
    };

    deliver(kind, A, 1, 0);
    QTRY_COMPARE_WITH_TIMEOUT(received(A), run(1, 0, kRounds), kTimeout);
    QCOMPARE(seenByTheCall, 1);
}

void tst_Hostile::nestedEventLoopKeepsOrder_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("extraSlot");

    QTest::newRow("broadcast, onBroadcastSignal") << Broadcast << QStringLiteral("onBroadcastSignal");
    // Posts and broadcasts share a queue, and either slot takes both.
    QTest::newRow("broadcast, onPostSignal") << Broadcast << QStringLiteral("onPostSignal");
    QTest::newRow("push, onPushSignal") << Push << QStringLiteral("onPushSignal");
}

// A and B subscribed to event 1, A first in the container and in the
// registry. Five records of kind, and one more slot call on its way, as the
// worker's timing may leave one. On the first record A queues a sixth and
// runs a nested event loop, as a modal dialog does, in which the other slot
// calls may start. They must not deliver ahead of the run that still has
// record 1 for B, nor leave anything behind: each receiver gets all six, in
// the order accepted.
void tst_Hostile::nestedEventLoopKeepsOrder()
{
    QFETCH(Kind, kind);
    QFETCH(QString, extraSlot);
    addSubscribers(QStringList{A, B});
    m_hooks[A] = [this, kind](int eventId, int param1) {
        if (eventId != 1 || param1 != 1)
            return;
        deliver(kind, QString(), 1, 6);
        spinNestedLoop();
    };

    for (int param1 = 1; param1 <= 5; ++param1)
        deliver(kind, QString(), 1, param1);
    QVERIFY(QMetaObject::invokeMethod(m_service, extraSlot.toLatin1().constData(), Qt::QueuedConnection));

    QTRY_COMPARE_WITH_TIMEOUT(received(B), run(1, 1, 6), kTimeout);
    processPostedEvents();
    QCOMPARE(received(A), run(1, 1, 6));
    QCOMPARE(received(B), run(1, 1, 6));
}

void tst_Hostile::registryEditsAndStopFromOnNotify_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("toB");

    // A gets event 1 twice (param1 1 and 2) by way of kind, acts on the
    // first; later a push of event 1 (param1 3) tests the registry, or, once
    // the worker has stopped, event 9 is sent to B at once.
    const QString subscribe = QStringLiteral("Subscribe");
    QTest::newRow("Subscribe from Send") << Send << subscribe << got({{1, 3}});
    QTest::newRow("Subscribe from Post") << Post << subscribe << got({{1, 3}});
    QTest::newRow("Subscribe from Broadcast") << Broadcast << subscribe << run(1, 1, 3);
    // The second record's subscribers are collected as its delivery begins,
    // after A's edit.
    QTest::newRow("Subscribe from Push") << Push << subscribe << got({{1, 2}, {1, 3}});

    const QString unsubscribe = QStringLiteral("UnSubscribe");
    QTest::newRow("UnSubscribe from Send") << Send << unsubscribe << QStringList();
    QTest::newRow("UnSubscribe from Post") << Post << unsubscribe << QStringList();
    QTest::newRow("UnSubscribe from Broadcast") << Broadcast << unsubscribe << run(1, 1, 2);
    QTest::newRow("UnSubscribe from Push") << Push << unsubscribe << got({{1, 1}});

    // Having stopped the worker, A tries to post event 2 to B and to push
    // event 2 (B subscribed): both refused. The run under way goes on with
    // the records it holds.
    const QString stop = QStringLiteral("StopThread");
    QTest::newRow("StopThread from Send") << Send << stop << got({{9, 0}});
    QTest::newRow("StopThread from Post") << Post << stop << got({{9, 0}});
    QTest::newRow("StopThread from Broadcast") << Broadcast << stop << got({{1, 1}, {1, 2}, {9, 0}});
    QTest::newRow("StopThread from Push") << Push << stop << got({{9, 0}});
}

void tst_Hostile::registryEditsAndStopFromOnNotify()
{
    QFETCH(Kind, kind);
    QFETCH(QString, operation);
    QFETCH(QStringList, toB);
    const bool stops = operation == QLatin1String("StopThread");
    addReceiver(A);
    addReceiver(B);
    QVERIFY(m_service->Subscribe(A, 1));
    QVERIFY(m_service->Subscribe(B, 2));
    if (operation == QLatin1String("UnSubscribe"))
        QVERIFY(m_service->Subscribe(B, 1));
    m_hooks[A] = [this, operation, stops](int eventId, int param1) {
        if (eventId != 1 || param1 != 1)
            return;
        if (operation == QLatin1String("Subscribe")) {
            QVERIFY(m_service->Subscribe(B, 1));
        } else if (operation == QLatin1String("UnSubscribe")) {
            QVERIFY(m_service->UnSubscribe(B, 1));
        } else if (stops) {
            m_service->StopThread();
            QVERIFY(!m_service->PostNotify(B, 2, 0, 0));
            QVERIFY(!m_service->PushNotify(2, 0, 0));
        }
    };

    deliver(kind, A, 1, 1);
    deliver(kind, A, 1, 2);
    // One run takes both records.
    QTRY_COMPARE_WITH_TIMEOUT(received(A), got({{1, 1}, {1, 2}}), kTimeout);
    if (stops) {
        QTRY_VERIFY_WITH_TIMEOUT(m_trace->lines().contains(Trace::workerClosing()), kTimeout);
        // Refused; direct delivery needs no worker.
        QVERIFY(!m_service->PushNotify(1, 3, 0));
        QVERIFY(!m_service->PostNotify(A, 1, 4, 0));
        processPostedEvents();
        deliver(Send, B, 9, 0);
        QCOMPARE(received(A), got({{1, 1}, {1, 2}}));
    } else {
        deliver(Push, QString(), 1, 3);
        QTRY_COMPARE_WITH_TIMEOUT(received(A), run(1, 1, 3), kTimeout);
        processPostedEvents();
        QCOMPARE(received(A), run(1, 1, 3));
    }
    QCOMPARE(received(B), toB);
}

void tst_Hostile::pluginGoesDuringDrain_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("toActor");
    QTest::addColumn<QStringList>("toOthers");
    // Deliveries refused, and of those the ones to a name whose object has
    // gone (the container still knows the name).
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("gone");

    // Events 1/1 and 1/2 are delivered in one run, during which the actor
    // acts on its first delivery; 1/3 follows in a later run. A broadcast
    // asks for the names anew per record, a push goes to every subscriber,
    // known or not; an object handed to deleteLater lives until the run ends.
    struct Case
    {
        const char *action;
        QStringList toActor;
        QStringList toOthers;
        int refusedBroadcast;
        int refusedPush;
        int gone;
    };
    const Case cases[] = {
        {"remove self", run(1, 1, 1), run(1, 1, 3), 0, 2, 0},
        {"remove others", run(1, 1, 3), {}, 2, 6, 0},
        {"delete self", run(1, 1, 1), run(1, 1, 3), 2, 2, 2},
        {"deleteLater self", run(1, 1, 2), run(1, 1, 3), 1, 1, 1},
        {"delete others", run(1, 1, 3), {}, 6, 6, 6},
        {"deleteLater others", run(1, 1, 3), run(1, 1, 2), 2, 2, 2},
    };
    for (Kind kind : {Broadcast, Push}) {
        for (const Case &c : cases) {
            QTest::addRow("%s, %s", nameOf(kind), c.action)
                    << kind << QString::fromLatin1(c.action) << c.toActor << c.toOthers
                    << (kind == Push ? c.refusedPush : c.refusedBroadcast) << c.gone;
        }
    }
}

// A, B and C, all subscribed to event 1. The first of them to receive it
// removes itself or the other two from the container, or deletes them or
// itself, at once or later.
void tst_Hostile::pluginGoesDuringDrain()
{
    QFETCH(Kind, kind);
    QFETCH(QString, action);
    QFETCH(QStringList, toActor);
    QFETCH(QStringList, toOthers);
    QFETCH(int, refused);
    QFETCH(int, gone);
    addSubscribers(QStringList{A, B, C});
    QList<QPointer<QObject>> doomed;
    actOnFirstDelivery([this, action, &doomed](const QString &actor) {
        const QStringList targets = action.endsWith(QLatin1String("self")) ? QStringList{actor}
                                                                          : othersThan(actor);
        for (const QString &target : targets) {
            if (action.startsWith(QLatin1String("remove"))) {
                QVERIFY(m_container->RemovePlugin(target));
                continue;
            }
            QObject *plugin = takePlugin(target);
            QVERIFY(plugin);
            doomed.append(plugin);
            if (action.startsWith(QLatin1String("deleteLater")))
                plugin->deleteLater();
            else
                delete plugin;
        }
    });

    deliver(kind, QString(), 1, 1);
    deliver(kind, QString(), 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!m_actor.isNull(), kTimeout);
    // Broadcast follows the container's order.
    if (kind == Broadcast)
        QCOMPARE(m_actor, A);
    for (const QPointer<QObject> &plugin : std::as_const(doomed))
        QTRY_VERIFY_WITH_TIMEOUT(plugin.isNull(), kTimeout);

    deliver(kind, QString(), 1, 3);
    const int total = int(toActor.size() + 2 * toOthers.size());
    QTRY_COMPARE_WITH_TIMEOUT(int(m_log.size()), total, kTimeout);
    processPostedEvents();
    QCOMPARE(received(m_actor), toActor);
    for (const QString &other : othersThan(m_actor))
        QCOMPARE(received(other), toOthers);
    QCOMPARE(m_trace->count(line("SendNotify", "Plugin Name doesn't exist")), refused);
    QCOMPARE(m_trace->count(line("getNotifyPlugin", "IBase plugin is null ")), gone);
}

void tst_Hostile::subscriptionsEditedDuringPush_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("toOthers");
    QTest::addColumn<int>("unknown");

    QTest::newRow("others unsubscribed") << QStringLiteral("others") << run(1, 1, 1) << 0;
    QTest::newRow("actor leaves and rejoins") << QStringLiteral("rejoin") << run(1, 1, 2) << 0;
    // Enough new entries to make the registry grow while it is being
    // delivered from; each is refused at the next record.
    QTest::newRow("registry grows, others unsubscribed")
            << QStringLiteral("grow") << run(1, 1, 1) << 200;
}

// A, B and C subscribed to event 1; two records in one run. The first of
// them to receive the first record edits the registry; that record still
// reaches everyone collected when its delivery began, once.
void tst_Hostile::subscriptionsEditedDuringPush()
{
    QFETCH(QString, edit);
    QFETCH(QStringList, toOthers);
    QFETCH(int, unknown);
    addSubscribers(QStringList{A, B, C});
    actOnFirstDelivery([this, edit, unknown](const QString &actor) {
        if (edit == QLatin1String("rejoin")) {
            QVERIFY(m_service->UnSubscribe(actor, 1));
            QVERIFY(m_service->Subscribe(actor, 1));
            return;
        }
        for (int i = 0; i < unknown; ++i)
            QVERIFY(m_service->Subscribe(QStringLiteral("Ghost%1").arg(i), 1));
        for (const QString &other : othersThan(actor))
            QVERIFY(m_service->UnSubscribe(other, 1));
    });

    deliver(Push, QString(), 1, 1);
    deliver(Push, QString(), 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!m_actor.isNull(), kTimeout);
    processPostedEvents();
    QCOMPARE(received(m_actor), run(1, 1, 2));
    for (const QString &other : othersThan(m_actor))
        QCOMPARE(received(other), toOthers);
    QCOMPARE(m_trace->count(line("SendNotify", "Plugin Name doesn't exist")), unknown);

    m_hooks.clear();
    stillServes(m_actor);
}

void tst_Hostile::serviceDestroyedFromOnNotify_data()
{
    QTest::addColumn<Kind>("kind");

    for (Kind kind : {Send, Post, Broadcast, Push})
        QTest::newRow(nameOf(kind)) << kind;
}

// A and B subscribed to event 1. The first of them to receive it tears the
// service down, as the destroy event does when the host sends it from inside
// OnNotify. The call under way returns; a run under way ends at once, and
// what it had still to deliver goes undelivered, as at any teardown. A new
// service works as usual.
void tst_Hostile::serviceDestroyedFromOnNotify()
{
    QFETCH(Kind, kind);
    addSubscribers(QStringList{A, B});
    actOnFirstDelivery([](const QString &) { CNotifyUIService::DestroyInstance(); });

    deliver(kind, A, 1, 1);
    if (kind == Post)
        deliver(kind, B, 1, 2);
    else if (kind != Send)
        deliver(kind, QString(), 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!m_actor.isNull(), kTimeout);
    m_service = nullptr;
    processPostedEvents();

    if (kind == Broadcast)
        QCOMPARE(m_actor, A);
    QCOMPARE(received(m_actor), run(1, 1, 1));
    QCOMPARE(m_log.size(), 1);
    // The delivery's own outcome line is the last the service wrote.
    const QStringList lines = serviceLines();
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{Trace::serviceDestroyed(), line("SendNotify", "SendNotify Success")}));

    m_hooks.clear();
    createService();
    stillServes(B);
}

QTEST_GUILESS_MAIN(tst_Hostile)
#include "tst_hostile.moc"
