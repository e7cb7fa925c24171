#include <QtTest>

#include <set>
#include <utility>

#include "INotifyInspector.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "Startup.h"

namespace {

using Pair = std::pair<QString, int>;

const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QString C = QStringLiteral("C");

struct Step
{
    bool subscribe;
    QString name;
    int eventId;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

// The inspection interface, reached as a tool reaches it, against what the
// registry and the queues hold.
class tst_Inspector : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void subscriptionsFollowTheRegistry_data();
    void subscriptionsFollowTheRegistry();
    void subscriptionsInPushOrder();
    void destroyedServiceLeavesANewOneEmpty();
    void keptNamesOwnTheirCharacters_data();
    void keptNamesOwnTheirCharacters();

    void queuesCountedByKind();
    void runScheduledUntilTheSlotBegins_data();
    void runScheduledUntilTheSlotBegins();
    void workerStateAfterStop();
    void noContainerNoRunScheduled();

private:
    INotifyInspector *inspector() const
    {
        return qobject_cast<INotifyInspector *>(static_cast<QObject *>(m_service));
    }
    std::set<Pair> subscriptions() const;
};

void tst_Inspector::init()
{
    initService();
    addReceiver(A);
    addReceiver(B);
    addReceiver(C);
}

void tst_Inspector::cleanup()
{
    cleanupService();
}

std::set<Pair> tst_Inspector::subscriptions() const
{
    std::set<Pair> pairs;
    const QList<NotifySubscription> all = inspector()->Subscriptions();
    for (const NotifySubscription &subscription : all) {
        const bool added = pairs.insert({subscription.pluginName, subscription.eventId}).second;
        if (!added)
            qWarning() << "held twice:" << subscription.pluginName << subscription.eventId;
    }
    return int(pairs.size()) == all.size() ? pairs : std::set<Pair>{{QStringLiteral("twice"), -1}};
}

void tst_Inspector::subscriptionsFollowTheRegistry_data()
{
    QTest::addColumn<QList<Step>>("steps");

    QTest::newRow("one") << QList<Step>{{true, A, 1}};
    QTest::newRow("twice the same") << QList<Step>{{true, A, 1}, {true, A, 1}};
    QTest::newRow("one name, ids") << QList<Step>{{true, A, 1}, {true, A, 2}, {true, A, 3}};
    QTest::newRow("names, one id") << QList<Step>{{true, A, 1}, {true, B, 1}, {true, C, 1}};
    QTest::newRow("unsubscribed") << QList<Step>{{true, A, 1}, {true, A, 2}, {false, A, 1}};
    QTest::newRow("unsubscribed, not held") << QList<Step>{{true, A, 1}, {false, B, 1}, {false, A, 2}};
    QTest::newRow("all gone") << QList<Step>{{true, A, 1}, {true, B, 1}, {false, A, 1}, {false, B, 1}};
    QTest::newRow("back again") << QList<Step>{{true, A, 1}, {false, A, 1}, {true, A, 1}};
    QTest::newRow("null refused") << QList<Step>{{true, QString(), 1}, {true, A, 1}, {false, QString(), 1}};
    QTest::newRow("empty and unknown names") << QList<Step>{{true, QStringLiteral(""), 0}, {true, QStringLiteral("Nobody"), -1}};
}

// After every step the snapshot holds exactly the pairs held, each once.
void tst_Inspector::subscriptionsFollowTheRegistry()
{
    QFETCH(QList<Step>, steps);

    std::set<Pair> model;
    for (const Step &step : steps) {
        if (step.subscribe) {
            const bool accepted = m_service->Subscribe(step.name, step.eventId);
            QCOMPARE(accepted, !step.name.isNull());
            if (accepted)
                model.insert({step.name, step.eventId});
        } else {
            m_service->UnSubscribe(step.name, step.eventId);
            model.erase({step.name, step.eventId});
        }
        QCOMPARE(subscriptions(), model);
    }
}

// For every event id, its subscribers stand in the snapshot in the order a
// push delivers to them.
void tst_Inspector::subscriptionsInPushOrder()
{
    const QStringList names{A, B, C};
    for (int round = 0; round < 3; ++round) {
        for (const QString &name : names)
            QVERIFY(m_service->Subscribe(name, round % 2 ? 6 : 5));
    }
    QVERIFY(m_service->Subscribe(C, 5));
    QVERIFY(m_service->UnSubscribe(A, 5));
    QVERIFY(m_service->Subscribe(A, 5));

    for (int eventId : {5, 6}) {
        QStringList inSnapshot;
        for (const NotifySubscription &subscription : inspector()->Subscriptions()) {
            if (subscription.eventId == eventId)
                inSnapshot.append(subscription.pluginName);
        }
        m_log.clear();
        QVERIFY(m_service->PushNotify(eventId, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(m_log.size(), inSnapshot.size(), kTimeout);
        QStringList delivered;
        for (const QString &entry : std::as_const(m_log))
            delivered.append(entry.section(QLatin1Char(' '), 0, 0));
        QCOMPARE(delivered, inSnapshot);
    }
}

void tst_Inspector::destroyedServiceLeavesANewOneEmpty()
{
    QVERIFY(m_service->Subscribe(A, 1));
    QVERIFY(m_service->PostNotify(A, 1, 0, 0));
    createService();
    QVERIFY(inspector()->Subscriptions().isEmpty());
    const NotifyQueueState state = inspector()->QueueState();
    QCOMPARE(state.posts + state.broadcasts + state.pushes, 0);
    QVERIFY(state.workerRunning);
}

// A literal's characters belong to the module that made it: what the service
// keeps (the registry, an event an observer keeps) has characters of its
// own. A heap name is kept as it is, shared, at no cost.
void tst_Inspector::keptNamesOwnTheirCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shared");

    QTest::newRow("literal") << QStringLiteral("Literal") << false;
    QTest::newRow("raw data") << QString::fromRawData(A.constData(), A.size()) << false;
    QTest::newRow("heap") << QString::fromLatin1("Heap") << true;
    QTest::newRow("empty literal") << QStringLiteral("") << false;
}

void tst_Inspector::keptNamesOwnTheirCharacters()
{
    QFETCH(QString, name);
    QFETCH(bool, shared);
    struct : INotifyTrafficObserver
    {
        void OnTraffic(const NotifyTrafficEvent &event) override { names.append(event.pluginName); }
        QStringList names;
    } observer;
    inspector()->AddTrafficObserver(&observer);
    QVERIFY(m_service->Subscribe(name, 1));
    inspector()->RemoveTrafficObserver(&observer);

    const QList<NotifySubscription> held = inspector()->Subscriptions();
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.at(0).pluginName, name);
    QCOMPARE(held.at(0).pluginName.isNull(), false);
    QCOMPARE(observer.names, QStringList{name});
    if (name.isEmpty())
        return; // nothing to share
    QCOMPARE(held.at(0).pluginName.constData() == name.constData(), shared);
    QCOMPARE(observer.names.at(0).constData() == name.constData(), shared);
}

// Counted before the event loop has run any of it.
void tst_Inspector::queuesCountedByKind()
{
    QVERIFY(m_service->PostNotify(A, 1, 0, 0));
    QVERIFY(m_service->BroadcastNotify(2, 0, 0));
    QVERIFY(m_service->PostNotify(B, 3, 0, 0));
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_service->PushNotify(4, i, 0));
    NotifyQueueState state = inspector()->QueueState();
    QCOMPARE(state.posts, 2);
    QCOMPARE(state.broadcasts, 1);
    QCOMPARE(state.pushes, 3);
    QVERIFY(state.workerRunning);
    QVERIFY(state.runScheduled);

    // The shared queue is delivered; pushes wait while nobody is subscribed.
    // The worker emits in its own time: a run may still be on its way after
    // the posts have arrived, but it comes.
    QTRY_COMPARE_WITH_TIMEOUT(received(B).size(), 2, kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!inspector()->QueueState().runScheduled, kTimeout);
    state = inspector()->QueueState();
    QCOMPARE(state.posts + state.broadcasts, 0);
    QCOMPARE(state.pushes, 3);
}

void tst_Inspector::runScheduledUntilTheSlotBegins_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("post") << Post;
    QTest::newRow("broadcast") << Broadcast;
    QTest::newRow("push") << Push;
}

// From the moment a record is accepted until the run that takes it has
// begun, a run is on its way; then nothing is, once the queue is empty.
void tst_Inspector::runScheduledUntilTheSlotBegins()
{
    QFETCH(Kind, kind);

    QVERIFY(m_service->Subscribe(A, 1));
    bool scheduledInsideRun = true;
    m_hooks[A] = [this, &scheduledInsideRun](int, int) {
        scheduledInsideRun = inspector()->QueueState().runScheduled;
    };
    deliver(kind, A, 1);
    QVERIFY(inspector()->QueueState().runScheduled);
    QTRY_VERIFY_WITH_TIMEOUT(!received(A).isEmpty(), kTimeout);
    QVERIFY(!scheduledInsideRun);
    processPostedEvents();
    const NotifyQueueState state = inspector()->QueueState();
    QVERIFY(!state.runScheduled);
    QCOMPARE(state.posts + state.broadcasts + state.pushes, 0);
    QVERIFY(state.workerRunning);
}

void tst_Inspector::workerStateAfterStop()
{
    QVERIFY(inspector()->QueueState().workerRunning);
    m_service->StopThread();
    // Told to end is enough, whether or not the thread has finished yet.
    QVERIFY(!inspector()->QueueState().workerRunning);
    QVERIFY(!inspector()->QueueState().runScheduled);
    QTRY_VERIFY_WITH_TIMEOUT(m_trace->lines().contains(Trace::workerClosing()), kTimeout);
    QVERIFY(!inspector()->QueueState().workerRunning);
}

// Without a container the service connects nothing: it refuses to queue,
// and no run is ever on its way.
void tst_Inspector::noContainerNoRunScheduled()
{
    Startup::SetPluginContainer(nullptr);
    createService();
    QVERIFY(!m_service->BroadcastNotify(1, 0, 0));
    QVERIFY(!m_service->PushNotify(1, 0, 0));
    processPostedEvents();
    const NotifyQueueState state = inspector()->QueueState();
    QCOMPARE(state.broadcasts + state.pushes, 0);
    QVERIFY(!state.runScheduled);
}

QTEST_GUILESS_MAIN(tst_Inspector)
#include "tst_inspector.moc"
