#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPluginLoader>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include "AgentEndpoint.h"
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
    bool reading = true;

private:
    void take()
    {
        while (reading && socket.canReadLine()) {
            QByteArray line = socket.readLine();
            line.chop(1);
            raw.append(line);
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
};

// A receiver that holds the host's thread for param1 milliseconds, marking
// the while.
class Sleeper : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    int OnNotify(int, int param1, int) override
    {
        sleeping.storeRelease(1);
        QThread::msleep(unsigned(param1));
        sleeping.storeRelease(0);
        return 0;
    }
    QAtomicInt sleeping;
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
    void slowClientIsToldWhatItLost();
    void badInputClosesThatClientOnly_data();
    void badInputClosesThatClientOnly();
    void socketIsPrivate();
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
    notify->PostNotify(QStringLiteral("Logger"), 4, 5, 6);
    notify->PushNotify(7, 8, 9);
    notify->BroadcastNotify(10, 11, 12);
    notify->UnSubscribe(QStringLiteral("Vault"), 7);
    // Six operations, a post, two pushes and a broadcast to each plugin.
    const int expected = 6 + 1 + 2 + m_host->pluginNames().size();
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
