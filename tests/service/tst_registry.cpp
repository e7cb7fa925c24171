#include <QtTest>

#include <algorithm>

#include "CountingContainer.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "TestReceiver.h"
#include "TraceCapture.h"

namespace {

const char kRemoved[] = "Event has been unsubscribed succeefully";

} // namespace

// The registry is private; it is seen through the lines of Subscribe and
// UnSubscribe (one removal line per entry removed) and through push delivery,
// which reaches every subscriber of the pushed event id.
class tst_Registry : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void pairsAreIndependent();
    void namesAreCaseSensitive();
    void oneNameWithManyIds();
    void pushFollowsEveryEdit();

private:
    QStringList linesOf(const char *function) const;
    int removeAndCount(const QString &name, int eventId);
    QStringList pushReaches(int eventId);

    TestReceiver *m_a = nullptr;
    TestReceiver *m_b = nullptr;
};

void tst_Registry::init()
{
    initService();
    m_a = addReceiver(QStringLiteral("A"));
    m_b = addReceiver(QStringLiteral("B"));
}

void tst_Registry::cleanup()
{
    m_a = nullptr;
    m_b = nullptr;
    cleanupService();
}

// The messages of one of the service's functions, in order.
QStringList tst_Registry::linesOf(const char *function) const
{
    const QString prefix = Trace::service(QLatin1String(function), QString());
    QStringList messages;
    for (const QString &line : m_trace->lines()) {
        if (line.startsWith(prefix))
            messages.append(line.mid(prefix.size()));
    }
    return messages;
}

// How many entries of the pair were held, found by removing them.
int tst_Registry::removeAndCount(const QString &name, int eventId)
{
    m_trace->clear();
    if (!m_service->UnSubscribe(name, eventId))
        return -1;
    return int(linesOf("UnSubscribe").count(QLatin1String(kRemoved)));
}

// The names a push of eventId was delivered to, once per delivery, sorted
// (tst_queued checks the order).
QStringList tst_Registry::pushReaches(int eventId)
{
    m_a->deliveries.clear();
    m_b->deliveries.clear();
    m_trace->clear();
    if (!m_service->PushNotify(eventId, 0, 0))
        return {QStringLiteral("push refused")};
    // The slot delivers to every subscriber before it returns.
    const bool ran = QTest::qWaitFor([this] { return !linesOf("onPushSignal").isEmpty(); }, 10000);
    if (!ran)
        return {QStringLiteral("push not delivered")};

    QStringList reached;
    auto collect = [&](const TestReceiver &receiver, const QString &name) {
        for (const Delivery &delivery : receiver.deliveries)
            reached.append(delivery.eventId == eventId ? name : name + QStringLiteral(" (other id)"));
    };
    collect(*m_a, QStringLiteral("A"));
    collect(*m_b, QStringLiteral("B"));
    std::sort(reached.begin(), reached.end());
    return reached;
}

void tst_Registry::outcomes_data()
{
    // A pair already subscribed (null name: none), the call, its result and
    // messages, then how many entries of a probed pair are held afterwards.
    QTest::addColumn<QString>("heldName");
    QTest::addColumn<int>("heldId");
    QTest::addColumn<bool>("unsubscribe");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("eventId");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("probeName");
    QTest::addColumn<int>("probeId");
    QTest::addColumn<int>("probeHeld");

    const QString none;
    const QString a = QStringLiteral("A");
    const QString empty = QStringLiteral("");
    const QString added = QStringLiteral("Event has been subscribed successfully");
    const QString already = QStringLiteral("Event has already been subscribed");
    const QString removed = QLatin1String(kRemoved);
    auto lines = [](const QString &message = QString()) {
        QStringList messages{QStringLiteral("called")};
        if (!message.isNull())
            messages.append(message);
        return messages;
    };

    QTest::newRow("subscribe new pair")
        << none << 0 << false << a << 1 << true << lines(added) << a << 1 << 1;
    QTest::newRow("subscribe name no plugin bears")
        << none << 0 << false << QStringLiteral("Nobody") << 1 << true << lines(added)
        << QStringLiteral("Nobody") << 1 << 1;
    QTest::newRow("subscribe held pair")
        << a << 1 << false << a << 1 << true << lines(already) << a << 1 << 1;
    QTest::newRow("subscribe second id")
        << a << 1 << false << a << 2 << true << lines(added) << a << 1 << 1;
    QTest::newRow("subscribe null name")
        << none << 0 << false << none << 1 << false
        << lines(QStringLiteral("Subscription error becuase plugin name is null"))
        << empty << 1 << 0;
    QTest::newRow("subscribe empty name")
        << none << 0 << false << empty << 1 << true << lines(added) << empty << 1 << 1;
    QTest::newRow("subscribe held empty name")
        << empty << 1 << false << empty << 1 << true << lines(already) << empty << 1 << 1;
    QTest::newRow("unsubscribe held pair")
        << a << 1 << true << a << 1 << true << lines(removed) << a << 1 << 0;
    QTest::newRow("unsubscribe pair not held")
        << none << 0 << true << a << 1 << true << lines() << a << 1 << 0;
    QTest::newRow("unsubscribe other id")
        << a << 1 << true << a << 2 << true << lines() << a << 1 << 1;
    QTest::newRow("unsubscribe null name")
        << empty << 1 << true << none << 1 << false
        << lines(QStringLiteral("UnSubscription error because plugin name is null"))
        << empty << 1 << 1;
    QTest::newRow("unsubscribe held empty name")
        << empty << 1 << true << empty << 1 << true << lines(removed) << empty << 1 << 0;
}

void tst_Registry::outcomes()
{
    QFETCH(QString, heldName);
    QFETCH(int, heldId);
    QFETCH(bool, unsubscribe);
    QFETCH(QString, name);
    QFETCH(int, eventId);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);
    QFETCH(QString, probeName);
    QFETCH(int, probeId);
    QFETCH(int, probeHeld);

    if (!heldName.isNull())
        QVERIFY(m_service->Subscribe(heldName, heldId));
    m_trace->clear();

    if (unsubscribe) {
        QCOMPARE(m_service->UnSubscribe(name, eventId), result);
        QCOMPARE(linesOf("UnSubscribe"), messages);
        QCOMPARE(linesOf("Subscribe"), QStringList());
    } else {
        QCOMPARE(m_service->Subscribe(name, eventId), result);
        QCOMPARE(linesOf("Subscribe"), messages);
        QCOMPARE(linesOf("UnSubscribe"), QStringList());
    }
    // Subscriptions are names only; no plugin is looked up.
    QCOMPARE(m_container->calls, QStringList());
    QCOMPARE(removeAndCount(probeName, probeId), probeHeld);
}

void tst_Registry::pairsAreIndependent()
{
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    QVERIFY(m_service->Subscribe(a, 1));
    QVERIFY(m_service->Subscribe(a, 2));
    QVERIFY(m_service->Subscribe(b, 1));
    QVERIFY(m_service->Subscribe(a, 1)); // held already: still reached once

    QCOMPARE(pushReaches(1), (QStringList{a, b}));
    QCOMPARE(pushReaches(2), QStringList{a});

    QCOMPARE(removeAndCount(a, 1), 1);
    QCOMPARE(pushReaches(1), QStringList{b});
    QCOMPARE(pushReaches(2), QStringList{a});

    QCOMPARE(removeAndCount(b, 1), 1);
    QCOMPARE(pushReaches(2), QStringList{a});
}

void tst_Registry::namesAreCaseSensitive()
{
    const QString upper = QStringLiteral("A");
    const QString lower = QStringLiteral("a");
    QVERIFY(m_service->Subscribe(upper, 1));
    m_trace->clear();
    QVERIFY(m_service->Subscribe(lower, 1));
    QCOMPARE(linesOf("Subscribe").last(), QStringLiteral("Event has been subscribed successfully"));

    QCOMPARE(removeAndCount(lower, 1), 1);
    QCOMPARE(pushReaches(1), QStringList{upper});
}

// The index by event id and the one by pair stay in step when one name holds
// many ids and gives up some of them.
void tst_Registry::oneNameWithManyIds()
{
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    const int count = 2000;
    for (int id = 0; id < count; ++id)
        QVERIFY(m_service->Subscribe(a, id));
    QVERIFY(m_service->Subscribe(b, 7));
    for (int id = 0; id < count; id += 2)
        QCOMPARE(removeAndCount(a, id), 1);

    m_trace->clear();
    QVERIFY(m_service->Subscribe(a, 3));
    QCOMPARE(linesOf("Subscribe").last(), QStringLiteral("Event has already been subscribed"));
    QCOMPARE(pushReaches(4), QStringList());
    QCOMPARE(pushReaches(7), (QStringList{a, b}));
    QCOMPARE(pushReaches(count - 1), QStringList{a});
    QCOMPARE(removeAndCount(a, 7), 1);
    QCOMPARE(pushReaches(7), QStringList{b});
}

// What a push reaches is kept from one push to the next: each edit of an
// event's subscriptions shows in that event's next push, and in no other's.
void tst_Registry::pushFollowsEveryEdit()
{
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    QVERIFY(m_service->Subscribe(a, 1));
    QVERIFY(m_service->Subscribe(a, 2));
    QCOMPARE(pushReaches(1), QStringList{a});
    QCOMPARE(pushReaches(2), QStringList{a});

    QVERIFY(m_service->Subscribe(b, 1));
    QCOMPARE(pushReaches(1), (QStringList{a, b}));
    QCOMPARE(pushReaches(2), QStringList{a});

    QCOMPARE(removeAndCount(a, 1), 1);
    QCOMPARE(pushReaches(1), QStringList{b});
    QVERIFY(m_service->Subscribe(a, 1));
    QCOMPARE(pushReaches(1), (QStringList{a, b}));

    QCOMPARE(removeAndCount(a, 1), 1);
    QCOMPARE(removeAndCount(b, 1), 1);
    QCOMPARE(pushReaches(1), QStringList());
    QVERIFY(m_service->Subscribe(b, 1));
    QCOMPARE(pushReaches(1), QStringList{b});
    QCOMPARE(pushReaches(2), QStringList{a});
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
