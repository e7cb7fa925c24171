#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <stdexcept>

#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TrafficHub.h"
#include "TrafficJson.h"
#include "TrafficLine.h"

using Action = std::function<void()>;
Q_DECLARE_METATYPE(Action)

namespace {

// By hand: Qt 6.3 deprecates QVERIFY_EXCEPTION_THROWN (and clang then warns
// of every use), while Qt 5 lacks its successor.
template <typename Exception, typename Call>
bool throws(Call call)
{
    try {
        call();
    } catch (const Exception &) {
        return true;
    } catch (...) {
    }
    return false;
}

const QString A = QStringLiteral("A");
const QString Seven = QStringLiteral("Seven");
const QString Plain = QStringLiteral("Plain");

// The parts of a line that differ from run to run. Ids count for the
// process, so they depend on the cases before: causes() checks them.
QString masked(const QString &line)
{
    // The clock's figures are checked on their own (timedEvents).
    static const QRegularExpression time(QStringLiteral(" time=-?\\d+( time_us=\\d+)?( handler_us=\\d+)?$"));
    static const QRegularExpression queued(QStringLiteral(" queued_us=\\d+"));
    static const QRegularExpression ids(QStringLiteral(" id=\\d+ cause=\\d+"));
    QString text = line;
    text.replace(time, QStringLiteral(" time=T"));
    text.replace(queued, QStringLiteral(" queued_us=Q"));
    text.replace(ids, QString());
    return text;
}

QStringList masked(const QStringList &lines)
{
    QStringList all;
    for (const QString &line : lines)
        all.append(masked(line));
    return all;
}

class RecordingObserver : public INotifyTrafficObserver
{
public:
    void OnTraffic(const NotifyTrafficEvent &event) override
    {
        events.append(event);
        threads.append(QThread::currentThread());
        if (hook)
            hook(event);
    }

    QStringList lines() const
    {
        QStringList all;
        for (const NotifyTrafficEvent &event : events)
            all.append(TrafficLine::format(event));
        return all;
    }

    QList<NotifyTrafficEvent> events;
    QList<QThread *> threads;
    std::function<void(const NotifyTrafficEvent &)> hook;
};

struct Boom
{
};

} // namespace

// The service's traffic: one event per operation and per delivery, seen by
// observers and, when "notify.traffic" is on, as one line each; and the
// trace in a category of its own.
class tst_Traffic : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void categoriesApart_data();
    void categoriesApart();

    void eventPerOperationAndDelivery_data();
    void eventPerOperationAndDelivery();
    void throwsArePublished_data();
    void throwsArePublished();
    void hostileNamesRoundTrip_data();
    void hostileNamesRoundTrip();

    void oneEventPerDeliveryWhileReceiversReenter();
    void timedEventsNestInTheirCauses();
    void observersAddedAndRemovedWhileCalled();
    void observerGetsEventsWithTheCategoryOff();
    void observerThatThrowsChangesNothing();
    void observerThatDestroysTheService();

private:
    // Waits until count events have arrived, then one more turn so that any
    // extra one shows.
    void awaitEvents(int count);
    void expectLines(const QStringList &expected);

    RecordingObserver m_observer;
    TestReceiver *m_receiver = nullptr;
};

void tst_Traffic::init()
{
    initService();
    QLoggingCategory::setFilterRules(QStringLiteral("notify.traffic.debug=true"));
    m_receiver = addReceiver(A);
    addReceiver(Seven)->result = 7;
    addPlain(Plain);
    m_observer = RecordingObserver();
    m_service->AddTrafficObserver(&m_observer);
}

void tst_Traffic::cleanup()
{
    if (m_service)
        m_service->RemoveTrafficObserver(&m_observer);
    cleanupService();
    QLoggingCategory::setFilterRules(QString());
}

void tst_Traffic::awaitEvents(int count)
{
    QTRY_VERIFY_WITH_TIMEOUT(m_observer.events.size() >= count, kTimeout);
    processPostedEvents();
}

// The lines written and the observer's events say the same, in the service's
// thread, each stamped with the time it happened.
void tst_Traffic::expectLines(const QStringList &expected)
{
    QCOMPARE(masked(m_trace->trafficLines()), expected);
    QCOMPARE(m_observer.lines(), m_trace->trafficLines());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < m_observer.events.size(); ++i) {
        QCOMPARE(m_observer.threads.at(i), QThread::currentThread());
        QVERIFY(qAbs(now - m_observer.events.at(i).timeMs) < 60 * 1000);
    }
}

// A host silences one category without touching the other or its own
// debug output.
void tst_Traffic::categoriesApart_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("trace");
    QTest::addColumn<bool>("traffic");
    QTest::addColumn<bool>("host");

    QTest::newRow("as shipped") << QString() << true << false << true;
    QTest::newRow("trace off") << QStringLiteral("notify.trace.debug=false") << false << false << true;
    QTest::newRow("traffic on") << QStringLiteral("notify.traffic.debug=true") << true << true << true;
    QTest::newRow("traffic only") << QStringLiteral("notify.trace.debug=false\nnotify.traffic.debug=true")
                                  << false << true << true;
    QTest::newRow("host's own off") << QStringLiteral("default.debug=false") << true << false << false;
    QTest::newRow("all of the service") << QStringLiteral("notify.*.debug=true\ndefault.debug=false")
                                        << true << true << false;
}

void tst_Traffic::categoriesApart()
{
    QFETCH(QString, rules);
    QFETCH(bool, trace);
    QFETCH(bool, traffic);
    QFETCH(bool, host);

    m_service->RemoveTrafficObserver(&m_observer);
    QLoggingCategory::setFilterRules(rules);
    QCOMPARE(m_service->SendNotify(A, 1, 2, 3), 0);
    qDebug("the host's own line");

    const QString hostLine = QStringLiteral("the host's own line");
    QCOMPARE(serviceLines(), trace ? Trace::sendDelivered() : QStringList());
    QCOMPARE(m_trace->count(hostLine), host ? 1 : 0);
    QCOMPARE(masked(m_trace->trafficLines()),
             traffic ? QStringList{QStringLiteral("send done plugin=\"A\" event=1 p1=2 p2=3 result=0 time=T")}
                     : QStringList());
}

void tst_Traffic::eventPerOperationAndDelivery_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("expected");

    auto *s = this;
    const auto service = [s] { return s->m_service; };

    QTest::newRow("subscribe") << Action([=] { service()->Subscribe(A, 7); })
                               << QStringList{"subscribe done plugin=\"A\" event=7 result=1 time=T"};
    QTest::newRow("subscribe twice") << Action([=] {
        service()->Subscribe(A, 7);
        service()->Subscribe(A, 7);
    }) << QStringList{"subscribe done plugin=\"A\" event=7 result=1 time=T",
                      "subscribe done plugin=\"A\" event=7 result=1 time=T"};
    QTest::newRow("subscribe null") << Action([=] { service()->Subscribe(QString(), 7); })
                                    << QStringList{"subscribe refused event=7 result=0 reason=\"null name\" time=T"};
    QTest::newRow("subscribe empty name") << Action([=] { service()->Subscribe(QStringLiteral(""), 0); })
                                          << QStringList{"subscribe done plugin=\"\" event=0 result=1 time=T"};
    QTest::newRow("unsubscribe held") << Action([=] {
        service()->Subscribe(A, 7);
        service()->UnSubscribe(A, 7);
    }) << QStringList{"subscribe done plugin=\"A\" event=7 result=1 time=T",
                      "unsubscribe done plugin=\"A\" event=7 result=1 time=T"};
    QTest::newRow("unsubscribe null") << Action([=] { service()->UnSubscribe(QString(), -1); })
                                      << QStringList{"unsubscribe refused event=-1 result=0 reason=\"null name\" time=T"};

    QTest::newRow("send") << Action([=] { service()->SendNotify(A, 1, 2, 3); })
                          << QStringList{"send done plugin=\"A\" event=1 p1=2 p2=3 result=0 time=T"};
    QTest::newRow("send, receiver fails") << Action([=] { service()->SendNotify(Seven, 1, 2, 3); })
                                          << QStringList{"send done plugin=\"Seven\" event=1 p1=2 p2=3 result=7 time=T"};
    QTest::newRow("send extremes") << Action([=] { service()->SendNotify(A, INT_MIN, INT_MAX, -1); })
                                   << QStringList{"send done plugin=\"A\" event=-2147483648 p1=2147483647 p2=-1 "
                                                  "result=0 time=T"};
    QTest::newRow("send null") << Action([=] { service()->SendNotify(QString(), 1, 2, 3); })
                               << QStringList{"send refused event=1 p1=2 p2=3 result=-1 reason=\"null name\" time=T"};
    QTest::newRow("send unknown") << Action([=] { service()->SendNotify(QStringLiteral("Nobody"), 1, 2, 3); })
                                  << QStringList{"send refused plugin=\"Nobody\" event=1 p1=2 p2=3 result=-1 "
                                                 "reason=\"unknown plugin\" time=T"};
    QTest::newRow("send to no receiver") << Action([=] { service()->SendNotify(Plain, 1, 2, 3); })
                                         << QStringList{"send refused plugin=\"Plain\" event=1 p1=2 p2=3 result=-1 "
                                                        "reason=\"not a receiver\" time=T"};
    QTest::newRow("send, no object") << Action([=] {
        s->m_container->claimEveryName = true;
        service()->SendNotify(QStringLiteral("Ghost"), 1, 2, 3);
    }) << QStringList{"send refused plugin=\"Ghost\" event=1 p1=2 p2=3 result=-1 reason=\"no plugin object\" time=T"};

    QTest::newRow("post") << Action([=] { service()->PostNotify(A, 1, 2, 3); })
                          << QStringList{"post done plugin=\"A\" event=1 p1=2 p2=3 result=1 time=T",
                                         "deliver-post done plugin=\"A\" event=1 p1=2 p2=3 result=0 queued_us=Q "
                                         "time=T"};
    QTest::newRow("post refused") << Action([=] { service()->PostNotify(Plain, 1, 2, 3); })
                                  << QStringList{"post refused plugin=\"Plain\" event=1 p1=2 p2=3 result=0 "
                                                 "reason=\"not a receiver\" time=T"};
    QTest::newRow("post null") << Action([=] { service()->PostNotify(QString(), 1, 2, 3); })
                               << QStringList{"post refused event=1 p1=2 p2=3 result=0 reason=\"null name\" time=T"};
    QTest::newRow("post, receiver gone at delivery") << Action([=] {
        service()->PostNotify(A, 1, 2, 3);
        s->m_container->RemovePlugin(A);
    }) << QStringList{"post done plugin=\"A\" event=1 p1=2 p2=3 result=1 time=T",
                      "deliver-post refused plugin=\"A\" event=1 p1=2 p2=3 result=-1 queued_us=Q "
                      "reason=\"unknown plugin\" time=T"};
    QTest::newRow("post accepted unwatched") << Action([=] {
        service()->RemoveTrafficObserver(&s->m_observer);
        QLoggingCategory::setFilterRules(QString());
        service()->PostNotify(A, 1, 2, 3);
        service()->AddTrafficObserver(&s->m_observer);
        QLoggingCategory::setFilterRules(QStringLiteral("notify.traffic.debug=true"));
    }) << QStringList{"deliver-post done plugin=\"A\" event=1 p1=2 p2=3 result=0 time=T"};

    QTest::newRow("broadcast") << Action([=] { service()->BroadcastNotify(5, 0, -5); })
                               << QStringList{"broadcast done event=5 p1=0 p2=-5 result=1 time=T",
                                              "deliver-broadcast done plugin=\"A\" event=5 p1=0 p2=-5 result=0 "
                                              "queued_us=Q time=T",
                                              "deliver-broadcast done plugin=\"Seven\" event=5 p1=0 p2=-5 result=7 "
                                              "queued_us=Q time=T",
                                              "deliver-broadcast refused plugin=\"Plain\" event=5 p1=0 p2=-5 "
                                              "result=-1 queued_us=Q reason=\"not a receiver\" time=T"};
    QTest::newRow("broadcast to nobody") << Action([=] {
        for (const QString &name : {A, Seven, Plain})
            s->m_container->RemovePlugin(name);
        service()->BroadcastNotify(5, 0, 0);
    }) << QStringList{"broadcast done event=5 p1=0 p2=0 result=1 time=T",
                      "deliver-broadcast refused event=5 p1=0 p2=0 result=-1 queued_us=Q reason=\"no plugins\" time=T"};

    QTest::newRow("push") << Action([=] {
        service()->Subscribe(A, 9);
        service()->PushNotify(9, 1, 2);
    }) << QStringList{"subscribe done plugin=\"A\" event=9 result=1 time=T",
                      "push done event=9 p1=1 p2=2 result=1 time=T",
                      "deliver-push done plugin=\"A\" event=9 p1=1 p2=2 result=0 queued_us=Q time=T"};
    QTest::newRow("push nobody subscribed to") << Action([=] {
        service()->Subscribe(A, 9);
        service()->PushNotify(8, 1, 2);
    }) << QStringList{"subscribe done plugin=\"A\" event=9 result=1 time=T",
                      "push done event=8 p1=1 p2=2 result=1 time=T",
                      "deliver-push refused event=8 p1=1 p2=2 result=-1 queued_us=Q reason=\"no subscribers\" time=T"};

    QTest::newRow("stop") << Action([=] { service()->StopThread(); })
                          << QStringList{"stop done result=1 time=T"};
    QTest::newRow("destroy") << Action([=] {
        CNotifyUIService::DestroyInstance();
        s->m_service = nullptr;
    }) << QStringList{"destroy done result=1 time=T"};
}

void tst_Traffic::eventPerOperationAndDelivery()
{
    QFETCH(Action, action);
    QFETCH(QStringList, expected);

    action();
    awaitEvents(int(expected.size()));
    expectLines(expected);
}

// An exception from a receiver or the container is published with what is
// known of it; from SendNotify it still reaches the caller, from a queued
// delivery it ends that one delivery only.
void tst_Traffic::throwsArePublished_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("standard");
    // The container operation that throws instead of the receiver.
    QTest::addColumn<QString>("containerThrowsIn");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("send, std::exception") << Send << true << QString()
                                          << QStringList{"send threw plugin=\"A\" event=1 p1=2 p2=0 result=-1 "
                                                         "reason=\"receiver says \\\"no\\\"\\n\" time=T"};
    QTest::newRow("send, other") << Send << false << QString()
                                 << QStringList{"send threw plugin=\"A\" event=1 p1=2 p2=0 result=-1 "
                                                "reason=\"exception of unknown type\" time=T"};
    QTest::newRow("post") << Post << true << QString()
                          << QStringList{"post done plugin=\"A\" event=1 p1=2 p2=0 result=1 time=T",
                                         "deliver-post threw plugin=\"A\" event=1 p1=2 p2=0 result=-1 queued_us=Q "
                                         "reason=\"receiver says \\\"no\\\"\\n\" time=T"};
    QTest::newRow("push, other") << Push << false << QString()
                                 << QStringList{"push done event=1 p1=2 p2=0 result=1 time=T",
                                                "deliver-push threw plugin=\"A\" event=1 p1=2 p2=0 result=-1 "
                                                "queued_us=Q reason=\"exception of unknown type\" time=T"};
    QTest::newRow("send, container") << Send << true << QStringLiteral("GetPluginObject")
                                     << QStringList{"send threw plugin=\"A\" event=1 p1=2 p2=0 result=-1 "
                                                    "reason=\"GetPluginObject\" time=T"};
    QTest::newRow("post, container") << Post << true << QStringLiteral("IsPluginExist")
                                     << QStringList{"post threw plugin=\"A\" event=1 p1=2 p2=0 result=-1 "
                                                    "reason=\"IsPluginExist\" time=T"};
    QTest::newRow("broadcast, container's name list")
        << Broadcast << true << QStringLiteral("GetPluginNameList")
        << QStringList{"broadcast done event=1 p1=2 p2=0 result=1 time=T",
                       "deliver-broadcast threw event=1 p1=2 p2=0 result=-1 queued_us=Q "
                       "reason=\"GetPluginNameList\" time=T"};
}

void tst_Traffic::throwsArePublished()
{
    QFETCH(Kind, kind);
    QFETCH(bool, standard);
    QFETCH(QString, containerThrowsIn);
    QFETCH(QStringList, expected);

    m_container->throwIn = containerThrowsIn;
    m_hooks[A] = [standard](int, int) {
        if (standard)
            throw std::runtime_error("receiver says \"no\"\n");
        throw Boom();
    };
    if (kind == Push) {
        QVERIFY(m_service->Subscribe(A, 1));
        m_observer.events.clear();
        m_trace->clear();
    }
    if (kind == Send && standard) {
        QVERIFY(throws<std::runtime_error>([&] { m_service->SendNotify(A, 1, 2, 0); }));
    } else if (kind == Send) {
        QVERIFY(throws<Boom>([&] { m_service->SendNotify(A, 1, 2, 0); }));
    } else if (!containerThrowsIn.isNull() && kind == Post) {
        QVERIFY(throws<ContainerError>([&] { m_service->PostNotify(A, 1, 2, 0); }));
    } else {
        deliver(kind, A, 1, 2);
    }
    awaitEvents(int(expected.size()));
    expectLines(expected);
}

void tst_Traffic::hostileNamesRoundTrip_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("quotes and backslashes") << QStringLiteral("\"a\\\" b=\"c\\\\");
    QTest::newRow("looks like fields") << QStringLiteral("A\" event=9 result=0 time=1");
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\rthree\r\nfour");
    QTest::newRow("unicode line breaks") << QStringLiteral("a") + QChar(0x2028) + QChar(0x2029) + QChar(0x85);
    QTest::newRow("controls") << QStringLiteral("tab\tbell\aesc\x1b[31mdel\x7f");
    QTest::newRow("embedded NUL") << QStringLiteral("nul") + QChar(0) + QStringLiteral("inside");
    QTest::newRow("bidi override") << QStringLiteral("abc") + QChar(0x202e) + QStringLiteral("fed");
    QTest::newRow("lone high surrogate") << QStringLiteral("lone") + QChar(0xd800) + QStringLiteral("x");
    QTest::newRow("lone low surrogate at end") << QStringLiteral("end") + QChar(0xdc00);
    QTest::newRow("reversed pair") << QString(QChar(0xdc00)) + QChar(0xd800);
    QTest::newRow("non-ASCII") << QStringLiteral("Größe-插件-🙂");
    QTest::newRow("escape-like text") << QStringLiteral("\\u0041\\n\\\"");
    QTest::newRow("printf and arg markers") << QStringLiteral("%s%n%1%2");
    QTest::newRow("format char outside the BMP") << QString::fromUcs4(U"tag\U000E0041end");
    QTest::newRow("noncharacter") << QStringLiteral("x") + QChar(0xffff);
    QTest::newRow("1 MiB") << QString(1 << 20, QLatin1Char('x'));
}

// Every name comes back exactly through the parsers, and no line holds
// anything that could break or hide it.
void tst_Traffic::hostileNamesRoundTrip()
{
    QFETCH(QString, name);

    addReceiver(name);
    QVERIFY(m_service->Subscribe(name, 3));
    QCOMPARE(m_service->SendNotify(name, 3, 4, 5), 0);
    QVERIFY(m_service->PostNotify(name, 3, 4, 5));
    awaitEvents(4);

    const QStringList lines = m_trace->trafficLines();
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        for (const QChar c : line) {
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Separator_Line
                         && c.category() != QChar::Separator_Paragraph && c.category() != QChar::Other_Format
                         && c.unicode() != 0x85,
                     qPrintable(QStringLiteral("raw U+%1 in a line").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        }
        QCOMPARE(QString::fromUtf8(line.toUtf8()), line); // valid UTF-16 throughout
        NotifyTrafficEvent parsed;
        QString error;
        QVERIFY2(TrafficLine::parse(line, &parsed, &error), qPrintable(error));
        QCOMPARE(parsed.pluginName, name);
        QCOMPARE(parsed.pluginName.isNull(), false);
        const NotifyTrafficEvent &seen = m_observer.events.at(i);
        QCOMPARE(parsed.kind, seen.kind);
        QCOMPARE(parsed.outcome, seen.outcome);
        QCOMPARE(parsed.timeMs, seen.timeMs);
        QCOMPARE(parsed.eventId, seen.eventId);
        QCOMPARE(parsed.param1, seen.param1);
        QCOMPARE(parsed.param2, seen.param2);
        QCOMPARE(parsed.result, seen.result);
        QCOMPARE(parsed.queuedUs, seen.queuedUs);
        QCOMPARE(parsed.reason, seen.reason);
        QCOMPARE(TrafficLine::format(parsed), line);
        // The JSON line too: valid UTF-8, and the same name read back (an
        // unpaired surrogate as its escape).
        const QString json = TrafficJson::format(seen);
        QCOMPARE(QString::fromUtf8(json.toUtf8()), json);
        NotifyTrafficEvent fromJson;
        QVERIFY2(TrafficJson::parse(json.toUtf8(), &fromJson, nullptr, &error), qPrintable(error));
        QCOMPARE(fromJson.pluginName, name);
    }
}

// Receivers that call back into every operation from OnNotify: each
// delivery a receiver got has its one delivery event, and each operation its
// one event. An event is published once its delivery has returned, so a
// delivery made inside another comes first; B, which makes none, sees its
// own in order.
void tst_Traffic::oneEventPerDeliveryWhileReceiversReenter()
{
    const QString B = QStringLiteral("B");
    addReceiver(B);
    m_hooks[A] = [this, B](int eventId, int param1) {
        if (eventId != 1 || param1 > 3)
            return;
        m_service->PostNotify(B, 2, param1, 0);
        m_service->PushNotify(3, param1, 0);
        m_service->SendNotify(B, 4, param1, 0);
        m_service->PostNotify(A, 1, param1 + 1, 0);
        if (param1 == 2)
            m_service->BroadcastNotify(5, param1, 0);
    };
    QVERIFY(m_service->Subscribe(A, 3));
    QVERIFY(m_service->Subscribe(B, 3));
    QVERIFY(m_service->PostNotify(A, 1, 1, 0));
    // A gets 1 with param1 1 to 4, and the broadcast, the pushes and B's
    // posts and sends follow from it.
    QTRY_COMPARE_WITH_TIMEOUT(received(A).filter(QRegularExpression(QStringLiteral("^1 "))).size(), 4,
                              kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(received(B).size(), 3 * 3 + 1, kTimeout);
    processPostedEvents();

    QStringList delivered;
    int operations = 0;
    for (const NotifyTrafficEvent &event : std::as_const(m_observer.events)) {
        const bool delivery = event.kind >= NotifyTrafficEvent::DeliverPost || event.kind == NotifyTrafficEvent::Send;
        if (!delivery) {
            ++operations;
            continue;
        }
        // A refused one reached nobody: the broadcast's to Plain.
        if (event.outcome == NotifyTrafficEvent::Refused)
            continue;
        delivered.append(QStringLiteral("%1 %2 %3 %4")
                             .arg(event.pluginName)
                             .arg(event.eventId)
                             .arg(event.param1)
                             .arg(event.param2));
    }
    const QRegularExpression toB(QStringLiteral("^B "));
    QCOMPARE(delivered.filter(toB), m_log.filter(toB));
    QStringList got = m_log;
    got.sort();
    delivered.sort();
    QCOMPARE(delivered, got);
    // 2 subscribes and the first post, then per round of A's hook (3 rounds)
    // a post, a push and a post to itself, and one broadcast; the sends are
    // deliveries.
    QCOMPARE(operations, 3 + 3 * 3 + 1);
    QCOMPARE(m_trace->trafficLines(), m_observer.lines());
}

// While watched, every event has a time on the one clock, and each send and
// delivery its OnNotify's time: what a receiver makes lies inside its call,
// and a queued delivery begins after the operation that queued it.
void tst_Traffic::timedEventsNestInTheirCauses()
{
    const QString B = QStringLiteral("B");
    addReceiver(B);
    m_hooks[A] = [this, B](int eventId, int) {
        if (eventId != 1)
            return;
        m_service->SendNotify(B, 4, 0, 0);
        m_service->PostNotify(B, 2, 0, 0);
        // Long enough to tell the outer call from the inner one.
        QThread::usleep(2000);
    };
    const qint64 before = TrafficHub::monotonicUs();
    QVERIFY(m_service->PostNotify(A, 1, 0, 0));
    awaitEvents(5);
    const qint64 after = TrafficHub::monotonicUs();

    QHash<qint64, NotifyTrafficEvent> byId;
    for (const NotifyTrafficEvent &event : std::as_const(m_observer.events)) {
        QVERIFY2(event.timeUs >= before && event.timeUs <= after, qPrintable(TrafficLine::format(event)));
        const bool handling = event.kind == NotifyTrafficEvent::Send
            || event.kind == NotifyTrafficEvent::DeliverPost;
        QCOMPARE(event.handlerUs >= 0, handling);
        byId.insert(event.id, event);
    }
    for (const NotifyTrafficEvent &event : std::as_const(m_observer.events)) {
        if (!byId.contains(event.cause))
            continue;
        const NotifyTrafficEvent &cause = byId.value(event.cause);
        QVERIFY(event.timeUs >= cause.timeUs);
        if (cause.handlerUs >= 0) {
            QVERIFY2(event.timeUs + qMax<qint64>(event.handlerUs, 0) <= cause.timeUs + cause.handlerUs,
                     qPrintable(TrafficLine::format(event) + QLatin1Char('\n') + TrafficLine::format(cause)));
        }
    }
    // A's call holds its sleep: its handler time does too.
    bool sawA = false;
    for (const NotifyTrafficEvent &event : std::as_const(m_observer.events)) {
        if (event.kind == NotifyTrafficEvent::DeliverPost && event.pluginName == A) {
            QVERIFY(event.handlerUs >= 2000);
            sawA = true;
        }
    }
    QVERIFY(sawA);
    // Each line carries them and reads back the same.
    for (const QString &line : m_observer.lines()) {
        NotifyTrafficEvent read;
        QVERIFY2(TrafficLine::parse(line, &read), qPrintable(line));
        QCOMPARE(TrafficLine::format(read), line);
        QVERIFY(line.contains(QLatin1String(" time_us=")));
    }
}

// An observer may add and remove observers, itself included, while it is
// called: one added hears from the next event on (and is called after the
// others), one removed is not called again, even for the event under way.
void tst_Traffic::observersAddedAndRemovedWhileCalled()
{
    RecordingObserver second;
    RecordingObserver third;
    m_service->AddTrafficObserver(&second);
    m_service->AddTrafficObserver(&second); // once only
    m_service->AddTrafficObserver(&third);
    m_service->AddTrafficObserver(nullptr);
    m_observer.hook = [this, &second, &third](const NotifyTrafficEvent &event) {
        if (event.eventId == 1) {
            m_service->RemoveTrafficObserver(&second);
            m_service->RemoveTrafficObserver(&m_observer);
            m_service->AddTrafficObserver(&m_observer);
        }
        if (event.eventId == 2)
            m_service->RemoveTrafficObserver(&third);
    };
    m_service->SendNotify(A, 1, 0, 0);
    m_service->SendNotify(A, 2, 0, 0);
    m_service->SendNotify(A, 3, 0, 0);
    m_service->RemoveTrafficObserver(&third);

    const auto ids = [](const RecordingObserver &observer) {
        QList<int> all;
        for (const NotifyTrafficEvent &event : observer.events)
            all.append(event.eventId);
        return all;
    };
    QCOMPARE(ids(m_observer), (QList<int>{1, 2, 3}));
    QCOMPARE(ids(second), QList<int>{});
    // Called before the re-added first one for event 2, so it heard that.
    QCOMPARE(ids(third), (QList<int>{1, 2}));
}

void tst_Traffic::observerGetsEventsWithTheCategoryOff()
{
    QLoggingCategory::setFilterRules(QStringLiteral("notify.traffic.debug=false"));
    QVERIFY(m_service->PushNotify(4, 0, 0));
    QCOMPARE(m_observer.lines().size(), 1);
    QCOMPARE(masked(m_observer.lines().first()), QStringLiteral("push done event=4 p1=0 p2=0 result=1 time=T"));
    QVERIFY(m_trace->trafficLines().isEmpty());

    // With no observer left and the category off, nothing is published.
    m_service->RemoveTrafficObserver(&m_observer);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    QCOMPARE(m_observer.events.size(), 1);
    QVERIFY(m_trace->trafficLines().isEmpty());
}

void tst_Traffic::observerThatThrowsChangesNothing()
{
    RecordingObserver after;
    m_observer.hook = [](const NotifyTrafficEvent &) { throw std::runtime_error("observer"); };
    m_service->AddTrafficObserver(&after);
    QCOMPARE(m_service->SendNotify(Seven, 1, 0, 0), 7);
    QVERIFY(m_service->PostNotify(A, 2, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(received(A), QStringList{QStringLiteral("2 0 0")}, kTimeout);
    QCOMPARE(after.events.size(), 3);
    m_service->RemoveTrafficObserver(&after);
}

// A tool that destroys the service from inside an observer (when it hears
// of a delivery, say) ends the run that was under way, as a receiver
// that does it would.
void tst_Traffic::observerThatDestroysTheService()
{
    m_observer.hook = [this](const NotifyTrafficEvent &event) {
        if (event.kind == NotifyTrafficEvent::DeliverPost || event.kind == NotifyTrafficEvent::Destroy) {
            CNotifyUIService::DestroyInstance();
            m_service = nullptr;
        }
    };
    RecordingObserver after;
    m_service->AddTrafficObserver(&after);
    QVERIFY(m_service->PostNotify(A, 1, 0, 0));
    QVERIFY(m_service->PostNotify(A, 2, 0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!m_service, kTimeout);
    processPostedEvents();
    QCOMPARE(received(A), QStringList{QStringLiteral("1 0 0")});
    QCOMPARE(masked(m_observer.lines()),
             (QStringList{"post done plugin=\"A\" event=1 p1=0 p2=0 result=1 time=T",
                          "post done plugin=\"A\" event=2 p1=0 p2=0 result=1 time=T",
                          "deliver-post done plugin=\"A\" event=1 p1=0 p2=0 result=0 queued_us=Q time=T",
                          "destroy done result=1 time=T"}));
    // The observers after it heard of the destroy (a destroy event sent
    // while one is under way leaves it to that one) and of nothing else once
    // the service was going.
    QCOMPARE(after.events.size(), 3);
    QCOMPARE(after.events.last().kind, NotifyTrafficEvent::Destroy);
}

QTEST_GUILESS_MAIN(tst_Traffic)
#include "tst_traffic.moc"
