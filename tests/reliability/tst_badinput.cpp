#include <QtTest>

#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "CountingContainer.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"

namespace {

using Kind = ServiceFixture::Kind;
constexpr int kTimeout = ServiceFixture::kTimeout;
constexpr auto line = &ServiceFixture::line;

// An operation's entry line, then its message if one is given.
QStringList calledThen(const char *function, const char *message = nullptr)
{
    QStringList lines{line(function, "called")};
    if (message)
        lines.append(line(function, message));
    return lines;
}

// The container's record of a name denied by IsPluginExist, and of one looked
// up to its object.
QStringList denied(const QString &name)
{
    return {QStringLiteral("IsPluginExist:") + name};
}

QStringList lookedUp(const QString &name)
{
    return denied(name) + QStringList{QStringLiteral("GetPluginObject:") + name + QStringLiteral(":0")};
}

// What a receiver got, one "eventId param1 param2" per delivery.
QStringList receivedBy(const TestReceiver &receiver)
{
    QStringList got;
    for (const Delivery &delivery : receiver.deliveries)
        got.append(QStringLiteral("%1 %2 %3").arg(delivery.eventId).arg(delivery.param1).arg(delivery.param2));
    return got;
}

QStringList values(int eventId, int param1, int param2)
{
    return {QStringLiteral("%1 %2 %3").arg(eventId).arg(param1).arg(param2)};
}

// Built once: the cases that use it stay cheap.
const QString &longName()
{
    static const QString name(1 << 20, QLatin1Char('x'));
    return name;
}

// Every line the service and its worker write is a short, printable ASCII
// text of their own without a '%'. A line that is not carries something of
// a caller's name, raw or run through a format; the first such, or null.
QString firstForeignLine(const QStringList &lines)
{
    for (const QString &text : lines) {
        if (text.size() > 200)
            return text;
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('%'))
                return text;
        }
    }
    return QString();
}

} // namespace

// Outside input: odd plugin names given to every operation that takes a name
// or reaches one through the registry or the container, and extreme event
// ids and parameters through the deferred deliveries and the registry.
class tst_BadInput : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendNotify_data();
    void sendNotify();
    void postNotify_data();
    void postNotify();
    void subscription_data();
    void subscription();
    void pushNotify_data();
    void pushNotify();
    void broadcastNotify_data();
    void broadcastNotify();

    void extremesArriveUnchanged_data();
    void extremesArriveUnchanged();
    void extremeIdsMatchExactly();

private:
    static void addNames();
    void addTarget(const QString &name);
    void addDecoy(const QString &name, const QString &decoy);
    QStringList takeLines();
    QStringList pushReaches(const std::map<QString, TestReceiver *> &receivers, int eventId);

    // Registered under the name given; the decoy under a name next to it.
    std::unique_ptr<TestReceiver> m_target;
    std::unique_ptr<TestReceiver> m_decoy;
};

void tst_BadInput::init()
{
    m_target.reset(new TestReceiver);
    m_decoy.reset(new TestReceiver);
    initService();
}

void tst_BadInput::cleanup()
{
    CNotifyUIService::DestroyInstance();
    const QString foreign = firstForeignLine(m_trace->rawLines());
    cleanupService();
    m_decoy.reset();
    m_target.reset();
    QVERIFY2(foreign.isNull(),
             QByteArray("a trace line carries outside text: "
                        + foreign.left(120).toUtf8().toPercentEncoding(" :\\'"))
                     .constData());
}

// Each name with a decoy: a name next to it that a lossy copy, a truncation
// at a NUL or line end, or a format run over it could turn it into.
void tst_BadInput::addNames()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("decoy");

    const QString nonAscii = QStringLiteral("Größe-插件-🙂");
    const QString lone = QStringLiteral("lone") + QChar(0xd800) + QStringLiteral("surrogate");
    const QString nul = QStringLiteral("nul") + QChar(0) + QStringLiteral("inside");

    QTest::newRow("null") << QString() << QStringLiteral("");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral(" ");
    QTest::newRow("1 MiB") << longName() << longName().left(longName().size() - 1);
    QTest::newRow("non-ASCII") << nonAscii << QString::fromLatin1(nonAscii.toLatin1());
    QTest::newRow("lone surrogate") << lone << QString::fromUtf8(lone.toUtf8());
    QTest::newRow("printf conversions") << QStringLiteral("%s%n%x%p") << QStringLiteral("%S%N%X%P");
    QTest::newRow("printf %n") << QStringLiteral("%n%n%n%n") << QStringLiteral("%n%n%n");
    QTest::newRow("QString::arg markers") << QStringLiteral("%1%2") << QStringLiteral("%2%1");
    QTest::newRow("embedded NUL") << nul << QStringLiteral("nul");
    QTest::newRow("embedded newline") << QStringLiteral("first\nsecond") << QStringLiteral("first");
}

// The container refuses a null name; any other name is an ordinary one.
void tst_BadInput::addTarget(const QString &name)
{
    QCOMPARE(m_container->AddPlugin(name, m_target.get()), !name.isNull());
    m_container->resetCounts();
    m_trace->clear();
}

void tst_BadInput::addDecoy(const QString &name, const QString &decoy)
{
    // QString's == holds a null string equal to an empty one.
    QVERIFY(decoy != name || name.isNull());
    QVERIFY(m_container->AddPlugin(decoy, m_decoy.get()));
    m_container->resetCounts();
    m_trace->clear();
}

QStringList tst_BadInput::takeLines()
{
    const QStringList lines = serviceLines();
    m_trace->clear();
    return lines;
}

void tst_BadInput::sendNotify_data()
{
    addNames();
}

void tst_BadInput::sendNotify()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    const bool given = !name.isNull();
    const QStringList refusedNull =
            calledThen("SendNotify", "SendNotify Error because plugin name is null");
    addDecoy(name, decoy);

    // No plugin of that name yet.
    QCOMPARE(m_service->SendNotify(name, 1, 2, 3), -1);
    QCOMPARE(takeLines(), given ? Trace::sendRefused() : refusedNull);
    QCOMPARE(m_container->calls, given ? denied(name) : QStringList());

    addTarget(name);
    QCOMPARE(m_service->SendNotify(name, 1, 2, 3), given ? 0 : -1);
    QCOMPARE(takeLines(), given ? Trace::sendDelivered() : refusedNull);
    QCOMPARE(m_container->calls, given ? lookedUp(name) : QStringList());
    QCOMPARE(receivedBy(*m_target), given ? values(1, 2, 3) : QStringList());
    QCOMPARE(receivedBy(*m_decoy), QStringList());
}

void tst_BadInput::postNotify_data()
{
    addNames();
}

void tst_BadInput::postNotify()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    const bool given = !name.isNull();
    const QStringList refusedNull = calledThen("PostNotify", "Plugin Name is null");
    addDecoy(name, decoy);

    const QStringList refusedUnknown{line("PostNotify", "called"), line("getNotifyPlugin", "called"),
                                     line("PostNotify", "Plugin Name doesn't exist")};

    QVERIFY(!m_service->PostNotify(name, 1, 2, 3));
    QCOMPARE(takeLines(), given ? refusedUnknown : refusedNull);
    QCOMPARE(m_container->calls, given ? denied(name) : QStringList());

    addTarget(name);
    QCOMPARE(m_service->PostNotify(name, 1, 2, 3), given);
    QVERIFY(m_target->deliveries.isEmpty());
    if (!given) {
        QCOMPARE(takeLines(), refusedNull);
        QVERIFY(m_trace->linesContaining(QStringLiteral("WakePostWait")).isEmpty());
        QCOMPARE(m_container->calls, QStringList());
        return;
    }
    const QStringList expected = QStringList{line("PostNotify", "called"),
                                             line("getNotifyPlugin", "called"),
                                             line("onPostSignal", "called"),
                                             line("onPostSignal", "PostNotify")}
            + Trace::sendDelivered();
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), expected, kTimeout);
    // Tested when queued, looked up again at delivery.
    QCOMPARE(m_container->calls, lookedUp(name) + lookedUp(name));
    QCOMPARE(receivedBy(*m_target), values(1, 2, 3));
    QCOMPARE(receivedBy(*m_decoy), QStringList());
}

void tst_BadInput::subscription_data()
{
    addNames();
}

// Held pairs are seen through the lines: "already" for a second Subscribe,
// one removal line per entry UnSubscribe removes.
void tst_BadInput::subscription()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    const bool given = !name.isNull();
    const QStringList subscribeNull =
            calledThen("Subscribe", "Subscription error becuase plugin name is null");
    const QStringList unsubscribeNull =
            calledThen("UnSubscribe", "UnSubscription error because plugin name is null");
    const char removed[] = "Event has been unsubscribed succeefully";
    QVERIFY(m_service->Subscribe(decoy, 7));
    m_trace->clear();

    QCOMPARE(m_service->Subscribe(name, 7), given);
    QCOMPARE(takeLines(), given ? calledThen("Subscribe", "Event has been subscribed successfully")
                                : subscribeNull);
    QCOMPARE(m_service->Subscribe(name, 7), given);
    QCOMPARE(takeLines(), given ? calledThen("Subscribe", "Event has already been subscribed")
                                : subscribeNull);
    QCOMPARE(m_service->UnSubscribe(name, 7), given);
    QCOMPARE(takeLines(), given ? calledThen("UnSubscribe", removed) : unsubscribeNull);
    QCOMPARE(m_service->UnSubscribe(name, 7), given);
    QCOMPARE(takeLines(), given ? calledThen("UnSubscribe") : unsubscribeNull);

    // The decoy's pair was never taken for the name's.
    QVERIFY(m_service->UnSubscribe(decoy, 7));
    QCOMPARE(takeLines(), calledThen("UnSubscribe", removed));
    QCOMPARE(m_container->calls, QStringList());
}

void tst_BadInput::pushNotify_data()
{
    addNames();
}

// The name reaches delivery through the registry. The decoy holds another
// event id, so the registry is never empty.
void tst_BadInput::pushNotify()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    const bool given = !name.isNull();
    addDecoy(name, decoy);
    QVERIFY(m_service->Subscribe(decoy, 8));
    QCOMPARE(m_service->Subscribe(name, 7), given);
    m_trace->clear();
    const QStringList run = QStringList{line("PushNotify", "called"), line("onPushSignal", "called")};

    // Subscribed, but no plugin bears the name: refused at delivery.
    QVERIFY(m_service->PushNotify(7, 1, 2));
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), run + (given ? Trace::sendRefused() : QStringList()),
                              kTimeout);
    QCOMPARE(m_container->calls, given ? denied(name) : QStringList());

    addTarget(name);
    QVERIFY(m_service->PushNotify(7, 1, 2));
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), run + (given ? Trace::sendDelivered() : QStringList()),
                              kTimeout);
    QCOMPARE(m_container->calls, given ? lookedUp(name) : QStringList());
    QCOMPARE(receivedBy(*m_target), given ? values(7, 1, 2) : QStringList());
    QCOMPARE(receivedBy(*m_decoy), QStringList());
}

void tst_BadInput::broadcastNotify_data()
{
    addNames();
}

// The name reaches delivery through the container's name list.
void tst_BadInput::broadcastNotify()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    const bool given = !name.isNull();
    addTarget(name);
    addDecoy(name, decoy);

    QVERIFY(m_service->BroadcastNotify(7, 1, 2));
    QStringList expected{line("BroadcastNotify", "called"), line("onBroadcastSignal", "called"),
                         line("onBroadcastSignal", "BraodNotify")};
    QStringList calls{QStringLiteral("GetPluginNameList")};
    if (given) {
        expected += Trace::sendDelivered();
        calls += lookedUp(name);
    }
    expected += Trace::sendDelivered();
    calls += lookedUp(decoy);
    QTRY_COMPARE_WITH_TIMEOUT(serviceLines(), expected, kTimeout);
    QCOMPARE(m_container->calls, calls);
    QCOMPARE(receivedBy(*m_target), given ? values(7, 1, 2) : QStringList());
    QCOMPARE(receivedBy(*m_decoy), values(7, 1, 2));
}

void tst_BadInput::extremesArriveUnchanged_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("eventId");
    QTest::addColumn<int>("param1");
    QTest::addColumn<int>("param2");

    const int min = std::numeric_limits<int>::min();
    const int max = std::numeric_limits<int>::max();
    const struct
    {
        const char *label;
        int eventId, param1, param2;
    } triples[] = {{"min max -1", min, max, -1},
                   {"max min 0", max, min, 0},
                   {"-1 0 min", -1, 0, min},
                   {"0 -1 max", 0, -1, max}};
    const struct
    {
        const char *label;
        Kind kind;
    } kinds[] = {{"post", ServiceFixture::Post},
                 {"broadcast", ServiceFixture::Broadcast},
                 {"push", ServiceFixture::Push}};
    for (const auto &kind : kinds) {
        for (const auto &triple : triples) {
            QTest::addRow("%s %s", kind.label, triple.label)
                    << kind.kind << triple.eventId << triple.param1 << triple.param2;
        }
    }
}

// Direct delivery of the same values is covered with SendNotify's own tests.
void tst_BadInput::extremesArriveUnchanged()
{
    QFETCH(Kind, kind);
    QFETCH(int, eventId);
    QFETCH(int, param1);
    QFETCH(int, param2);
    const QString name = QStringLiteral("A");
    addTarget(name);

    switch (kind) {
    case ServiceFixture::Post:
        QVERIFY(m_service->PostNotify(name, eventId, param1, param2));
        break;
    case ServiceFixture::Broadcast:
        QVERIFY(m_service->BroadcastNotify(eventId, param1, param2));
        break;
    case ServiceFixture::Push:
        QVERIFY(m_service->Subscribe(name, eventId));
        QVERIFY(m_service->PushNotify(eventId, param1, param2));
        break;
    case ServiceFixture::Send:
        QFAIL("direct delivery of extremes is SendNotify's own test");
    }
    QTRY_COMPARE_WITH_TIMEOUT(receivedBy(*m_target), values(eventId, param1, param2), kTimeout);
}

// The receivers a push of eventId reached, as "<name> <values>", sorted: the
// order across names is the hash's and varies between runs.
QStringList tst_BadInput::pushReaches(const std::map<QString, TestReceiver *> &receivers,
                                      int eventId)
{
    for (const auto &entry : receivers)
        entry.second->deliveries.clear();
    m_trace->clear();
    if (!m_service->PushNotify(eventId, eventId, ~eventId))
        return {QStringLiteral("push refused")};
    // The slot delivers to every subscriber before it returns.
    const QString ran = line("onPushSignal", "called");
    if (!QTest::qWaitFor([&] { return m_trace->lines().contains(ran); }, kTimeout))
        return {QStringLiteral("push not delivered")};

    QStringList reached;
    for (const auto &entry : receivers) {
        for (const QString &got : receivedBy(*entry.second))
            reached.append(entry.first + QLatin1Char(' ') + got);
    }
    reached.sort();
    return reached;
}

// Ids whose bits lie far apart or close (INT_MIN and 0, INT_MAX and -1) are
// told apart by Subscribe, UnSubscribe and push delivery alike.
void tst_BadInput::extremeIdsMatchExactly()
{
    const int ids[] = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), -1, 0};
    std::vector<std::unique_ptr<TestReceiver>> owners;
    std::map<QString, TestReceiver *> byName;
    auto ownerOf = [](int id) { return QStringLiteral("owner of %1").arg(id); };
    auto reachedBy = [&](int id) {
        return QStringList{ownerOf(id) + QLatin1Char(' ') + values(id, id, ~id).first()};
    };
    for (int id : ids) {
        owners.push_back(std::make_unique<TestReceiver>());
        byName[ownerOf(id)] = owners.back().get();
        QVERIFY(m_container->AddPlugin(ownerOf(id), owners.back().get()));
        QVERIFY(m_service->Subscribe(ownerOf(id), id));
    }

    for (int id : ids)
        QCOMPARE(pushReaches(byName, id), reachedBy(id));

    m_trace->clear();
    for (int id : ids) {
        QVERIFY(m_service->Subscribe(ownerOf(id), id));
        QCOMPARE(takeLines(), calledThen("Subscribe", "Event has already been subscribed"));
        for (int other : ids) {
            if (other == id)
                continue;
            QVERIFY(m_service->UnSubscribe(ownerOf(id), other));
            QCOMPARE(takeLines(), calledThen("UnSubscribe"));
        }
    }

    const int gone = ids[0];
    QVERIFY(m_service->UnSubscribe(ownerOf(gone), gone));
    QCOMPARE(takeLines(), calledThen("UnSubscribe", "Event has been unsubscribed succeefully"));
    QCOMPARE(pushReaches(byName, gone), QStringList());
    for (int id : ids) {
        if (id != gone)
            QCOMPARE(pushReaches(byName, id), reachedBy(id));
    }
}

QTEST_GUILESS_MAIN(tst_BadInput)
#include "tst_badinput.moc"
