#include <QLoggingCategory>
#include <QtTest>

#include <functional>

#include "CauseTracker.h"
#include "INotifyInspector.h"
#include "INotifyStatistics.h"
#include "NotifyTraffic.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "TestReceiver.h"
#include "TrafficLine.h"

namespace {

const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");

class Recorder : public INotifyTrafficObserver
{
public:
    void OnTraffic(const NotifyTrafficEvent &event) override { events.append(event); }

    // The first event of kind for plugin (any plugin when null) and eventId.
    NotifyTrafficEvent find(NotifyTrafficEvent::Kind kind, const QString &plugin, int eventId) const
    {
        for (const NotifyTrafficEvent &event : events) {
            if (event.kind == kind && event.eventId == eventId
                && (plugin.isNull() || event.pluginName == plugin))
                return event;
        }
        return NotifyTrafficEvent();
    }
    int count(NotifyTrafficEvent::Kind kind) const
    {
        return int(std::count_if(events.begin(), events.end(),
                                 [kind](const NotifyTrafficEvent &e) { return e.kind == kind; }));
    }

    QList<NotifyTrafficEvent> events;
};

} // namespace

// Where each traffic event came from, and the loop check that follows the
// chains of causes with the traffic watched and without.
class tst_Causes : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void causesFollowTheChain();
    void recordReachingNobodyHasItsCause();
    void loopReportedOnce_data();
    void loopReportedOnce();
    void loopWarningFromTheEnvironment_data();
    void loopWarningFromTheEnvironment();

private:
    Recorder m_recorder;
};

void tst_Causes::init()
{
    initService();
    addReceiver(A);
    addReceiver(B);
    m_recorder = Recorder();
}

void tst_Causes::cleanup()
{
    if (m_service)
        m_service->RemoveTrafficObserver(&m_recorder);
    cleanupService();
    QLoggingCategory::setFilterRules(QString());
}

// A post made inside A's OnNotify of a delivery has that delivery as its
// cause, and its own delivery has the post; a send and a push made there
// too. Ids are given as each begins: a cause always has the smaller id,
// though its event is published after what it caused.
void tst_Causes::causesFollowTheChain()
{
    using E = NotifyTrafficEvent;
    m_service->AddTrafficObserver(&m_recorder);
    QVERIFY(m_service->Subscribe(B, 4));
    m_hooks[A] = [this](int eventId, int) {
        if (eventId != 1)
            return;
        m_service->PostNotify(B, 2, 0, 0);
        m_service->SendNotify(B, 3, 0, 0);
        m_service->PushNotify(4, 0, 0);
    };
    QVERIFY(m_service->PostNotify(A, 1, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), 4, kTimeout);
    processPostedEvents();

    const E subscribe = m_recorder.find(E::Subscribe, B, 4);
    const E post = m_recorder.find(E::Post, A, 1);
    const E delivery = m_recorder.find(E::DeliverPost, A, 1);
    const E innerPost = m_recorder.find(E::Post, B, 2);
    const E innerSend = m_recorder.find(E::Send, B, 3);
    const E innerPush = m_recorder.find(E::Push, QString(), 4);
    const E innerPostDelivery = m_recorder.find(E::DeliverPost, B, 2);
    const E innerPushDelivery = m_recorder.find(E::DeliverPush, B, 4);

    QCOMPARE(subscribe.cause, 0);
    QCOMPARE(post.cause, 0);
    QCOMPARE(delivery.cause, post.id);
    QCOMPARE(innerPost.cause, delivery.id);
    QCOMPARE(innerSend.cause, delivery.id);
    QCOMPARE(innerPush.cause, delivery.id);
    QCOMPARE(innerPostDelivery.cause, innerPost.id);
    QCOMPARE(innerPushDelivery.cause, innerPush.id);
    QCOMPARE(m_recorder.events.size(), 8);

    const QList<qint64> ids = {subscribe.id, post.id, delivery.id, innerPost.id, innerSend.id,
                               innerPush.id};
    for (int i = 1; i < ids.size(); ++i)
        QVERIFY2(ids.at(i) == ids.at(i - 1) + 1, "ids count up in the order things begin");
    QVERIFY(innerPostDelivery.id > innerPush.id && innerPushDelivery.id > innerPush.id);
    // Published once it has decided: after what its OnNotify made.
    int deliveryAt = -1;
    int innerPushAt = -1;
    for (int i = 0; i < m_recorder.events.size(); ++i) {
        if (m_recorder.events.at(i).id == delivery.id)
            deliveryAt = i;
        if (m_recorder.events.at(i).id == innerPush.id)
            innerPushAt = i;
    }
    QVERIFY(innerPushAt >= 0 && deliveryAt > innerPushAt);
    QVERIFY(TrafficLine::format(innerPostDelivery)
                .contains(QStringLiteral(" id=%1 cause=%2 time=").arg(innerPostDelivery.id).arg(innerPost.id)));
}

// A pushed record nobody subscribed to is reported as reaching nobody, with
// the push as its cause.
void tst_Causes::recordReachingNobodyHasItsCause()
{
    using E = NotifyTrafficEvent;
    m_service->AddTrafficObserver(&m_recorder);
    QVERIFY(m_service->Subscribe(A, 1));
    QVERIFY(m_service->PushNotify(9, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.count(E::DeliverPush), 1, kTimeout);
    const E push = m_recorder.find(E::Push, QString(), 9);
    const E dropped = m_recorder.find(E::DeliverPush, QString(), 9);
    QCOMPARE(dropped.outcome, E::Refused);
    QCOMPARE(dropped.cause, push.id);
    QVERIFY(dropped.id > push.id);
}

// A receiver that queues what it receives again, param1 times: the chain is
// reported once, watched by one loop event and, when the host asked for
// it, by one warning under "notify.loop"; every delivery still happens. A
// chain bounded below either limit is not reported.
void tst_Causes::loopReportedOnce_data()
{
    QTest::addColumn<bool>("warning");
    QTest::addColumn<bool>("watched");
    QTest::addColumn<int>("how");  // ServiceFixture::Kind of the re-queue
    QTest::addColumn<bool>("pingPong");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("chain");
    QTest::addColumn<int>("depth");

    const QString self = QStringLiteral("A -> A ... on event 5");
    const QString pingPong = QStringLiteral("A -> B -> A ... on event 5");
    const QString unwatched = QStringLiteral("A ... on event 5");
    // The host asks for the warning, or does not: the loop events are the same.
    for (const bool warning : {true, false}) {
        const auto row = [warning](const char *tag) -> QTestData & {
            const QByteArray name = QByteArray(tag) + (warning ? ", warning on" : ", warning off");
            return QTest::newRow(name.constData()) << warning;
        };
        row("self, watched") << true << int(Post) << false << 100 << self << 16;
        row("self, 16 in a row") << true << int(Post) << false << 15 << self << 16;
        row("self, 15 in a row") << true << int(Post) << false << 14 << QString() << 0;
        row("self by push, watched") << true << int(Push) << false << 100 << self << 16;
        row("self, unwatched") << false << int(Post) << false << 100 << unwatched << 65;
        row("self by push, unwatched") << false << int(Push) << false << 100 << unwatched << 65;
        row("ping-pong, watched") << true << int(Post) << true << 100 << pingPong << 65;
        row("ping-pong, unwatched") << false << int(Post) << true << 100 << unwatched << 65;
        row("ping-pong, depth 65") << true << int(Post) << true << 64 << pingPong << 65;
        row("ping-pong, depth 64") << true << int(Post) << true << 63 << QString() << 0;
        row("depth 64, unwatched") << false << int(Post) << false << 63 << QString() << 0;
        row("depth 10, watched") << true << int(Post) << false << 9 << QString() << 0;
        row("depth 10, unwatched") << false << int(Post) << false << 9 << QString() << 0;
    }
}

void tst_Causes::loopReportedOnce()
{
    QFETCH(bool, warning);
    QFETCH(bool, watched);
    QFETCH(int, how);
    QFETCH(bool, pingPong);
    QFETCH(int, times);
    QFETCH(QString, chain);
    QFETCH(int, depth);

    auto *statistics = qobject_cast<INotifyStatistics *>(static_cast<QObject *>(m_service));
    QVERIFY(statistics);
    QVERIFY(!statistics->IsLoopWarningEnabled());
    statistics->SetLoopWarningEnabled(warning);
    QCOMPARE(statistics->IsLoopWarningEnabled(), warning);
    if (watched)
        m_service->AddTrafficObserver(&m_recorder);
    const Kind kind = Kind(how);
    if (kind == Push) {
        QVERIFY(m_service->Subscribe(A, 5));
    }
    for (const QString &name : {A, B}) {
        const QString other = pingPong ? (name == A ? B : A) : name;
        m_hooks[name] = [this, kind, other](int eventId, int param1) {
            if (eventId == 5 && param1 > 0)
                QVERIFY(enqueue(kind, other, 5, param1 - 1));
        };
    }
    QVERIFY(enqueue(kind, A, 5, times));
    QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), times + 1, kTimeout);
    processPostedEvents();
    QCOMPARE(m_log.size(), times + 1);

    const QStringList expected = chain.isEmpty() || !warning
        ? QStringList()
        : QStringList{QStringLiteral("A chain of notifications goes round: %1 (depth %2); nothing is "
                                     "stopped or dropped").arg(chain).arg(depth)};
    QCOMPARE(m_trace->warnings(), expected);
    if (!expected.isEmpty())
        QCOMPARE(m_trace->warningCategories(), QStringList{QStringLiteral("notify.loop")});
    if (!watched)
        return;
    QCOMPARE(m_recorder.count(NotifyTrafficEvent::Loop), chain.isEmpty() ? 0 : 1);
    if (chain.isEmpty())
        return;
    const NotifyTrafficEvent loop = m_recorder.find(NotifyTrafficEvent::Loop, A, 5);
    QCOMPARE(loop.reason, chain);
    QCOMPARE(loop.result, depth);
    QCOMPARE(loop.outcome, NotifyTrafficEvent::Done);
    // Its cause is the delivery that tripped the check, the depth-th.
    const auto tripped = std::find_if(m_recorder.events.begin(), m_recorder.events.end(),
                                      [&loop](const NotifyTrafficEvent &e) { return e.id == loop.cause; });
    QVERIFY(tripped != m_recorder.events.end());
    QCOMPARE(tripped->pluginName, A);
    QCOMPARE(tripped->param1, times - (depth - 1));
    QVERIFY(loop.id > loop.cause);
}

void tst_Causes::loopWarningFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("warned");

    QTest::newRow("unset") << QByteArray() << false << false;
    QTest::newRow("empty") << QByteArray("") << false << false;
    QTest::newRow("0") << QByteArray("0") << false << false;
    QTest::newRow("1") << QByteArray("1") << true << false;
    QTest::newRow("yes") << QByteArray("yes") << false << true;
    QTest::newRow("blank") << QByteArray(" 1") << false << true;
    QTest::newRow("format") << QByteArray("%s%n\x1b") << false << true;
}

// NOTIFY_LOOP_CHECK=1 asks for the warning; any value but 1, 0 or none is
// told, quoted, and leaves it off. Read as the service is made.
void tst_Causes::loopWarningFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    QFETCH(bool, warned);
    if (!value.isNull())
        qputenv("NOTIFY_LOOP_CHECK", value);
    m_trace->clear();
    QCOMPARE(CauseTracker::warningFromEnvironment(), on);
    QStringList expected;
    if (warned)
        expected.append(QStringLiteral("NOTIFY_LOOP_CHECK=") + TrafficLine::quote(QString::fromLatin1(value))
                        + QStringLiteral(" is neither 1 nor 0; the loop warning stays off"));
    QCOMPARE(m_trace->warnings(), expected);
    if (warned)
        QCOMPARE(m_trace->warningCategories(), QStringList{QStringLiteral("notify")});
    createService();
    auto *statistics = qobject_cast<INotifyStatistics *>(static_cast<QObject *>(m_service));
    QCOMPARE(statistics->IsLoopWarningEnabled(), on);
    qunsetenv("NOTIFY_LOOP_CHECK");
    QCOMPARE(statistics->IsLoopWarningEnabled(), on);
}

QTEST_GUILESS_MAIN(tst_Causes)
#include "tst_causes.moc"
