#include <QCoreApplication>
#include <QtTest>

#include <stdexcept>
#include <thread>

#include "INotifyInspector.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "ThreadNotify.h"
#include "TraceCapture.h"

class tst_Queued : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void postDeliversLaterInOrder();
    void postRefusalsQueueNothing_data();
    void postRefusalsQueueNothing();
    void postToReceiverGoneBeforeDelivery_data();
    void postToReceiverGoneBeforeDelivery();

    void broadcastReachesEveryPluginInOrder();
    void broadcastAsksForNamesAnewPerRecord();
    void broadcastRunStopsEarly();
    void mixedRecordsDeliveredByKind_data();
    void mixedRecordsDeliveredByKind();

    void pushWaitsForSubscribers();
    void pushNobodySubscribedToIsDropped();
    void pushWaitingGoesWithTheNextRun_data();
    void pushWaitingGoesWithTheNextRun();
    void pushReachesSubscribersInSubscriptionOrder_data();
    void pushReachesSubscribersInSubscriptionOrder();
    void pushUsesRegistryAsDeliveryBegan_data();
    void pushUsesRegistryAsDeliveryBegan();

    void refusedWhenNothingCanDeliver_data();
    void refusedWhenNothingCanDeliver();
    void slotCallPendingAtStopDeliversOnlyEarlierRecords_data();
    void slotCallPendingAtStopDeliversOnlyEarlierRecords();
    void recordAcceptedBeforeStopIsDelivered_data();
    void recordAcceptedBeforeStopIsDelivered();

    void throwingReceiverStopsNothing_data();
    void throwingReceiverStopsNothing();
    void throwingNameListDropsOneRecord();

    void receiverCallsBack_data();
    void receiverCallsBack();
};

void tst_Queued::init()
{
    initService();
}

void tst_Queued::cleanup()
{
    cleanupService();
}

void tst_Queued::postDeliversLaterInOrder()
{
    TestReceiver *a = addReceiver(QStringLiteral("A"));
    TestReceiver *b = addReceiver(QStringLiteral("B"));

    QVERIFY(m_service->PostNotify(QStringLiteral("A"), 1, 10, -1));
    QVERIFY(m_log.isEmpty());
    QVERIFY(m_service->PostNotify(QStringLiteral("B"), 2, 0, 0));
    QVERIFY(m_service->PostNotify(QStringLiteral("A"), 3, -7, 8));
    QVERIFY(m_log.isEmpty());

    const QStringList expected{QStringLiteral("A 1 10 -1"), QStringLiteral("B 2 0 0"),
                               QStringLiteral("A 3 -7 8")};
    QTRY_COMPARE_WITH_TIMEOUT(m_log, expected, kTimeout);
    for (const TestReceiver *receiver : {a, b}) {
        for (const Delivery &delivery : receiver->deliveries)
            QCOMPARE(delivery.thread, QCoreApplication::instance()->thread());
    }
    // All three were queued before the loop ran, so the first run took them.
    const QStringList run = recordLines().mid(3 * enqueueLines(Post).size());
    const QStringList record = QStringList{line("onPostSignal", "PostNotify")} + Trace::sendDelivered();
    QCOMPARE(run, record + record + record);
}

void tst_Queued::postRefusalsQueueNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("traced");

    // Each case traced, and untraced: with the trace off a post goes a path
    // of its own, which must refuse the same records.
    const auto row = [](const char *tag, const QString &name, const QStringList &lines) {
        for (const bool traced : {true, false})
            QTest::addRow("%s, %s", tag, traced ? "traced" : "untraced") << name << lines << traced;
    };
    row("null name", QString(),
        QStringList{line("PostNotify", "called"), line("PostNotify", "Plugin Name is null")});
    const QStringList doesNotExist{line("PostNotify", "called"), line("getNotifyPlugin", "called"),
                                   line("PostNotify", "Plugin Name doesn't exist")};
    row("unknown name", QStringLiteral("Ghost"), doesNotExist);
    row("empty name, unknown", QStringLiteral(""), doesNotExist);
    row("no INotify", QStringLiteral("Plain"), doesNotExist);
}

void tst_Queued::postRefusalsQueueNothing()
{
    QFETCH(QString, name);
    QFETCH(QStringList, lines);
    QFETCH(bool, traced);
    addReceiver(QStringLiteral("B"));
    addPlain(QStringLiteral("Plain"));

    if (!traced)
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    const bool accepted = m_service->PostNotify(name, 1, 2, 3);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!accepted);
    QCOMPARE(serviceLines(), traced ? lines : QStringList());
    QVERIFY(m_trace->linesContaining(QStringLiteral("WakePostWait")).isEmpty());

    // A record queued behind a refused one would find it still in front.
    QVERIFY(m_service->PostNotify(QStringLiteral("B"), 4, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_log, QStringList{QStringLiteral("B 4 0 0")}, kTimeout);
    QCOMPARE(m_trace->linesContaining(QStringLiteral("onPostSignal: PostNotify")).size(), 1);
    QCOMPARE(m_trace->linesContaining(QStringLiteral("WakePostWait")).size(), 1);
}

void tst_Queued::postToReceiverGoneBeforeDelivery_data()
{
    QTest::addColumn<bool>("deleteObject");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("object deleted")
            << true
            << QStringList{line("SendNotify", "called"), line("getNotifyPlugin", "called"),
                           line("getNotifyPlugin", "IBase plugin is null "),
                           line("SendNotify", "Plugin Name doesn't exist")};
    QTest::newRow("removed from the container") << false << Trace::sendRefused();
}

void tst_Queued::postToReceiverGoneBeforeDelivery()
{
    QFETCH(bool, deleteObject);
    QFETCH(QStringList, lines);
    addReceiver(QStringLiteral("A"));
    addReceiver(QStringLiteral("B"));

    QVERIFY(m_service->PostNotify(QStringLiteral("A"), 1, 0, 0));
    QVERIFY(m_service->PostNotify(QStringLiteral("B"), 2, 0, 0));
    if (deleteObject)
        m_plugins.erase(m_plugins.begin());
    else
        m_container->RemovePlugin(QStringLiteral("A"));
    m_trace->clear();

    // Refused at delivery and not retried; the run goes on with the next.
    const QStringList expected = QStringList{line("onPostSignal", "PostNotify")} + lines
            + QStringList{line("onPostSignal", "PostNotify")} + Trace::sendDelivered();
    QTRY_COMPARE_WITH_TIMEOUT(m_log, QStringList{QStringLiteral("B 2 0 0")}, kTimeout);
    QCOMPARE(recordLines(), expected);
}

void tst_Queued::broadcastReachesEveryPluginInOrder()
{
    addReceiver(QStringLiteral("A"));
    addPlain(QStringLiteral("Plain"));
    addReceiver(QStringLiteral("B"));

    QVERIFY(m_service->BroadcastNotify(9, 1, -2));
    QVERIFY(m_log.isEmpty());

    const QStringList expected = QStringList{line("BroadcastNotify", "called"),
                                             line("onBroadcastSignal", "called"),
                                             line("onBroadcastSignal", "BraodNotify")}
            + Trace::sendDelivered() + Trace::sendRefused() + Trace::sendDelivered();
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), expected, kTimeout);
    QCOMPARE(m_log, (QStringList{QStringLiteral("A 9 1 -2"), QStringLiteral("B 9 1 -2")}));
    QCOMPARE(m_container->calls.count(QStringLiteral("GetPluginNameList")), 1);
}

void tst_Queued::broadcastAsksForNamesAnewPerRecord()
{
    addReceiver(QStringLiteral("A"));
    TestReceiver *late = addReceiver(QStringLiteral("Late"));
    m_container->RemovePlugin(QStringLiteral("Late"));
    m_hooks[QStringLiteral("A")] = [this, late](int eventId, int) {
        if (eventId == 1)
            m_container->AddPlugin(QStringLiteral("Late"), late);
    };

    QVERIFY(m_service->BroadcastNotify(1, 0, 0));
    QVERIFY(m_service->BroadcastNotify(2, 0, 0));

    QTRY_COMPARE_WITH_TIMEOUT(received(QStringLiteral("Late")), QStringList{QStringLiteral("2 0 0")},
                              kTimeout);
    QCOMPARE(received(QStringLiteral("A")),
             (QStringList{QStringLiteral("1 0 0"), QStringLiteral("2 0 0")}));
}

// With no plugin in the container a broadcast run drops the record it took
// and ends; the one behind it waits for the next run.
void tst_Queued::broadcastRunStopsEarly()
{
    detachSlots();
    QVERIFY(m_service->BroadcastNotify(1, 0, 0));
    QVERIFY(m_service->BroadcastNotify(2, 0, 0));
    m_trace->clear();

    const QStringList taken{line("onBroadcastSignal", "called"),
                            line("onBroadcastSignal", "BraodNotify")};
    runSlot("onBroadcastSignal");
    QCOMPARE(serviceLines(), taken);

    addReceiver(QStringLiteral("A"));
    m_trace->clear();
    runSlot("onBroadcastSignal");
    QCOMPARE(serviceLines(), taken + Trace::sendDelivered());
    QCOMPARE(m_log, QStringList{QStringLiteral("A 2 0 0")});

    m_trace->clear();
    runSlot("onBroadcastSignal");
    QCOMPARE(serviceLines(), QStringList{line("onBroadcastSignal", "called")});
}

void tst_Queued::mixedRecordsDeliveredByKind_data()
{
    QTest::addColumn<QString>("slot");

    QTest::newRow("as the worker triggers") << QString();
    QTest::newRow("taken by onPostSignal") << QStringLiteral("onPostSignal");
    QTest::newRow("taken by onBroadcastSignal") << QStringLiteral("onBroadcastSignal");
}

void tst_Queued::mixedRecordsDeliveredByKind()
{
    QFETCH(QString, slot);
    addReceiver(QStringLiteral("A"));
    addReceiver(QStringLiteral("B"));
    if (!slot.isNull())
        detachSlots();

    QVERIFY(m_service->BroadcastNotify(1, 0, 0));
    QVERIFY(m_service->PostNotify(QStringLiteral("A"), 2, 0, 0));
    QVERIFY(m_service->BroadcastNotify(3, 0, 0));
    m_trace->clear();

    if (!slot.isNull())
        runSlot(slot.toLatin1().constData());
    const QStringList expected{QStringLiteral("A 1 0 0"), QStringLiteral("B 1 0 0"),
                               QStringLiteral("A 2 0 0"), QStringLiteral("A 3 0 0"),
                               QStringLiteral("B 3 0 0")};
    QTRY_COMPARE_WITH_TIMEOUT(m_log, expected, kTimeout);

    // Whichever slot ran first took all three records.
    const QStringList lines = recordLines();
    QVERIFY(!lines.isEmpty());
    const QString drainer = lines.first().section(QStringLiteral(": "), 2, 2);
    if (!slot.isNull())
        QCOMPARE(drainer, slot);
    QVERIFY2(drainer == QLatin1String("onPostSignal") || drainer == QLatin1String("onBroadcastSignal"),
             qPrintable(drainer));
    const QByteArray name = drainer.toLatin1();
    const QStringList broadcastRecord =
            QStringList{line(name.constData(), "BraodNotify")} + Trace::sendDelivered() + Trace::sendDelivered();
    const QStringList postRecord = QStringList{line(name.constData(), "PostNotify")} + Trace::sendDelivered();
    QCOMPARE(lines, broadcastRecord + postRecord + broadcastRecord);
}

void tst_Queued::pushWaitsForSubscribers()
{
    addReceiver(QStringLiteral("A"));

    QVERIFY(m_service->PushNotify(5, 1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(),
                              (QStringList{line("PushNotify", "called"),
                                           line("onPushSignal", "called"),
                                           line("onPushSignal", "Queue is empty")}),
                              kTimeout);
    QVERIFY(m_log.isEmpty());

    m_trace->clear();
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 5));
    QVERIFY(m_service->PushNotify(5, 2, 0));
    const QStringList expected = QStringList{line("Subscribe", "called"),
                                             line("Subscribe", "Event has been subscribed successfully"),
                                             line("PushNotify", "called"),
                                             line("onPushSignal", "called")}
            + Trace::sendDelivered() + Trace::sendDelivered();
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), expected, kTimeout);
    QCOMPARE(m_log, (QStringList{QStringLiteral("A 5 1 0"), QStringLiteral("A 5 2 0")}));
}

void tst_Queued::pushNobodySubscribedToIsDropped()
{
    addReceiver(QStringLiteral("A"));
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 5));
    m_trace->clear();

    QVERIFY(m_service->PushNotify(6, 1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(),
                              (QStringList{line("PushNotify", "called"),
                                           line("onPushSignal", "called")}),
                              kTimeout);

    // Had the record waited, it would now go out ahead of the new one.
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 6));
    m_trace->clear();
    QVERIFY(m_service->PushNotify(5, 2, 0));
    const QStringList delivered =
            QStringList{line("PushNotify", "called"), line("onPushSignal", "called")} + Trace::sendDelivered();
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), delivered, kTimeout);
    QCOMPARE(m_log, QStringList{QStringLiteral("A 5 2 0")});
}

// A push made while the registry is empty waits; a subscription alone does
// not send it. The next push's run takes it to the subscribers of its own
// event id as they then stand, or drops it when its event has none.
void tst_Queued::pushWaitingGoesWithTheNextRun_data()
{
    QTest::addColumn<int>("subscribedId");
    QTest::addColumn<QStringList>("delivered");

    QTest::newRow("subscribed to its event") << 5 << QStringList{QStringLiteral("A 5 1 0")};
    QTest::newRow("subscribed to another event") << 6 << QStringList{QStringLiteral("A 6 2 0")};
}

void tst_Queued::pushWaitingGoesWithTheNextRun()
{
    QFETCH(int, subscribedId);
    QFETCH(QStringList, delivered);
    addReceiver(QStringLiteral("A"));

    QVERIFY(m_service->PushNotify(5, 1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines().count(line("onPushSignal", "Queue is empty")), 1, kTimeout);
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), subscribedId));
    processPostedEvents();
    QVERIFY(m_log.isEmpty());
    QCOMPARE(m_service->QueueState().pushes, 1);

    QVERIFY(m_service->PushNotify(6, 2, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->QueueState().pushes, 0, kTimeout);
    QCOMPARE(m_log, delivered);
}

void tst_Queued::pushReachesSubscribersInSubscriptionOrder_data()
{
    // Registry edits in order, "+name" subscribing and "-name" unsubscribing
    // to event 1 ("+name:2" to event 2); then the names a push of event 1
    // reaches, in delivery order.
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("reached");

    const QStringList eight{"H", "C", "F", "A", "G", "D", "B", "E"};
    QStringList subscribeEight;
    for (const QString &name : eight)
        subscribeEight.append(QLatin1Char('+') + name);
    QTest::newRow("oldest first") << subscribeEight << eight;
    QTest::newRow("again keeps its place")
            << subscribeEight + QStringList{"+C", "+H"} << eight;
    QTest::newRow("leaving and joining again moves to the end")
            << subscribeEight + QStringList{"-C", "+C", "-H", "+H"}
            << QStringList{"F", "A", "G", "D", "B", "E", "C", "H"};
    QTest::newRow("other events between")
            << QStringList{"+D:2", "+B", "+A:2", "+D", "+C:2", "+A", "+B:2"}
            << QStringList{"B", "D", "A"};
}

// A push reaches its subscribers in the order they subscribed, the same in
// every run, whatever the container's order or the names' hashes.
void tst_Queued::pushReachesSubscribersInSubscriptionOrder()
{
    QFETCH(QStringList, edits);
    QFETCH(QStringList, reached);
    for (const char *name : {"A", "B", "C", "D", "E", "F", "G", "H"})
        addReceiver(QLatin1String(name));
    for (const QString &edit : std::as_const(edits)) {
        const QString name = edit.mid(1).section(QLatin1Char(':'), 0, 0);
        const int eventId = edit.contains(QLatin1Char(':')) ? edit.section(QLatin1Char(':'), 1).toInt() : 1;
        if (edit.startsWith(QLatin1Char('+')))
            QVERIFY(m_service->Subscribe(name, eventId));
        else
            QVERIFY(m_service->UnSubscribe(name, eventId));
    }

    QVERIFY(m_service->PushNotify(1, 0, 0));
    QStringList expected;
    for (const QString &name : reached)
        expected.append(name + QStringLiteral(" 1 0 0"));
    QTRY_COMPARE_WITH_TIMEOUT(m_log, expected, kTimeout);
}

void tst_Queued::pushUsesRegistryAsDeliveryBegan_data()
{
    QTest::addColumn<QStringList>("leavers");
    QTest::addColumn<QString>("joiner");

    QTest::newRow("one leaves") << QStringList{QStringLiteral("A")} << QString();
    QTest::newRow("all leave") << QStringList{QStringLiteral("A"), QStringLiteral("B"),
                                              QStringLiteral("C")}
                               << QString();
    QTest::newRow("one joins") << QStringList() << QStringLiteral("D");
}

// Subscribers A, B and C of event 5; the edits are made during the first
// record, and the second record is taken in the same run.
void tst_Queued::pushUsesRegistryAsDeliveryBegan()
{
    QFETCH(QStringList, leavers);
    QFETCH(QString, joiner);
    const QStringList subscribers{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    for (const QString &name : subscribers) {
        addReceiver(name);
        QVERIFY(m_service->Subscribe(name, 5));
    }
    addReceiver(QStringLiteral("D"));
    for (const QString &name : leavers) {
        m_hooks[name] = [this, name](int eventId, int) {
            QVERIFY(m_service->UnSubscribe(name, eventId));
        };
    }
    if (!joiner.isNull()) {
        m_hooks[QStringLiteral("A")] = [this, joiner](int eventId, int) {
            QVERIFY(m_service->Subscribe(joiner, eventId));
        };
    }

    QVERIFY(m_service->PushNotify(5, 1, 0));
    QVERIFY(m_service->PushNotify(5, 2, 0));

    QStringList later = subscribers;
    for (const QString &name : leavers)
        later.removeAll(name);
    if (!joiner.isNull())
        later.append(joiner);
    // One run delivers both records: once anything has arrived, all has.
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.isEmpty(), kTimeout);
    for (const QString &name : subscribers + QStringList{QStringLiteral("D")}) {
        QStringList expected;
        if (subscribers.contains(name))
            expected.append(QStringLiteral("5 1 0"));
        if (later.contains(name))
            expected.append(QStringLiteral("5 2 0"));
        QCOMPARE(received(name), expected);
    }
}

void tst_Queued::refusedWhenNothingCanDeliver_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("lines");

    const char *names[] = {"post", "broadcast", "push"};
    const QString stopped = QStringLiteral("Refused because the worker thread has stopped");
    for (Kind kind : {Post, Broadcast, Push}) {
        const QByteArray function = kind == Post ? "PostNotify" : kind == Broadcast ? "BroadcastNotify" : "PushNotify";
        const QStringList refused{line(function.constData(), "called"),
                                  Trace::service(QString::fromLatin1(function), stopped)};
        QTest::addRow("%s, told to stop", names[kind]) << kind << QStringLiteral("told to stop") << refused;
        QTest::addRow("%s, worker ended", names[kind]) << kind << QStringLiteral("worker ended") << refused;
    }
    const QString noContainer = QStringLiteral("Refused because there is no plugin container to deliver through");
    // PostNotify asks for its receiver, and refuses as it always did.
    QTest::newRow("post, no container")
            << Post << QStringLiteral("no container")
            << QStringList{line("PostNotify", "called"), line("getNotifyPlugin", "called"),
                           line("getNotifyPlugin", "getNotifyPlugin error "),
                           line("PostNotify", "Plugin Name doesn't exist")};
    QTest::newRow("broadcast, no container")
            << Broadcast << QStringLiteral("no container")
            << QStringList{line("BroadcastNotify", "called"),
                           Trace::service(QStringLiteral("BroadcastNotify"), noContainer)};
    QTest::newRow("push, no container")
            << Push << QStringLiteral("no container")
            << QStringList{line("PushNotify", "called"),
                           Trace::service(QStringLiteral("PushNotify"), noContainer)};
}

// Once the worker has been told to stop, has ended, or was never connected
// (no container), a deferred operation refuses: nothing could deliver the
// record. Nothing is queued, and a run set off by hand finds nothing.
void tst_Queued::refusedWhenNothingCanDeliver()
{
    QFETCH(Kind, kind);
    QFETCH(QString, situation);
    QFETCH(QStringList, lines);
    if (situation == QLatin1String("no container")) {
        Startup::SetPluginContainer(nullptr);
        createService();
    }
    addReceiver(QStringLiteral("A"));
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 1));
    if (situation != QLatin1String("no container"))
        m_service->StopThread();
    if (situation == QLatin1String("worker ended"))
        QTRY_VERIFY_WITH_TIMEOUT(m_worker->isFinished(), kTimeout);
    m_trace->clear();

    QVERIFY(!enqueue(kind, QStringLiteral("A"), 1));
    QCOMPARE(serviceLines(), lines);
    // The worker is not woken.
    QVERIFY(m_trace->linesContaining(QStringLiteral(": Wake")).isEmpty());

    m_trace->clear();
    runSlot(slotOf(kind));
    QStringList ran{line(slotOf(kind), "called")};
    if (kind == Push)
        ran.append(line("onPushSignal", "Queue is empty"));
    QCOMPARE(serviceLines(), ran);
    QVERIFY(m_log.isEmpty());
}

// A slot call already on its way when StopThread runs delivers what was
// accepted before the stop, and nothing after it: that is refused.
void tst_Queued::slotCallPendingAtStopDeliversOnlyEarlierRecords_data()
{
    QTest::addColumn<Kind>("kind");

    QTest::newRow("post") << Post;
    QTest::newRow("broadcast") << Broadcast;
    QTest::newRow("push") << Push;
}

void tst_Queued::slotCallPendingAtStopDeliversOnlyEarlierRecords()
{
    QFETCH(Kind, kind);
    addReceiver(QStringLiteral("A"));
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 1));

    deliver(kind, QStringLiteral("A"), 1, 1);
    // On its way as the worker's own call would be, whatever the worker does.
    QVERIFY(QMetaObject::invokeMethod(m_service, slotOf(kind), Qt::QueuedConnection));
    m_service->StopThread();
    QVERIFY(!enqueue(kind, QStringLiteral("A"), 1, 2));

    processPostedEvents();
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->isFinished(), kTimeout);
    processPostedEvents();
    QCOMPARE(m_log, QStringList{QStringLiteral("A 1 1 0")});
}

// A record accepted before StopThread is delivered, once, however the stop
// comes: from the receiver that queued it inside a run, from the receiver of
// the run's next record, or before the worker had woken for it at all. The
// stopped worker answers none of these wakes: the service goes on with the
// run itself, and QueueState counts that run as on its way meanwhile; a
// nested event loop lets that run in like any slot call (put off while its
// queue's run is under way).
void tst_Queued::recordAcceptedBeforeStopIsDelivered_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("stop");

    const char *names[] = {"post", "broadcast", "push"};
    for (Kind kind : {Post, Broadcast, Push}) {
        for (const char *stop : {"by the same receiver", "by the next receiver",
                                 "by the same receiver, then a nested event loop", "before the worker woke",
                                 "from another thread before the worker woke"})
            QTest::addRow("%s, stop %s", names[kind], stop) << kind << QString::fromLatin1(stop);
    }
}

void tst_Queued::recordAcceptedBeforeStopIsDelivered()
{
    QFETCH(Kind, kind);
    QFETCH(QString, stop);
    addReceiver(QStringLiteral("A"));
    addReceiver(QStringLiteral("B"));
    QVERIFY(m_service->Subscribe(QStringLiteral("B"), 2));
    auto *inspector = qobject_cast<INotifyInspector *>(static_cast<QObject *>(m_service));
    QVERIFY(inspector);

    // The record: event 2 to B (a broadcast reaches A too).
    bool accepted = false;
    bool scheduledAtStop = false;
    const auto stopNow = [&] {
        if (stop.startsWith(QLatin1String("from another thread")))
            std::thread([this] { m_service->StopThread(); }).join();
        else
            m_service->StopThread();
        scheduledAtStop = inspector->QueueState().runScheduled;
        if (stop.endsWith(QLatin1String("nested event loop")))
            QCoreApplication::processEvents();
    };
    if (stop.endsWith(QLatin1String("before the worker woke"))) {
        accepted = enqueue(kind, QStringLiteral("B"), 2, 7);
        stopNow();
    } else {
        // One run of two records to A; the first one's receiver queues it.
        m_hooks[QStringLiteral("A")] = [&](int eventId, int) {
            if (eventId == 1)
                accepted = enqueue(kind, QStringLiteral("B"), 2, 7);
            if ((eventId == 1 && stop.startsWith(QLatin1String("by the same receiver")))
                || (eventId == 3 && stop == QLatin1String("by the next receiver")))
                stopNow();
        };
        QVERIFY(m_service->PostNotify(QStringLiteral("A"), 1, 0, 0));
        QVERIFY(m_service->PostNotify(QStringLiteral("A"), 3, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(received(QStringLiteral("A")).size() >= 2, true, kTimeout);
    }
    QVERIFY(accepted);

    QTRY_COMPARE_WITH_TIMEOUT(received(QStringLiteral("B")), QStringList{QStringLiteral("2 7 0")}, kTimeout);
    QVERIFY(scheduledAtStop);
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->isFinished(), kTimeout);
    processPostedEvents();
    QCOMPARE(received(QStringLiteral("B")), QStringList{QStringLiteral("2 7 0")});
    const NotifyQueueState state = inspector->QueueState();
    QVERIFY(!state.runScheduled);
    QVERIFY(!state.workerRunning);
    QCOMPARE(state.posts + state.broadcasts + state.pushes, 0);
}

void tst_Queued::throwingReceiverStopsNothing_data()
{
    QTest::addColumn<Kind>("kind");

    QTest::newRow("post") << Post;
    QTest::newRow("broadcast") << Broadcast;
    QTest::newRow("push") << Push;
}

// A throws on every delivery; B, behind it in the container, does not.
void tst_Queued::throwingReceiverStopsNothing()
{
    QFETCH(Kind, kind);
    addReceiver(QStringLiteral("A"));
    addReceiver(QStringLiteral("B"));
    m_hooks[QStringLiteral("A")] = [](int, int) { throw std::runtime_error("receiver"); };
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 4));
    QVERIFY(m_service->Subscribe(QStringLiteral("B"), 4));

    for (int param1 : {1, 2}) {
        deliver(kind, QStringLiteral("A"), 4, param1);
        if (kind == Post)
            deliver(kind, QStringLiteral("B"), 4, param1);
    }

    const QStringList both{QStringLiteral("4 1 0"), QStringLiteral("4 2 0")};
    QTRY_COMPARE_WITH_TIMEOUT(received(QStringLiteral("B")), both, kTimeout);
    QCOMPARE(received(QStringLiteral("A")), both);
    const QString thrown = line(slotOf(kind), "Delivery threw an exception");
    QCOMPARE(m_trace->linesContaining(QStringLiteral("Delivery threw")), (QStringList{thrown, thrown}));

    // Only the queued deliveries are guarded.
    bool reachedCaller = false;
    try {
        m_service->SendNotify(QStringLiteral("A"), 4, 3, 0);
    } catch (const std::runtime_error &) {
        reachedCaller = true;
    }
    QVERIFY(reachedCaller);
}

// Each record whose name list throws is dropped; the run goes on to the next.
void tst_Queued::throwingNameListDropsOneRecord()
{
    addReceiver(QStringLiteral("A"));
    m_container->throwIn = QStringLiteral("GetPluginNameList");

    QVERIFY(m_service->BroadcastNotify(1, 0, 0));
    QVERIFY(m_service->BroadcastNotify(2, 0, 0));
    const QStringList dropped{line("onBroadcastSignal", "BraodNotify"),
                              line("onBroadcastSignal", "Delivery threw an exception")};
    const QStringList expected =
            QStringList{line("BroadcastNotify", "called"), line("BroadcastNotify", "called")}
            + dropped + dropped;
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(), expected, kTimeout);

    m_container->throwIn.clear();
    QVERIFY(m_service->BroadcastNotify(3, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_log, QStringList{QStringLiteral("A 3 0 0")}, kTimeout);
}

void tst_Queued::receiverCallsBack_data()
{
    QTest::addColumn<Kind>("outer");
    QTest::addColumn<Kind>("inner");

    const char *names[] = {"post", "broadcast", "push"};
    for (Kind outer : {Post, Broadcast, Push}) {
        for (Kind inner : {Post, Broadcast, Push}) {
            QTest::addRow("%s in a %s run", names[inner], names[outer]) << outer << inner;
        }
    }
}

// A, on event 1 (posted to it, broadcast, or pushed to it as subscriber of
// 1), queues event 2: posted to B, broadcast, or pushed to B as subscriber
// of 2. Whichever queue it is on, it goes out in a run of its own slot after
// this one, even on the queue being drained.
void tst_Queued::receiverCallsBack()
{
    QFETCH(Kind, outer);
    QFETCH(Kind, inner);
    addReceiver(QStringLiteral("A"));
    addReceiver(QStringLiteral("B"));
    QVERIFY(m_service->Subscribe(QStringLiteral("A"), 1));
    QVERIFY(m_service->Subscribe(QStringLiteral("B"), 2));
    m_hooks[QStringLiteral("A")] = [this, inner](int eventId, int) {
        if (eventId == 1)
            deliver(inner, QStringLiteral("B"), 2);
    };
    m_trace->clear();

    const auto recordOf = [](Kind kind, const char *slot, const QStringList &toA) {
        switch (kind) {
        case Post:
            return QStringList{line(slot, "PostNotify")} + toA;
        case Broadcast:
            return QStringList{line(slot, "BraodNotify")} + toA + Trace::sendDelivered();
        case Push:
            return toA;
        case Send:
            break;
        }
        return QStringList();
    };
    const char *outerSlot = slotOf(outer);
    QStringList expected = enqueueLines(outer) + QStringList{line(outerSlot, "called")}
            + recordOf(outer, outerSlot, Trace::sendDelivered(0, enqueueLines(inner)));
    // The inner record goes to B (and, broadcast, to A first), in the run
    // its own wake sets off: a run takes only what was queued when it began.
    expected += line(slotOf(inner), "called");
    expected += recordOf(inner, slotOf(inner), Trace::sendDelivered());

    deliver(outer, QStringLiteral("A"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), expected, kTimeout);

    QStringList toA{QStringLiteral("1 0 0")};
    QStringList toB{QStringLiteral("2 0 0")};
    if (outer == Broadcast)
        toB.prepend(QStringLiteral("1 0 0"));
    if (inner == Broadcast)
        toA.append(QStringLiteral("2 0 0"));
    QCOMPARE(received(QStringLiteral("A")), toA);
    QCOMPARE(received(QStringLiteral("B")), toB);
}

QTEST_GUILESS_MAIN(tst_Queued)
#include "tst_queued.moc"
