#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMutex>
#include <QPluginLoader>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>

#include "AgentConnection.h"
#include "AgentEndpoint.h"
#include "AgentSnapshotParts.h"
#include "IBasePlugin.h"
#include "INotifyInspector.h"
#include "INotify.h"
#include "INotifyService.h"
#include "INotifyStatistics.h"
#include "PluginContainer.h"
#include "PluginHost.h"
#include "TrafficJson.h"

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#  include <aclapi.h>
#else
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

using NotifyHost::PluginHost;

namespace {

const int kBoundMs = 20000;

// One attached client, reading everything the agent sends into lines.
class Client : public QObject
{
public:
    Client()
    {
        connect(&socket, &QLocalSocket::readyRead, this, &Client::take);
        // On Windows a write that fails because the agent has gone ends the
        // socket at once: what had arrived stays in the buffer, with no
        // readyRead for it.
        connect(&socket, &QLocalSocket::disconnected, this, &Client::take);
    }

    bool open()
    {
        socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        return socket.waitForConnected(kBoundMs);
    }
    void send(const QByteArray &line) { socket.write(line + '\n'); socket.flush(); }
    void resume()
    {
        reading = true;
        take();
    }
    // The lines of one type, in order.
    QList<QJsonObject> ofType(const char *type) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &line : lines) {
            if (line.value(QLatin1String("type")).toString() == QLatin1String(type))
                found.append(line);
        }
        return found;
    }
    QList<QByteArray> rawOfType(const char *type) const
    {
        QList<QByteArray> found;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).value(QLatin1String("type")).toString() == QLatin1String(type))
                found.append(raw.at(i));
        }
        return found;
    }

    QLocalSocket socket;
    QList<QByteArray> raw;
    QList<QJsonObject> lines;
    // Snapshots put together from their parts.
    QList<QJsonObject> snapshots;
    bool reading = true;

private:
    void take()
    {
        while (reading && socket.canReadLine()) {
            QByteArray line = socket.readLine();
            line.chop(1);
            raw.append(line);
            lines.append(QJsonDocument::fromJson(line).object());
            QJsonObject snapshot;
            if (parts.take(lines.last(), &snapshot))
                snapshots.append(snapshot);
        }
    }

    AgentSnapshotParts parts;
};

// A client in a thread of its own, for while the host's thread is held: it
// sends its lines, then reads every line until the agent closes, or until
// done says it has what it waited for.
class ThreadClient
{
public:
    using Done = std::function<bool(const QList<QByteArray> &lines, QLocalSocket &socket)>;

    ThreadClient(const QByteArray &toSend, Done done)
        : m_thread(QThread::create([this, toSend, done] { run(toSend, done); }))
    {
        m_thread->start();
    }
    ~ThreadClient() { m_thread->wait(); }

    bool wait() { return m_thread->wait(kBoundMs); }
    bool finished() const { return m_thread->isFinished(); }
    // The lines read once the thread has ended; and a line that the end cut
    // short, which is none.
    QList<QByteArray> lines;
    QByteArray cut;
    bool connected = false;

private:
    void run(const QByteArray &toSend, const Done &done)
    {
        QLocalSocket socket;
        socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        connected = socket.waitForConnected(kBoundMs);
        if (!connected)
            return;
        socket.write(toSend);
        socket.flush();
        for (;;) {
            while (socket.canReadLine())
                lines.append(socket.readLine().trimmed());
            if (done && done(lines, socket))
                return;
            if (!socket.waitForReadyRead(kBoundMs))
                break;
        }
        // The end: what came with it, and what is left of a line.
        while (socket.canReadLine())
            lines.append(socket.readLine().trimmed());
        cut = socket.readAll();
    }

    std::unique_ptr<QThread> m_thread;
};

QByteArray typeOf(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object().value(QLatin1String("type")).toString().toUtf8();
}

int countOf(const QList<QByteArray> &lines, const char *type)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [type](const QByteArray &line) { return typeOf(line) == type; }));
}

qint64 droppedIn(const QList<QByteArray> &lines)
{
    qint64 lost = 0;
    for (const QByteArray &line : lines) {
        if (typeOf(line) == "dropped")
            lost += qint64(QJsonDocument::fromJson(line).object().value("count").toDouble());
    }
    return lost;
}

// The calls the agent hands to the host's thread, counted as they arrive
// there: each is a slot call of the loop, a snapshot or a command.
class HostCalls : public QObject
{
public:
    HostCalls() { QCoreApplication::instance()->installEventFilter(this); }
    ~HostCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall
            && qstrcmp(watched->metaObject()->className(), "AgentFeed") == 0)
            ++count;
        return false;
    }
};

// The agent's warnings, kept while it lives.
class Warnings
{
public:
    Warnings()
    {
        s_instance = this;
        m_previous = qInstallMessageHandler(handle);
    }
    ~Warnings()
    {
        qInstallMessageHandler(m_previous);
        s_instance = nullptr;
    }
    QStringList taken() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "notify.agent") == 0) {
            QMutexLocker lock(&s_instance->m_mutex);
            s_instance->m_lines.append(text);
            return;
        }
        s_instance->m_previous(type, context, text);
    }

    static Warnings *s_instance;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

Warnings *Warnings::s_instance = nullptr;

// A receiver that holds the host's thread for param1 milliseconds, marking
// the while.
class Sleeper : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    int OnNotify(int, int param1, int) override
    {
        calls.fetchAndAddRelease(1);
        sleeping.storeRelease(1);
        QThread::msleep(unsigned(param1));
        sleeping.storeRelease(0);
        return 0;
    }
    QAtomicInt sleeping;
    QAtomicInt calls;
};

// What the agent is handed, formatted as notify-host --json writes it.
class Recorder : public INotifyTrafficObserver
{
public:
    void OnTraffic(const NotifyTrafficEvent &event) override
    {
        lines.append(TrafficJson::format(event).toUtf8());
    }
    QList<QByteArray> lines;
};

} // namespace

class tst_Agent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void helloDescribesTheHost();
    void trafficComesInOrderInTheHostsShape();
    void snapshotDescribesTheService();
    void snapshotOfABlockedHostIsBusy();
    void statisticsAndTheWatchdogWhileBlocked();
    void diagnosticsSwitchedOnFromOutside();
    void diagnosticsGoBackOffWithTheLastWhoAsked();
    void slowClientIsToldWhatItLost();
    void connectionLetsTheLoopTurn();
    void lineLargerThanTheBufferIsCounted();
    void snapshotRequestsComeToOneAnswerPerClient();
    void requestsOfGoneClientsAreDropped();
    void bigSnapshotArrivesInParts_data();
    void bigSnapshotArrivesInParts();
    void clientsBeyondTheBoundAreToldAndClosed();
    void survivesRunningOutOfDescriptors();
    void stopHandsEachClientWhatItTakes_data();
    void stopHandsEachClientWhatItTakes();
    void badInputClosesThatClientOnly_data();
    void badInputClosesThatClientOnly();
    void socketIsPrivate();
    void refusesAnUnsafeFolder_data();
    void refusesAnUnsafeFolder();
    void staleSocketIsReplaced();
    void secondCopyRefusesAndLeavesTheFirstsSocket();
    void readOnlyRefusesCommands();
    void commandsRunWhenAllowed();
    void followsTheServiceAcrossDestroy();
    void destroyEventsInEitherOrder_data();
    void destroyEventsInEitherOrder();

private:
    QObject *agentObject() const;
    IBasePlugin *agent() const;
    INotifyService *service() const { return m_host->service(); }
    INotifyInspector *inspector() const
    {
        return qobject_cast<INotifyInspector *>(m_host->serviceObject());
    }
    void restartAgent();

    QTemporaryDir m_runtime;
    std::unique_ptr<PluginHost> m_host;
    QStringList m_problems;
};

void tst_Agent::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_runtime.isValid());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qunsetenv("NOTIFY_AGENT_CONTROL");
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
}

void tst_Agent::init()
{
    m_problems.clear();
    m_host.reset(new PluginHost([this](const QString &problem) { m_problems.append(problem); }));
    QVERIFY(m_host->load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(AGENT_DIR)}));
    QCOMPARE(m_problems, QStringList());
    QVERIFY(agent());
}

void tst_Agent::cleanup()
{
    m_host.reset();
}

QObject *tst_Agent::agentObject() const
{
    return m_host->container()->GetPluginObject(QStringLiteral("NotifyAgent"), 0);
}

IBasePlugin *tst_Agent::agent() const
{
    return qobject_cast<IBasePlugin *>(agentObject());
}

void tst_Agent::restartAgent()
{
    agent()->OnDestroy();
    QCOMPARE(agent()->Init(), 0);
}

void tst_Agent::helloDescribesTheHost()
{
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    const QJsonObject hello = client.lines.first();
    QCOMPARE(hello.value("type").toString(), QStringLiteral("hello"));
    QCOMPARE(hello.value("protocol").toInt(), AgentEndpoint::ProtocolVersion);
    QCOMPARE(qint64(hello.value("pid").toDouble()), QCoreApplication::applicationPid());
    QCOMPARE(hello.value("application").toString(), QCoreApplication::applicationName());
    QCOMPARE(hello.value("qt").toString(), QString::fromLatin1(qVersion()));
    const QString servicePlugin = hello.value("service").toString();
    QVERIFY2(QFileInfo(servicePlugin).fileName().contains(QLatin1String("NotifyServicePlugin")),
             qPrintable(servicePlugin));
}

void tst_Agent::trafficComesInOrderInTheHostsShape()
{
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    Recorder recorder;
    inspector()->AddTrafficObserver(&recorder);
    INotifyService *notify = service();
    notify->Subscribe(QStringLiteral("Vault"), 7);
    notify->SendNotify(QStringLiteral("Logger"), 1, 2, 3);
    notify->SendNotify(QStringLiteral("Nobody"), 1, 2, 3);
    // Escaped as the host escapes it.
    notify->SendNotify(QString::fromUtf8("quote\" back\\ line\n tab\t \x01 \xc3\xa9"), 1, 2, 3);
    notify->PostNotify(QStringLiteral("Logger"), 4, 5, 6);
    notify->PushNotify(7, 8, 9);
    notify->BroadcastNotify(10, 11, 12);
    notify->UnSubscribe(QStringLiteral("Vault"), 7);
    // Seven operations, a post, two pushes and a broadcast to each plugin.
    const int expected = 7 + 1 + 2 + m_host->pluginNames().size();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.lines.size(), expected, kBoundMs);
    inspector()->RemoveTrafficObserver(&recorder);
    QTRY_COMPARE_WITH_TIMEOUT(client.rawOfType("traffic").size(), expected, kBoundMs);
    QCOMPARE(client.rawOfType("traffic"), recorder.lines);
}

void tst_Agent::snapshotDescribesTheService()
{
    Client client;
    QVERIFY(client.open());
    client.send(R"({"type":"snapshot","id":41})");
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("snapshot").size(), 1, kBoundMs);
    const QJsonObject snapshot = client.ofType("snapshot").first();
    QCOMPARE(snapshot.value("id").toInt(), 41);
    QStringList plugins;
    const QJsonArray pluginArray = snapshot.value("plugins").toArray();
    for (const QJsonValue &plugin : pluginArray)
        plugins.append(plugin.toObject().value("name").toString()
                       + (plugin.toObject().value("receives").toBool() ? QLatin1String("+") : QLatin1String("")));
    plugins.sort();
    QCOMPARE(plugins, (QStringList{"Logger+", "NotifyAgent", "NotifyPlugin", "Toolbar", "Vault+"}));
    const QJsonArray subscriptions = snapshot.value("subscriptions").toArray();
    QCOMPARE(subscriptions.size(), 1);
    QCOMPARE(subscriptions.at(0).toObject().value("plugin").toString(), QStringLiteral("Logger"));
    QCOMPARE(subscriptions.at(0).toObject().value("event").toInt(), 7);
    const QJsonObject queue = snapshot.value("queue").toObject();
    const NotifyQueueState state = inspector()->QueueState();
    QCOMPARE(queue.value("posts").toInt(), state.posts);
    QCOMPARE(queue.value("broadcasts").toInt(), state.broadcasts);
    QCOMPARE(queue.value("pushes").toInt(), state.pushes);
    QCOMPARE(queue.value("worker_running").toBool(), true);
    QCOMPARE(queue.value("run_scheduled").toBool(), state.runScheduled);
}

// The client runs in a thread of its own while the host's thread is held:
// the answer must come from the agent's thread, without the host; the
// snapshot follows once the host runs again.
void tst_Agent::snapshotOfABlockedHostIsBusy()
{
    QSemaphore answered;
    QSemaphore followed;
    QList<QByteArray> lines;
    std::unique_ptr<QThread> clientThread(QThread::create([&] {
        QLocalSocket socket;
        socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        if (socket.waitForConnected(kBoundMs)) {
            socket.write("{\"type\":\"snapshot\"}\n");
            socket.flush();
            while (lines.size() < 3 && socket.waitForReadyRead(kBoundMs)) {
                while (socket.canReadLine()) {
                    lines.append(socket.readLine().trimmed());
                    if (lines.size() == 2)
                        answered.release();
                }
            }
        }
        answered.release();
        followed.release();
    }));
    clientThread->start();
    // The host's thread blocked, as by a receiver that does not return.
    QVERIFY(answered.tryAcquire(1, kBoundMs));
    QCOMPARE(lines.value(1), QByteArray(R"({"type":"busy"})"));
    QTRY_VERIFY_WITH_TIMEOUT(followed.available() > 0, kBoundMs);
    QVERIFY(clientThread->wait(kBoundMs));
    QVERIFY2(lines.value(2).startsWith(R"({"type":"snapshot","plugins":[)"), lines.value(2).constData());
}

// The watchdog's warning reaches a client while the host's thread is still
// held; the statistics come with the snapshot.
void tst_Agent::statisticsAndTheWatchdogWhileBlocked()
{
    auto *statistics = qobject_cast<INotifyStatistics *>(m_host->serviceObject());
    QVERIFY(statistics);
    statistics->SetStatisticsEnabled(true);
    statistics->SetWatchdogThreshold(50);
    Sleeper sleeper;
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Sleeper"), &sleeper));

    QSemaphore connected;
    QByteArray warning;
    bool warnedWhileBlocked = false;
    std::unique_ptr<QThread> clientThread(QThread::create([&] {
        QLocalSocket socket;
        socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        if (socket.waitForConnected(kBoundMs) && socket.waitForReadyRead(kBoundMs)) {
            socket.readLine();
            connected.release();
            while (warning.isEmpty() && socket.waitForReadyRead(kBoundMs)) {
                while (socket.canReadLine()) {
                    const QByteArray line = socket.readLine().trimmed();
                    if (line.startsWith(R"({"type":"watchdog")") && warning.isEmpty()) {
                        warning = line;
                        warnedWhileBlocked = sleeper.sleeping.loadAcquire() == 1;
                    }
                }
            }
        }
        connected.release();
    }));
    clientThread->start();
    QVERIFY(connected.tryAcquire(1, kBoundMs));
    QCOMPARE(service()->SendNotify(QStringLiteral("Sleeper"), 1, 400, 0), 0);
    QVERIFY(clientThread->wait(kBoundMs));
    QVERIFY2(warnedWhileBlocked, warning.constData());
    const QJsonObject watchdog = QJsonDocument::fromJson(warning).object();
    QCOMPARE(watchdog.value("plugin").toString(), QStringLiteral("Sleeper"));
    QCOMPARE(watchdog.value("delivery").toString(), QStringLiteral("send"));
    QVERIFY(watchdog.value("elapsed_ms").toInt() >= 50);

    Client client;
    QVERIFY(client.open());
    client.send(R"({"type":"snapshot"})");
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("snapshot").size(), 1, kBoundMs);
    const QJsonObject stats = client.ofType("snapshot").first().value("statistics").toObject();
    QCOMPARE(stats.value("enabled").toBool(), true);
    QCOMPARE(stats.value("watchdog_ms").toInt(), 50);
    const QJsonArray rows = stats.value("deliveries").toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("plugin").toString(), QStringLiteral("Sleeper"));
    QCOMPARE(rows.at(0).toObject().value("deliveries").toInt(), 1);
    QVERIFY(rows.at(0).toObject().value("max_us").toDouble() >= 400000);
    // One call: its percentiles are its time, within the histogram's 5 %;
    // a send waited in no queue.
    QVERIFY(rows.at(0).toObject().value("p99_us").toDouble() >= 400000 * 0.95);
    QVERIFY(rows.at(0).toObject().value("queue_p50_us").isNull());
    // The snapshot holds the watchdog's recent lines as the clients got them.
    const QJsonArray recent = client.ofType("snapshot").first().value("watchdog").toArray();
    QVERIFY(!recent.isEmpty());
    QCOMPARE(recent.first().toObject(), watchdog);
    m_host->container()->RemovePlugin(QStringLiteral("Sleeper"));
}

namespace {

// Warnings of "notify.watchdog" written while it is installed.
QStringList s_watchdogWarnings;
QtMessageHandler s_previousHandler = nullptr;

void watchdogHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "notify.watchdog") == 0) {
        s_watchdogWarnings.append(message);
        return;
    }
    s_previousHandler(type, context, message);
}

} // namespace

// A read-only agent still switches the diagnostics on for its client: the
// watchdog then tells the clients of a blocking receiver, as its listener,
// and writes nothing to the host's log; the answer says what is on and what
// it costs.
void tst_Agent::diagnosticsSwitchedOnFromOutside()
{
    auto *statistics = qobject_cast<INotifyStatistics *>(m_host->serviceObject());
    QVERIFY(statistics);
    QVERIFY(!statistics->IsStatisticsEnabled());
    Sleeper sleeper;
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Sleeper"), &sleeper));
    Client client;
    QVERIFY(client.open());
    client.send(R"({"type":"diagnostics","statistics":true,"watchdog_ms":50,"id":7})");
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("diagnostics").size(), 1, kBoundMs);
    const QJsonObject answer = client.ofType("diagnostics").first();
    QCOMPARE(answer.value("id").toInt(), 7);
    QCOMPARE(answer.value("statistics").toBool(), true);
    QCOMPARE(answer.value("watchdog_ms").toInt(), 50);
    QCOMPARE(answer.value("watchdog_logged").toBool(), false);
    QCOMPARE(answer.value("cost").toString(),
             QStringLiteral("statistics: two clock reads and one row's update per delivery (about +75 ns "
                            "a send); watchdog: a few atomic stores per delivery (about +20 ns a send) and "
                            "a thread that wakes every 50 ms"));
    QVERIFY(statistics->IsStatisticsEnabled());
    QCOMPARE(statistics->WatchdogThreshold(), 0);
    QCOMPARE(statistics->ListenerWatchdogThreshold(), 50);

    s_watchdogWarnings.clear();
    s_previousHandler = qInstallMessageHandler(&watchdogHandler);
    QCOMPARE(service()->SendNotify(QStringLiteral("Sleeper"), 1, 300, 0), 0);
    qInstallMessageHandler(s_previousHandler);
    QCOMPARE(s_watchdogWarnings, QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!client.ofType("watchdog").isEmpty(), kBoundMs);
    QCOMPARE(client.ofType("watchdog").first().value("plugin").toString(), QStringLiteral("Sleeper"));
    // The traffic's slow events still tell when it returned.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(client.lines.cbegin(), client.lines.cend(), [](const QJsonObject &line) {
        return line.value("kind").toString() == QLatin1String("slow")
            && line.value("outcome").toString() == QLatin1String("done");
    }), kBoundMs);
    QCOMPARE(statistics->Statistics().size(), 1);
    m_host->container()->RemovePlugin(QStringLiteral("Sleeper"));
}

// What each client asked holds while it stays: the statistics while anyone
// wants them, the shortest watchdog asked. The last one to leave takes them
// back off; what the host switched on itself stays on.
void tst_Agent::diagnosticsGoBackOffWithTheLastWhoAsked()
{
    auto *statistics = qobject_cast<INotifyStatistics *>(m_host->serviceObject());
    QVERIFY(statistics);
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>();
    QVERIFY(a->open() && b->open());
    a->send(R"({"type":"diagnostics","statistics":true,"watchdog_ms":200})");
    QTRY_COMPARE_WITH_TIMEOUT(a->ofType("diagnostics").size(), 1, kBoundMs);
    b->send(R"({"type":"diagnostics","watchdog_ms":100})");
    QTRY_COMPARE_WITH_TIMEOUT(b->ofType("diagnostics").size(), 1, kBoundMs);
    QCOMPARE(b->ofType("diagnostics").first().value("watchdog_ms").toInt(), 100);
    QCOMPARE(statistics->ListenerWatchdogThreshold(), 100);
    QVERIFY(statistics->IsStatisticsEnabled());

    b.reset();
    QTRY_COMPARE_WITH_TIMEOUT(statistics->ListenerWatchdogThreshold(), 200, kBoundMs);
    QVERIFY(statistics->IsStatisticsEnabled());
    a->send(R"({"type":"diagnostics","statistics":true})");
    QTRY_COMPARE_WITH_TIMEOUT(a->ofType("diagnostics").size(), 2, kBoundMs);
    QCOMPARE(a->ofType("diagnostics").last().value("watchdog_ms").toInt(), 0);
    QCOMPARE(statistics->ListenerWatchdogThreshold(), 0);
    a.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!statistics->IsStatisticsEnabled(), kBoundMs);

    // The host's own, untouched by a client that comes and goes.
    statistics->SetStatisticsEnabled(true);
    statistics->SetWatchdogThreshold(300);
    Client c;
    QVERIFY(c.open());
    c.send(R"({"type":"diagnostics","statistics":true,"watchdog_ms":100})");
    QTRY_COMPARE_WITH_TIMEOUT(c.ofType("diagnostics").size(), 1, kBoundMs);
    // The host's threshold comes first, and warns in its log as ever.
    QCOMPARE(c.ofType("diagnostics").first().value("watchdog_ms").toInt(), 300);
    QCOMPARE(c.ofType("diagnostics").first().value("watchdog_logged").toBool(), true);
    c.socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(statistics->ListenerWatchdogThreshold(), 0, kBoundMs);
    QVERIFY(statistics->IsStatisticsEnabled());
    QCOMPARE(statistics->WatchdogThreshold(), 300);
    statistics->SetWatchdogThreshold(0);
}

// A tool's end hands what is buffered out in bounded batches: a call the
// loop has waiting (a key, a click) runs between two of them, however much
// the agent has sent, and every line still comes, in order.
void tst_Agent::connectionLetsTheLoopTurn()
{
    AgentConnection connection;
    bool opened = false;
    int received = 0;
    int receivedWhenTheLoopTurned = -1;
    qint64 lastEvent = -1;
    bool inOrder = true;
    connect(&connection, &AgentConnection::opened, this, [&] { opened = true; });
    connect(&connection, &AgentConnection::received, this, [&](const QByteArray &, const QJsonObject &object) {
        if (object.value("type").toString() != QLatin1String("traffic"))
            return;
        const qint64 event = qint64(object.value("event").toDouble());
        inOrder = inOrder && event == lastEvent + 1;
        lastEvent = event;
        if (received++ == 0)
            QTimer::singleShot(0, this, [&] { receivedWhenTheLoopTurned = received; });
    });
    connection.open(QCoreApplication::applicationPid());
    QTRY_VERIFY_WITH_TIMEOUT(opened, kBoundMs);
    // The host's thread busy meanwhile: the agent fills the socket.
    const int sent = 5000;
    for (int i = 0; i < sent; ++i)
        service()->SendNotify(QStringLiteral("Nobody"), i, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(received, sent, kBoundMs);
    QVERIFY(inOrder);
    QVERIFY2(receivedWhenTheLoopTurned > 0 && receivedWhenTheLoopTurned <= AgentConnection::MaxLinesPerTurn,
             qPrintable(QString::number(receivedWhenTheLoopTurned)));
}

void tst_Agent::slowClientIsToldWhatItLost()
{
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    client.reading = false;
    // Far more than the client's buffer and the system's together.
    const int sent = 200000;
    for (int i = 0; i < sent; ++i)
        service()->SendNotify(QStringLiteral("Nobody"), i, 0, 0);
    client.resume();
    const auto accounted = [&client] {
        qint64 lost = 0;
        const QList<QJsonObject> dropped = client.ofType("dropped");
        for (const QJsonObject &line : dropped)
            lost += qint64(line.value("count").toDouble());
        return client.ofType("traffic").size() + lost;
    };
    QTRY_COMPARE_WITH_TIMEOUT(accounted(), qint64(sent), kBoundMs);
    QVERIFY(!client.ofType("dropped").isEmpty());
    // What arrived is in order, with a gap where lines were lost.
    const QList<QJsonObject> traffic = client.ofType("traffic");
    for (int i = 1; i < traffic.size(); ++i)
        QVERIFY(traffic.at(i).value("event").toInt() > traffic.at(i - 1).value("event").toInt());
}

// A line of the stream larger than the client's whole buffer is lost and
// told at once; what follows still arrives.
void tst_Agent::lineLargerThanTheBufferIsCounted()
{
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    service()->SendNotify(QString(5 * 1024 * 1024, QLatin1Char('x')), 1, 0, 0);
    service()->SendNotify(QStringLiteral("Nobody"), 2, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("traffic").size(), 1, kBoundMs);
    QCOMPARE(client.ofType("traffic").first().value("event").toInt(), 2);
    QCOMPARE(client.ofType("dropped").size(), 1);
    QCOMPARE(client.ofType("dropped").first().value("count").toInt(), 1);
}

// A client floods snapshot requests while the host's thread is held: they
// come to one snapshot, answered once with the first one's id, and one call
// in the host's thread; a request after it is answered anew.
void tst_Agent::snapshotRequestsComeToOneAnswerPerClient()
{
    const int requests = 5000;
    QByteArray flood;
    for (int i = 0; i < requests; ++i)
        flood += "{\"type\":\"snapshot\",\"id\":" + QByteArray::number(i) + "}\n";
    // Refused in the agent's thread, once every request before it was read.
    flood += R"({"type":"command","op":"push","event":1,"p1":0,"p2":0,"id":99999})" "\n";
    QSemaphore read;
    bool askedAgain = false;
    ThreadClient client(flood, [&](const QList<QByteArray> &lines, QLocalSocket &socket) {
        if (lines.isEmpty() || typeOf(lines.last()) == "traffic")
            return false;
        if (typeOf(lines.last()) == "refused")
            read.release();
        if (typeOf(lines.last()) == "snapshot" && !askedAgain) {
            askedAgain = true;
            socket.write(R"({"type":"snapshot","id":7777})" "\n");
            socket.flush();
            return false;
        }
        return askedAgain && typeOf(lines.last()) == "snapshot";
    });
    HostCalls calls;
    // The host's thread held meanwhile.
    QVERIFY(read.tryAcquire(1, kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(client.finished(), kBoundMs);
    QList<int> ids;
    for (const QByteArray &line : qAsConst(client.lines)) {
        if (typeOf(line) == "snapshot")
            ids.append(QJsonDocument::fromJson(line).object().value("id").toInt());
    }
    QCOMPARE(ids, (QList<int>{0, 7777}));
    // A busy at most for each, however slow the host's thread.
    QList<int> busy;
    for (const QByteArray &line : qAsConst(client.lines)) {
        if (typeOf(line) == "busy")
            busy.append(QJsonDocument::fromJson(line).object().value("id").toInt());
    }
    QVERIFY(busy.size() <= 2 && std::is_sorted(busy.begin(), busy.end())
            && std::adjacent_find(busy.begin(), busy.end()) == busy.end());
    QCOMPARE(calls.count, 2);
}

// 200 clients that each ask twice and go while the host's thread is held
// cost it one call at most, which takes nothing; a client after them is
// answered.
void tst_Agent::requestsOfGoneClientsAreDropped()
{
    QSemaphore gone;
    std::unique_ptr<QThread> churn(QThread::create([&] {
        for (int i = 0; i < 200; ++i) {
            QLocalSocket socket;
            socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
            if (!socket.waitForConnected(kBoundMs))
                break;
            socket.write("{\"type\":\"snapshot\"}\n{\"type\":\"snapshot\"}\n"
                         R"({"type":"command","op":"push","event":1,"p1":0,"p2":0})" "\n");
            socket.flush();
            // Its requests were read once the refusal comes.
            QByteArray seen;
            while (!seen.contains("refused") && socket.waitForReadyRead(kBoundMs))
                seen += socket.readAll();
            socket.abort();
        }
        gone.release();
    }));
    HostCalls calls;
    churn->start();
    QVERIFY(gone.tryAcquire(1, kBoundMs));
    QVERIFY(churn->wait(kBoundMs));
    Client late;
    QVERIFY(late.open());
    late.send(R"({"type":"snapshot","id":3})");
    QTRY_COMPARE_WITH_TIMEOUT(late.snapshots.size(), 1, kBoundMs);
    QCOMPARE(late.snapshots.first().value("id").toInt(), 3);
    QVERIFY2(calls.count <= 2, qPrintable(QString::number(calls.count)));
}

void tst_Agent::bigSnapshotArrivesInParts_data()
{
    QTest::addColumn<int>("subscriptions");
    QTest::addColumn<int>("rows");
    QTest::newRow("200,000 subscriptions") << 200000 << 0;
    QTest::newRow("40,000 statistics rows") << 0 << 40000;
}

// Of any size: in lines the client's buffer holds, each part as the client
// takes it, with traffic going on between them.
void tst_Agent::bigSnapshotArrivesInParts()
{
    QFETCH(int, subscriptions);
    QFETCH(int, rows);

    auto *statistics = qobject_cast<INotifyStatistics *>(m_host->serviceObject());
    QVERIFY(statistics);
    statistics->SetStatisticsEnabled(rows > 0);
    for (int i = 0; i < subscriptions; ++i)
        service()->Subscribe(QStringLiteral("Vault"), 1000 + i);
    // A receiver that says nothing of each call.
    Sleeper quiet;
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Quiet"), &quiet));
    for (int i = 0; i < rows; ++i)
        service()->SendNotify(QStringLiteral("Quiet"), 1000 + i, 0, 0);
    const int expectedSubscriptions = inspector()->Subscriptions().size();
    const int expectedRows = statistics->Statistics().size();
    QVERIFY(expectedSubscriptions >= subscriptions && expectedRows >= rows);

    Client client;
    QVERIFY(client.open());
    client.send(R"({"type":"snapshot","id":12})");
    int sent = 0;
    QTimer traffic;
    traffic.setInterval(1);
    connect(&traffic, &QTimer::timeout, [&] { service()->SendNotify(QStringLiteral("Nobody"), sent++, 0, 0); });
    traffic.start();
    QTRY_COMPARE_WITH_TIMEOUT(client.snapshots.size(), 1, kBoundMs);
    traffic.stop();
    const QJsonObject snapshot = client.snapshots.first();
    QCOMPARE(snapshot.value("id").toInt(), 12);
    QCOMPARE(snapshot.value("subscriptions").toArray().size(), expectedSubscriptions);
    QCOMPARE(snapshot.value("statistics").toObject().value("deliveries").toArray().size(), expectedRows);
    QCOMPARE(snapshot.value("queue").toObject().value("worker_running").toBool(), true);
    const QList<QByteArray> parts = client.rawOfType("snapshot_part");
    QVERIFY(!parts.isEmpty());
    for (const QByteArray &part : parts)
        QVERIFY(part.size() < 1024 * 1024);
    QCOMPARE(client.ofType("dropped").size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("traffic").size(), sent, kBoundMs);
    service()->SendNotify(QStringLiteral("Nobody"), -1, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("traffic").last().value("event").toInt(), -1, kBoundMs);
    m_host->container()->RemovePlugin(QStringLiteral("Quiet"));
}

// One client more than the agent serves reads why, in place of the hello,
// and is closed; the others go on, and once one has gone another may come.
void tst_Agent::clientsBeyondTheBoundAreToldAndClosed()
{
    const int bound = 16;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < bound; ++i) {
        clients.emplace_back(new Client);
        QVERIFY(clients.back()->open());
        QTRY_VERIFY_WITH_TIMEOUT(!clients.back()->ofType("hello").isEmpty(), kBoundMs);
    }
    AgentConnection refused;
    QSignalSpy closed(&refused, &AgentConnection::closed);
    refused.open(QCoreApplication::applicationPid());
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kBoundMs);
    QCOMPARE(closed.first().first().toString(),
             QStringLiteral("the agent refused this client: too many clients: the agent serves 16 at once"));
    service()->SendNotify(QStringLiteral("Nobody"), 5, 0, 0);
    for (const auto &client : clients)
        QTRY_COMPARE_WITH_TIMEOUT(client->ofType("traffic").size(), 1, kBoundMs);

    clients.front()->socket.abort();
    const auto another = [] {
        QLocalSocket socket;
        socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        if (!socket.waitForConnected(kBoundMs) || !socket.waitForReadyRead(kBoundMs))
            return false;
        return socket.readLine().startsWith(R"({"type":"hello")");
    };
    // Each try is a client of its own, refused until the agent has seen the
    // first go.
    QElapsedTimer waited;
    waited.start();
    bool taken = another();
    while (!taken && waited.elapsed() < kBoundMs) {
        QTest::qWait(10);
        taken = another();
    }
    QVERIFY(taken);
}

// With no descriptor left for the agent's end, a client waits in the
// socket's queue, the agent warns once, and the client is taken in once
// descriptors are free again; the socket stays for later clients.
void tst_Agent::survivesRunningOutOfDescriptors()
{
#ifdef Q_OS_WIN
    QSKIP("Windows' pipes have no descriptor limit");
#else
    // Every thread of the host up first: a thread that starts while no
    // descriptor is left cannot make its event dispatcher, and aborts. A
    // post's delivery comes through the service's worker.
    Sleeper quiet;
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Quiet"), &quiet));
    QVERIFY(service()->PostNotify(QStringLiteral("Quiet"), 1, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(quiet.calls.loadAcquire(), 1, kBoundMs);
    m_host->container()->RemovePlugin(QStringLiteral("Quiet"));
    Warnings warnings;
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int highest = ::dup(0);
    QVERIFY(highest >= 0);
    ::close(highest);
    struct rlimit low = saved;
    low.rlim_cur = rlim_t(highest + 64);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        fillers.push_back(fd);
    // One for this end; none for the agent's.
    ::close(fillers.back());
    fillers.pop_back();
    QLocalSocket waiting;
    waiting.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
    const bool connected = waiting.waitForConnected(kBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!warnings.taken().isEmpty(), kBoundMs);
    const bool acceptedWhileShort = waiting.bytesAvailable() > 0;
    for (int fd : fillers)
        ::close(fd);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(connected);
    QVERIFY(!acceptedWhileShort);
    QVERIFY(waiting.waitForReadyRead(kBoundMs));
    QVERIFY(waiting.readLine().startsWith(R"({"type":"hello")"));
    QCOMPARE(warnings.taken(),
             QStringList{QStringLiteral("cannot accept a client: %1; the agent tries again every 100 ms")
                             .arg(QString::fromLocal8Bit(strerror(EMFILE)))});
    Client later;
    QVERIFY(later.open());
    QTRY_VERIFY_WITH_TIMEOUT(!later.ofType("hello").isEmpty(), kBoundMs);
#endif
}

void tst_Agent::stopHandsEachClientWhatItTakes_data()
{
    QTest::addColumn<bool>("reads");
    QTest::newRow("a client that reads") << true;
    QTest::newRow("a client that stopped reading") << false;
}

// The agent stops right after 20,000 events. A client that reads gets each
// line or its count, then bye; one that has stopped reading does not hold
// the stop (the host's thread waits in it meanwhile), and what it reads
// later is whole lines, in order, none counted twice.
void tst_Agent::stopHandsEachClientWhatItTakes()
{
    QFETCH(bool, reads);

    QSemaphore hello;
    QSemaphore stopped;
    bool waited = false;
    ThreadClient client(QByteArray(), [&](const QList<QByteArray> &lines, QLocalSocket &) {
        if (lines.size() == 1 && !waited) {
            waited = true;
            hello.release();
            if (!reads)
                stopped.acquire();
        }
        return false;
    });
    QVERIFY(hello.tryAcquire(1, kBoundMs));
    const int sent = 20000;
    for (int i = 0; i < sent; ++i)
        service()->SendNotify(QStringLiteral("Nobody"), i, 0, 0);
    agent()->OnDestroy();
    stopped.release();
    QVERIFY(client.wait());
    QList<QByteArray> lines = client.lines;
    QVERIFY(!lines.isEmpty());
    for (const QByteArray &line : qAsConst(lines))
        QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.left(200).constData());
    int last = -1;
    for (const QByteArray &line : qAsConst(lines)) {
        if (typeOf(line) != "traffic")
            continue;
        const int event = QJsonDocument::fromJson(line).object().value("event").toInt();
        QVERIFY(event > last);
        last = event;
    }
    QCOMPARE(client.cut, QByteArray());
    QCOMPARE(typeOf(lines.last()), QByteArray("bye"));
    QCOMPARE(countOf(lines, "traffic") + droppedIn(lines), qint64(sent));
}

void tst_Agent::badInputClosesThatClientOnly_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not JSON") << QByteArray("snapshot\n") << "not a JSON object";
    QTest::newRow("an array") << QByteArray("[1,2]\n") << "not a JSON object";
    QTest::newRow("unknown type") << QByteArray(R"({"type":"reboot"})" "\n") << "unknown \"type\"";
    QTest::newRow("unknown operation")
        << QByteArray(R"({"type":"command","op":"stop","event":1})" "\n") << "unknown \"op\"";
    QTest::newRow("event not an integer")
        << QByteArray(R"({"type":"command","op":"push","event":1.5,"p1":0,"p2":0})" "\n")
        << "\"event\" must be an integer";
    QTest::newRow("event beyond 32 bits")
        << QByteArray(R"({"type":"command","op":"push","event":4294967296,"p1":0,"p2":0})" "\n")
        << "\"event\" must be an integer";
    QTest::newRow("plugin not a string")
        << QByteArray(R"({"type":"command","op":"send","plugin":3,"event":1,"p1":0,"p2":0})" "\n")
        << "\"plugin\" must be a string";
    QTest::newRow("diagnostics: statistics not a boolean")
        << QByteArray(R"({"type":"diagnostics","statistics":1})" "\n") << "\"statistics\" must be true or false";
    QTest::newRow("diagnostics: watchdog out of range")
        << QByteArray(R"({"type":"diagnostics","watchdog_ms":600001})" "\n")
        << "\"watchdog_ms\" must be an integer from 0 to 600000";
    QTest::newRow("diagnostics: watchdog negative")
        << QByteArray(R"({"type":"diagnostics","watchdog_ms":-5})" "\n")
        << "\"watchdog_ms\" must be an integer from 0 to 600000";
    QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe\x7f\n", 6) << "not a JSON object";
    QTest::newRow("NUL in a string")
        << QByteArray("{\"type\":\"snap\0shot\"}\n", 21) << "unknown \"type\"";
    QTest::newRow("bad UTF-8") << QByteArray("{\"type\":\"\xc3\x28\"}\n") << "not a JSON object";
    QTest::newRow("deep nesting")
        << QByteArray("{\"type\":\"snapshot\",\"x\":") + QByteArray(1500, '[') + QByteArray(1500, ']')
            + "}\n"
        << "not a JSON object";
    QTest::newRow("negative id") << QByteArray(R"({"type":"snapshot","id":-1})" "\n")
                                 << "\"id\" must be an integer";
    QTest::newRow("fractional id") << QByteArray(R"({"type":"snapshot","id":1.5})" "\n")
                                   << "\"id\" must be an integer";
    QTest::newRow("id as a string") << QByteArray(R"({"type":"snapshot","id":"7"})" "\n")
                                    << "\"id\" must be an integer";
    QTest::newRow("id beyond 2^53") << QByteArray(R"({"type":"snapshot","id":18014398509481984})" "\n")
                                    << "\"id\" must be an integer";
    QTest::newRow("4,097 bytes") << QByteArray(AgentEndpoint::MaxRequestBytes, ' ') + '\n'
                                 << "line too long";
    QTest::newRow("long line") << QByteArray(AgentEndpoint::MaxRequestBytes + 10, ' ') + '\n'
                               << "line too long";
    QTest::newRow("endless line") << QByteArray(64 * 1024, 'x') << "line too long";
}

void tst_Agent::badInputClosesThatClientOnly()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, reason);

    Client bystander;
    QVERIFY(bystander.open());
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    client.socket.write(input);
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QLocalSocket::UnconnectedState, kBoundMs);
    QCOMPARE(client.ofType("error").size(), 1);
    QCOMPARE(client.ofType("error").first().value("reason").toString(), reason);

    service()->SendNotify(QStringLiteral("Logger"), 1, 2, 3);
    QTRY_COMPARE_WITH_TIMEOUT(bystander.ofType("traffic").size(), 1, kBoundMs);
    QCOMPARE(bystander.socket.state(), QLocalSocket::ConnectedState);
}

void tst_Agent::socketIsPrivate()
{
    const QString folder = AgentEndpoint::folder();
    QCOMPARE(folder, QDir(m_runtime.path()).filePath(QStringLiteral("notify-agent")));
    QCOMPARE(AgentEndpoint::running(), QList<qint64>{QCoreApplication::applicationPid()});
#ifdef Q_OS_WIN
    // Wine does not enforce a pipe's access list, so what can be checked is
    // that the pipe carries one of its own: the user's, and nobody else's.
    const QString pipe = QStringLiteral("\\\\.\\pipe\\")
        + AgentEndpoint::serverName(QCoreApplication::applicationPid());
    HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(pipe.utf16()), READ_CONTROL, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = ::GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &descriptor);
    ::CloseHandle(handle);
    QCOMPARE(status, DWORD(ERROR_SUCCESS));
    QVERIFY(dacl);
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID world = nullptr;
    QVERIFY(::AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                       &world));
    bool grantsWorld = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        if (::GetAce(dacl, i, reinterpret_cast<void **>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE
            && ::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), world))
            grantsWorld = true;
    }
    ::FreeSid(world);
    const DWORD aces = dacl->AceCount;
    ::LocalFree(descriptor);
    QVERIFY(aces > 0);
    QVERIFY(!grantsWorld);
#else
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QCOMPARE(info.st_uid, ::geteuid());
    const QString socketPath = AgentEndpoint::serverName(QCoreApplication::applicationPid());
    QCOMPARE(QFileInfo(socketPath).absolutePath(), folder);
    QCOMPARE(::lstat(QFile::encodeName(socketPath).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));

    // A folder others may enter is refused, not put right behind the user's back.
    agent()->OnDestroy();
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadOther | QFile::ExeOther));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not started: .* may be entered by others"));
    QCOMPARE(agent()->Init(), 1);
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(agent()->Init(), 0);
#endif
}

void tst_Agent::refusesAnUnsafeFolder_data()
{
    QTest::addColumn<QString>("unsafe");
    QTest::addColumn<QString>("warning");
    QTest::newRow("a symlink") << "symlink" << "not started: .*/notify-agent is not a folder";
    QTest::newRow("another user's") << "owner" << "not started: .*/notify-agent belongs to another user";
    QTest::newRow("a path over 108 bytes")
        << "long" << "not started: cannot listen at .*: the path is 1[0-9][0-9] bytes, a socket's path "
                     "may have 107 at most \\(set XDG_RUNTIME_DIR to a shorter folder\\)";
}

// The agent does not start where others could reach its socket or where it
// cannot make one, and says why; it starts once that is put right.
void tst_Agent::refusesAnUnsafeFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the folder's rules are Unix's");
#else
    QFETCH(QString, unsafe);
    QFETCH(QString, warning);

    const QString folder = AgentEndpoint::folder();
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    agent()->OnDestroy();
    const QString aside = QDir(m_runtime.path()).filePath(QStringLiteral("aside"));
    if (unsafe == QLatin1String("symlink")) {
        QVERIFY(QDir().rename(folder, aside));
        QVERIFY(QFile::link(aside, folder));
    } else if (unsafe == QLatin1String("owner")) {
        if (::geteuid() != 0)
            QSKIP("only root can give the folder to another user");
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), ::geteuid() + 1, gid_t(-1)), 0);
    } else {
        const QString deep = QDir(m_runtime.path()).filePath(QString(100, QLatin1Char('d')));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const int refused = agent()->Init();
    if (unsafe == QLatin1String("symlink")) {
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(aside, folder));
    } else if (unsafe == QLatin1String("owner")) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), ::geteuid(), gid_t(-1)), 0);
    } else {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    QCOMPARE(refused, 1);
    QCOMPARE(agent()->Init(), 0);
#endif
}

void tst_Agent::staleSocketIsReplaced()
{
    agent()->OnDestroy();
    const QString name = AgentEndpoint::serverName(QCoreApplication::applicationPid());
#ifndef Q_OS_WIN
    // What a process of the same id left behind when it died.
    QFile stale(name);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
#endif
    QCOMPARE(agent()->Init(), 0);
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.ofType("hello").isEmpty(), kBoundMs);
}

// The agent's module loaded a second time, from another folder, has a
// plugin of its own; it must not take the first one's socket away.
void tst_Agent::secondCopyRefusesAndLeavesTheFirstsSocket()
{
    const QStringList built = QDir(QStringLiteral(AGENT_DIR)).entryList({QStringLiteral("*NotifyAgentPlugin*")}, QDir::Files);
    QCOMPARE(built.size(), 1);
    const QString copyDir = QDir(m_runtime.path()).filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(copyDir));
    const QString copy = QDir(copyDir).filePath(built.first());
    QFile::remove(copy);
    QVERIFY(QFile::copy(QDir(QStringLiteral(AGENT_DIR)).filePath(built.first()), copy));
    QPluginLoader loader(copy);
    auto *second = qobject_cast<IBasePlugin *>(loader.instance());
    QVERIFY2(second, qPrintable(loader.errorString()));
    QVERIFY(second != agent());

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("not started: another agent of this process listens at "));
    QCOMPARE(second->Init(), 1);
    second->OnDestroy();
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.ofType("hello").isEmpty(), kBoundMs);
    QCOMPARE(AgentEndpoint::running(), QList<qint64>{QCoreApplication::applicationPid()});

    // Once the first has stopped, the second may listen.
    agent()->OnDestroy();
    QCOMPARE(second->Init(), 0);
    second->OnDestroy();
    QVERIFY(loader.unload());
    QCOMPARE(agent()->Init(), 0);
}

void tst_Agent::readOnlyRefusesCommands()
{
    Client client;
    QVERIFY(client.open());
    Recorder recorder;
    inspector()->AddTrafficObserver(&recorder);
    client.send(R"({"type":"command","op":"send","plugin":"Logger","event":1,"p1":2,"p2":3,"id":9})");
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("refused").size(), 1, kBoundMs);
    QCOMPARE(client.ofType("refused").first().value("id").toInt(), 9);
    inspector()->RemoveTrafficObserver(&recorder);
    QCOMPARE(recorder.lines, QList<QByteArray>());
    QCOMPARE(client.socket.state(), QLocalSocket::ConnectedState);
}

void tst_Agent::commandsRunWhenAllowed()
{
    agent()->OnDestroy();
    QVERIFY(agentObject()->setProperty("control", true));
    QCOMPARE(agent()->Init(), 0);
    Client client;
    QVERIFY(client.open());
    client.send(R"({"type":"command","op":"subscribe","plugin":"Vault","event":5,"id":1})");
    client.send(R"({"type":"command","op":"send","plugin":"Logger","event":1,"p1":2,"p2":3,"id":2})");
    client.send(R"({"type":"command","op":"send","plugin":"Nobody","event":1,"p1":2,"p2":3,"id":3})");
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("result").size(), 3, kBoundMs);
    const QList<QJsonObject> results = client.ofType("result");
    QCOMPARE(results.at(0).value("op").toString(), QStringLiteral("subscribe"));
    QCOMPARE(results.at(0).value("result").toBool(), true);
    QCOMPARE(results.at(1).value("result").toInt(), 0);
    QCOMPARE(results.at(2).value("result").toInt(), -1);
    QCOMPARE(results.at(2).value("id").toInt(), 3);
    QCOMPARE(inspector()->Subscriptions().size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("traffic").size(), 3, kBoundMs);
}

void tst_Agent::followsTheServiceAcrossDestroy()
{
    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    const auto states = [&client] {
        QStringList states;
        for (const QJsonObject &line : client.ofType("service"))
            states.append(line.value("state").toString());
        return states;
    };
    m_host->destroyService();
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(QStringLiteral("destroyed")), kBoundMs);
    // A client that came before the agent had found the service also heard
    // it attach; nothing comes between the destroy and the next service.
    const QStringList before = states();
    QCOMPARE(before.last(), QStringLiteral("destroyed"));
    QCOMPARE(client.ofType("traffic").last().value("kind").toString(), QStringLiteral("destroy"));

    // The next service, as it is handed out: its first operation is seen.
    service()->SendNotify(QStringLiteral("Logger"), 4, 5, 6);
    QTRY_COMPARE_WITH_TIMEOUT(client.ofType("traffic").last().value("event").toInt(), 4, kBoundMs);
    QCOMPARE(states().mid(before.size()), QStringList{QStringLiteral("attached")});
    QCOMPARE(client.lines.at(client.lines.size() - 2).value("type").toString(), QStringLiteral("service"));

    Client late;
    QVERIFY(late.open());
    QTRY_VERIFY_WITH_TIMEOUT(!late.lines.isEmpty(), kBoundMs);
    QVERIFY(!late.lines.first().value("service").toString().isEmpty());
}

void tst_Agent::destroyEventsInEitherOrder_data()
{
    QTest::addColumn<bool>("agentFirst");
    QTest::newRow("agent first") << true;
    QTest::newRow("service first") << false;
}

void tst_Agent::destroyEventsInEitherOrder()
{
    QFETCH(bool, agentFirst);

    Client client;
    QVERIFY(client.open());
    QTRY_VERIFY_WITH_TIMEOUT(!client.lines.isEmpty(), kBoundMs);
    if (agentFirst) {
        agent()->OnDestroy();
        m_host->destroyService();
    } else {
        m_host->destroyService();
        agent()->OnDestroy();
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QLocalSocket::UnconnectedState, kBoundMs);
    QCOMPARE(client.lines.last().value("type").toString(), QStringLiteral("bye"));
    QCOMPARE(AgentEndpoint::running(), QList<qint64>());
    // Nothing is left behind that a later service would call.
    service()->SendNotify(QStringLiteral("Logger"), 1, 2, 3);
    agent()->OnDestroy();
}

QTEST_GUILESS_MAIN(tst_Agent)
#include "tst_agent.moc"
