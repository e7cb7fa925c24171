#include <QtTest>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "DeliveryWatchdog.h"
#include "INotifyStatistics.h"
#include "INotifyWatchdogListener.h"
#include "NotifyUIService.h"
#include "ProcessThreads.h"
#include "ServiceFixture.h"
#include "TestReceiver.h"
#include "TrafficJson.h"
#include "TrafficLine.h"
#include "WaitFor.h"

namespace {

const QString Sleeper = QStringLiteral("Sleeper");
const QString A = QStringLiteral("A");
const int kThresholdMs = 100;

using Kind = NotifyTrafficEvent::Kind;

// The figures a line gives depend on the machine: "for N ms", "after at
// least N ms".
QString masked(const QString &line)
{
    static const QRegularExpression figure(QStringLiteral(" (\\d+) ms$"));
    QString text = line;
    return text.replace(figure, QStringLiteral(" N ms"));
}

QStringList masked(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out.append(masked(line));
    return out;
}

qint64 figureOf(const QString &line)
{
    static const QRegularExpression figure(QStringLiteral(" (\\d+) ms$"));
    return figure.match(line).captured(1).toLongLong();
}

QString running(const QString &shownName, int eventId, const char *delivery)
{
    return QStringLiteral("Plugin ") + TrafficLine::quote(shownName)
           + QStringLiteral(" has been handling event %1 (%2) for N ms")
                 .arg(eventId)
                 .arg(QLatin1String(delivery));
}

QString returned(const QString &name, int eventId, const char *delivery)
{
    return QStringLiteral("Plugin ") + TrafficLine::quote(name)
           + QStringLiteral(" returned from event %1 (%2) after at least N ms")
                 .arg(eventId)
                 .arg(QLatin1String(delivery));
}

class RecordingObserver : public INotifyTrafficObserver
{
public:
    void OnTraffic(const NotifyTrafficEvent &event) override { events.append(event); }
    QList<NotifyTrafficEvent> events;
};

// Called in the watching thread.
class RecordingListener : public INotifyWatchdogListener
{
public:
    void OnSlowDelivery(const QString &pluginName, int eventId, Kind kind, qint64 elapsedMs) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.append(QStringLiteral("%1 %2 %3").arg(pluginName).arg(eventId).arg(int(kind)));
        elapsed.append(elapsedMs);
        inServiceThread = inServiceThread || QThread::currentThread() == serviceThread;
        heardWhileBlocked = heardWhileBlocked || blocked->load();
    }

    std::mutex mutex;
    QStringList heard;
    QList<qint64> elapsed;
    QThread *serviceThread = nullptr;
    const std::atomic<bool> *blocked = nullptr;
    bool inServiceThread = false;
    bool heardWhileBlocked = false;
};

} // namespace

// The delivery watchdog: a receiver that blocks the service's thread is
// named while it blocks, from another thread, and once more when it returns.
class tst_Watchdog : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void namesTheBlockingReceiverWhileItRuns_data();
    void namesTheBlockingReceiverWhileItRuns();
    void noWarningForAShortCall();
    void nestedCallsNamedEach();
    void slowCallsAreTraffic();
    void listenerHearsInTheWatchingThread();
    void listenerThresholdTellsOnlyTheListeners();
    void thresholdFromTheEnvironment_data();
    void thresholdFromTheEnvironment();
    void watchingThreadEndsWhenSwitchedOffAndAtDestroy();
    void serviceDestroyedInsideASlowCall();

private:
    INotifyStatistics *statistics() const
    {
        return qobject_cast<INotifyStatistics *>(static_cast<QObject *>(m_service));
    }
    // A receiver that sleeps for param1 milliseconds; what the capture had
    // seen by the time it woke, still inside OnNotify, goes to *seen.
    void addSleeper(const QString &name, QStringList *seen);
    // Sleeper sleeps param1 milliseconds, *blocked set meanwhile; listener
    // is told of both threads.
    void addBlockingSleeper(std::atomic<bool> *blocked, RecordingListener *listener);
    // The call's warnings, masked, once it has returned.
    QStringList watchdogLines() const { return masked(m_trace->warnings()); }
};

void tst_Watchdog::init()
{
    initService();
    addReceiver(A);
}

void tst_Watchdog::cleanup()
{
    cleanupService();
    qunsetenv("NOTIFY_WATCHDOG_MS");
}

void tst_Watchdog::addSleeper(const QString &name, QStringList *seen)
{
    addReceiver(name);
    m_hooks[name] = [this, seen](int, int param1) {
        QThread::msleep(unsigned(param1));
        if (seen)
            *seen = masked(m_trace->warnings());
    };
}

void tst_Watchdog::addBlockingSleeper(std::atomic<bool> *blocked, RecordingListener *listener)
{
    addReceiver(Sleeper);
    m_hooks[Sleeper] = [blocked](int, int param1) {
        *blocked = true;
        QThread::msleep(unsigned(param1));
        *blocked = false;
    };
    listener->serviceThread = QThread::currentThread();
    listener->blocked = blocked;
}

void tst_Watchdog::namesTheBlockingReceiverWhileItRuns_data()
{
    QTest::addColumn<ServiceFixture::Kind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("delivery");

    QTest::newRow("send") << Send << Sleeper << "send";
    QTest::newRow("post") << Post << Sleeper << "post";
    QTest::newRow("broadcast") << Broadcast << Sleeper << "broadcast";
    QTest::newRow("push") << Push << Sleeper << "push";
    // Escaped as the traffic line escapes it, and never a format.
    QTest::newRow("hostile name") << Post << QStringLiteral("%1%s\n\"\x1b[31m") << "post";
    // Cut: the watchdog holds no more of a name.
    QTest::newRow("long name") << Send << QString(300, QLatin1Char('n')) << "send";
}

void tst_Watchdog::namesTheBlockingReceiverWhileItRuns()
{
    QFETCH(ServiceFixture::Kind, kind);
    QFETCH(QString, name);
    QFETCH(QString, delivery);
    QStringList seenBeforeReturn;
    addSleeper(name, &seenBeforeReturn);
    QVERIFY(m_service->Subscribe(name, 5));
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QCOMPARE(statistics()->WatchdogThreshold(), kThresholdMs);
    // A quick call first leaves its name in the watched slot, which must not
    // name the slow call that comes after it.
    QCOMPARE(m_service->SendNotify(A, 5, 0, 0), 0);

    if (kind == Send)
        QCOMPARE(m_service->SendNotify(name, 5, 600, 0), 0);
    else
        QVERIFY(enqueue(kind, name, 5, 600));
    QVERIFY(waitFor([&] { return received(name).size() == 1 && !watchdogLines().isEmpty()
                                 && watchdogLines().last().contains(QLatin1String("returned")); },
                    kTimeout));

    const QByteArray deliveryName = delivery.toLatin1();
    const QString shown = name.size() > DeliveryWatchdog::NameUnits
                              ? name.left(DeliveryWatchdog::NameUnits) + QLatin1String("...")
                              : name;
    const QString warning = running(shown, 5, deliveryName.constData());
    // Warned while it still ran: what the capture had seen when it woke.
    QVERIFY2(!seenBeforeReturn.isEmpty(), qPrintable(m_trace->warnings().join(QLatin1Char('\n'))));
    QCOMPARE(seenBeforeReturn.first(), warning);
    // Then at growing intervals, a few lines at most, and the closing line.
    const QStringList lines = watchdogLines();
    QVERIFY(lines.size() >= 2 && lines.size() <= DeliveryWatchdog::MaxWarnings + 1);
    for (int i = 0; i < lines.size() - 1; ++i)
        QCOMPARE(lines.at(i), warning);
    QCOMPARE(lines.last(), returned(shown, 5, deliveryName.constData()));
    QVERIFY(!seenBeforeReturn.contains(lines.last()));
    // At least the threshold, the total at least as much as the last warning.
    const QStringList raw = m_trace->warnings();
    QVERIFY(figureOf(raw.first()) >= kThresholdMs);
    QVERIFY(figureOf(raw.last()) >= figureOf(raw.at(raw.size() - 2)));
    // Warn only: the call ran to its end and its result stands.
    QCOMPARE(received(name), QStringList{QStringLiteral("5 600 0")});
}

void tst_Watchdog::noWarningForAShortCall()
{
    addSleeper(Sleeper, nullptr);
    statistics()->SetWatchdogThreshold(kThresholdMs);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_service->SendNotify(Sleeper, 1, 20, 0), 0);
    QVERIFY(m_service->PostNotify(Sleeper, 1, 20, 0));
    QVERIFY(waitFor([&] { return received(Sleeper).size() == 4; }, kTimeout));
    QCOMPARE(m_trace->warnings(), QStringList());
}

// A's OnNotify sends to the sleeper: both block the thread, each is named.
void tst_Watchdog::nestedCallsNamedEach()
{
    addSleeper(Sleeper, nullptr);
    m_hooks[A] = [this](int, int) { QCOMPARE(m_service->SendNotify(Sleeper, 2, 600, 0), 0); };
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QCOMPARE(m_service->SendNotify(A, 1, 0, 0), 0);
    const QStringList lines = watchdogLines();
    QVERIFY(lines.contains(running(A, 1, "send")));
    QVERIFY(lines.contains(running(Sleeper, 2, "send")));
    // The inner call returns first.
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{returned(Sleeper, 2, "send"), returned(A, 1, "send")}));
}

// Observers are called in the service's thread: they hear of the warnings
// once the call has returned, in order, before the delivery's own event.
void tst_Watchdog::slowCallsAreTraffic()
{
    addSleeper(Sleeper, nullptr);
    qobject_cast<TestReceiver *>(m_plugins.back().get())->result = 9;
    RecordingObserver observer;
    m_service->AddTrafficObserver(&observer);
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QCOMPARE(m_service->SendNotify(Sleeper, 3, 600, 0), 9);
    m_service->RemoveTrafficObserver(&observer);

    const QList<NotifyTrafficEvent> &events = observer.events;
    QVERIFY(events.size() >= 3);
    const int warnings = int(events.size()) - 2;
    QCOMPARE(warnings, int(m_trace->warnings().size()) - 1);
    qint64 last = kThresholdMs;
    for (int i = 0; i < int(events.size()) - 1; ++i) {
        const NotifyTrafficEvent &event = events.at(i);
        QCOMPARE(event.kind, NotifyTrafficEvent::Slow);
        QCOMPARE(event.outcome, i < warnings ? NotifyTrafficEvent::Running : NotifyTrafficEvent::Done);
        QCOMPARE(event.pluginName, Sleeper);
        QCOMPARE(event.eventId, 3);
        QCOMPARE(event.delivery, NotifyTrafficEvent::Send);
        QCOMPARE(event.result, i < warnings ? 0 : 9);
        QVERIFY(event.elapsedMs >= last);
        last = event.elapsedMs;
        // The line and its parser agree on the new kind and fields.
        NotifyTrafficEvent parsed;
        QString error;
        QVERIFY2(TrafficLine::parse(TrafficLine::format(event), &parsed, &error), qPrintable(error));
        QCOMPARE(TrafficLine::format(parsed), TrafficLine::format(event));
        // And so do the JSON object and its reader.
        NotifyTrafficEvent read;
        QVERIFY2(TrafficJson::parse(TrafficJson::format(event).toUtf8(), &read, nullptr, &error),
                 qPrintable(error));
        QCOMPARE(TrafficJson::format(read), TrafficJson::format(event));
    }
    QCOMPARE(events.last().kind, NotifyTrafficEvent::Send);
    QCOMPARE(events.last().result, 9);
}

void tst_Watchdog::listenerHearsInTheWatchingThread()
{
    std::atomic<bool> blocked{false};
    RecordingListener listener;
    addBlockingSleeper(&blocked, &listener);
    statistics()->AddWatchdogListener(&listener);
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QVERIFY(m_service->PostNotify(Sleeper, 4, 600, 0));
    QVERIFY(waitFor([&] { return received(Sleeper).size() == 1; }, kTimeout));
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        QVERIFY(!listener.heard.isEmpty());
        QCOMPARE(listener.heard.first(),
                 QStringLiteral("Sleeper 4 %1").arg(int(NotifyTrafficEvent::DeliverPost)));
        QVERIFY(listener.elapsed.first() >= kThresholdMs);
        QVERIFY(listener.heardWhileBlocked);
        QVERIFY(!listener.inServiceThread);
        listener.heard.clear();
    }
    // Removed, it hears of nothing more.
    statistics()->RemoveWatchdogListener(&listener);
    QCOMPARE(m_service->SendNotify(Sleeper, 4, 300, 0), 0);
    std::lock_guard<std::mutex> lock(listener.mutex);
    QCOMPARE(listener.heard, QStringList());
}

// Switched on for its listeners alone, the watchdog tells them and the
// traffic, writes no warning, and shares the one watching thread; the
// logging threshold, when set, comes first.
void tst_Watchdog::listenerThresholdTellsOnlyTheListeners()
{
    std::atomic<bool> blocked{false};
    RecordingListener listener;
    addBlockingSleeper(&blocked, &listener);
    RecordingObserver observer;
    m_service->AddTrafficObserver(&observer);
    statistics()->AddWatchdogListener(&listener);
    statistics()->SetListenerWatchdogThreshold(-1);
    statistics()->SetListenerWatchdogThreshold(DeliveryWatchdog::MaxThresholdMs + 1);
    QCOMPARE(statistics()->ListenerWatchdogThreshold(), 0);
    statistics()->SetListenerWatchdogThreshold(kThresholdMs);
    QCOMPARE(statistics()->ListenerWatchdogThreshold(), kThresholdMs);
    QCOMPARE(statistics()->WatchdogThreshold(), 0);

    QCOMPARE(m_service->SendNotify(Sleeper, 4, 400, 0), 0);
    QCOMPARE(watchdogLines(), QStringList());
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        QVERIFY(!listener.heard.isEmpty());
        QVERIFY(listener.heardWhileBlocked);
        listener.heard.clear();
    }
    const bool slowDone = std::any_of(observer.events.cbegin(), observer.events.cend(),
                                      [](const NotifyTrafficEvent &event) {
        return event.kind == NotifyTrafficEvent::Slow && event.outcome == NotifyTrafficEvent::Done;
    });
    QVERIFY(slowDone);

    // The host's own threshold warns as ever, the listener hearing too.
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QCOMPARE(m_service->SendNotify(Sleeper, 5, 300, 0), 0);
    QVERIFY(!watchdogLines().isEmpty());
    statistics()->SetWatchdogThreshold(0);
    statistics()->SetListenerWatchdogThreshold(0);
    statistics()->RemoveWatchdogListener(&listener);
    m_service->RemoveTrafficObserver(&observer);
    std::lock_guard<std::mutex> lock(listener.mutex);
    QVERIFY(!listener.heard.isEmpty());
}

void tst_Watchdog::thresholdFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("warned");

    QTest::newRow("unset") << QByteArray() << 0 << false;
    QTest::newRow("100") << QByteArray("100") << 100 << false;
    QTest::newRow("1") << QByteArray("1") << 1 << false;
    QTest::newRow("600000") << QByteArray("600000") << 600000 << false;
    QTest::newRow("0") << QByteArray("0") << 0 << true;
    QTest::newRow("600001") << QByteArray("600001") << 0 << true;
    QTest::newRow("negative") << QByteArray("-5") << 0 << true;
    QTest::newRow("sign") << QByteArray("+5") << 0 << true;
    QTest::newRow("blank") << QByteArray(" 5") << 0 << true;
    QTest::newRow("unit") << QByteArray("100ms") << 0 << true;
    QTest::newRow("huge") << QByteArray("99999999999999999999") << 0 << true;
    QTest::newRow("format") << QByteArray("%s%n\x1b") << 0 << true;
}

void tst_Watchdog::thresholdFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, threshold);
    QFETCH(bool, warned);
    if (!value.isNull())
        qputenv("NOTIFY_WATCHDOG_MS", value);
    m_trace->clear();
    QCOMPARE(DeliveryWatchdog::thresholdFromEnvironment(), threshold);
    QStringList expected;
    if (warned)
        expected.append(QStringLiteral("NOTIFY_WATCHDOG_MS=") + TrafficLine::quote(QString::fromLatin1(value))
                        + QStringLiteral(" is not a number of milliseconds from 1 to 600000; "
                                         "the watchdog stays off"));
    QCOMPARE(m_trace->warnings(), expected);
    // Read as the service is created, not afterwards.
    createService();
    QCOMPARE(statistics()->WatchdogThreshold(), threshold);
    qunsetenv("NOTIFY_WATCHDOG_MS");
    QCOMPARE(statistics()->WatchdogThreshold(), threshold);
}

void tst_Watchdog::watchingThreadEndsWhenSwitchedOffAndAtDestroy()
{
    if (!ProcessThreads::available())
        QSKIP("no thread list on this platform");
    // By id, not by count: a thread of something earlier may still be
    // leaving the list meanwhile (seen on a loaded machine).
    const QStringList before = ProcessThreads::ids();
    const auto added = [&before] {
        QStringList now = ProcessThreads::ids();
        now.erase(std::remove_if(now.begin(), now.end(),
                                 [&before](const QString &id) { return before.contains(id); }),
                  now.end());
        return now;
    };
    statistics()->SetWatchdogThreshold(kThresholdMs);
    const QStringList watching = added();
    QCOMPARE(watching.size(), 1);
    // Out of range: refused, nothing changes.
    statistics()->SetWatchdogThreshold(-1);
    statistics()->SetWatchdogThreshold(DeliveryWatchdog::MaxThresholdMs + 1);
    QCOMPARE(statistics()->WatchdogThreshold(), kThresholdMs);
    QCOMPARE(added(), watching);
    // A new threshold: the thread is replaced, not added to.
    statistics()->SetWatchdogThreshold(50);
    QCOMPARE(added().size(), 1);
    statistics()->SetWatchdogThreshold(0);
    QCOMPARE(added(), QStringList());
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QCOMPARE(added().size(), 1);
    // The destroy event ends the worker and the watching thread.
    const int remaining = int(ProcessThreads::ids().size()) - 2;
    CNotifyUIService::DestroyInstance();
    m_service = nullptr;
    QVERIFY(pollFor([&] { return added().isEmpty() && ProcessThreads::ids().size() <= remaining; },
                    kTimeout));
}

void tst_Watchdog::serviceDestroyedInsideASlowCall()
{
    addReceiver(Sleeper);
    m_hooks[Sleeper] = [](int, int) {
        QThread::msleep(600);
        CNotifyUIService::DestroyInstance();
    };
    RecordingObserver observer;
    m_service->AddTrafficObserver(&observer);
    statistics()->SetStatisticsEnabled(true);
    statistics()->SetWatchdogThreshold(kThresholdMs);
    QCOMPARE(m_service->SendNotify(Sleeper, 6, 0, 0), 0);
    // Warned while it ran; the gone service wrote no closing line.
    QVERIFY(!m_trace->warnings().isEmpty());
    QCOMPARE(watchdogLines().last(), running(Sleeper, 6, "send"));
    m_service = CNotifyUIService::GetInstance();
    QCOMPARE(statistics()->WatchdogThreshold(), 0);
}

QTEST_GUILESS_MAIN(tst_Watchdog)
#include "tst_watchdog.moc"
