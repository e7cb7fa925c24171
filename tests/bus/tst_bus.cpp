#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPluginLoader>
#include <QSemaphore>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>

#include "INotifyInspector.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "PluginHost.h"
#include "PrivateBus.h"
#include "TestReceiver.h"
#include "TraceCapture.h"
#include "WaitFor.h"

using NotifyHost::PluginHost;

namespace {

const int kBoundMs = 30000;
const char kPath[] = "/com/telvor/skyvanterlink/NotifyService";
const char kInterface[] = "com.telvor.skyvanterlink.NotifyService1";
const char kErrorPrefix[] = "com.telvor.skyvanterlink.NotifyService.Error.";
// Calls the bridge takes for the host before it answers Busy.
const int kMaxWaitingCalls = 256;

QString processName(qint64 pid)
{
    return QStringLiteral("com.telvor.skyvanterlink.NotifyService.p%1").arg(pid);
}

QString ownName()
{
    return processName(QCoreApplication::applicationPid());
}

QString error(const char *name)
{
    return QLatin1String(kErrorPrefix) + QLatin1String(name);
}

// A tool's run, with the host's event loop running meanwhile: the host is
// this process, and the tool calls into it.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(kBoundMs))
        return run;
    (void)QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, kBoundMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kBoundMs);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList gdbusCall(const QString &method, const QStringList &arguments)
{
    return QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                       ownName(), QStringLiteral("--object-path"), QLatin1String(kPath),
                       QStringLiteral("--method"), QLatin1String(kInterface) + QLatin1Char('.') + method}
        + arguments;
}

// The interface as introspection shows it, one line per member.
QStringList members(const QString &xml)
{
    QStringList found;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString member;
    QStringList ins;
    QStringList outs;
    const auto flush = [&] {
        if (member.isEmpty())
            return;
        found.append(member + QLatin1Char('(') + ins.join(QLatin1Char(',')) + QLatin1Char(')')
                     + (outs.isEmpty() ? QString() : QLatin1String(" -> ") + outs.join(QLatin1Char(','))));
        member.clear();
        ins.clear();
        outs.clear();
    };
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString name = reader.name().toString();
        if (reader.isStartElement() && name == QLatin1String("interface"))
            inside = attributes.value(QLatin1String("name")) == QLatin1String(kInterface);
        if (!inside)
            continue;
        if (reader.isEndElement() && name == QLatin1String("interface"))
            inside = false;
        if (!reader.isStartElement())
            continue;
        if (name == QLatin1String("method") || name == QLatin1String("signal")) {
            flush();
            member = name + QLatin1Char(' ') + attributes.value(QLatin1String("name")).toString();
        } else if (name == QLatin1String("arg")) {
            const QString arg = attributes.value(QLatin1String("type")).toString() + QLatin1Char(' ')
                + attributes.value(QLatin1String("name")).toString();
            (attributes.value(QLatin1String("direction")) == QLatin1String("out") ? outs : ins).append(arg);
        } else if (name == QLatin1String("property")) {
            flush();
            found.append(QStringLiteral("property %1 %2 %3")
                             .arg(attributes.value(QLatin1String("name")).toString(),
                                  attributes.value(QLatin1String("type")).toString(),
                                  attributes.value(QLatin1String("access")).toString()));
        }
    }
    flush();
    return found;
}

// Every Pushed signal on the bus, from any host.
class PushedRecorder : public QObject
{
    Q_OBJECT

public:
    QStringList heard;

public slots:
    void onPushed(int eventId, int param1, int param2, const QString &origin)
    {
        heard.append(QStringLiteral("%1 %2 %3 %4").arg(eventId).arg(param1).arg(param2).arg(origin));
    }
};

// Calls from a thread of their own, blocking there, so that the host's
// thread can be blocked, destroyed under them or flooded meanwhile.
class ThreadClient
{
public:
    explicit ThreadClient(const QString &address) : m_address(address) {}
    ~ThreadClient() { finish(); }

    // Runs body(connection) in the thread.
    void start(std::function<void(QDBusConnection &)> body)
    {
        m_thread.reset(QThread::create([this, body] {
            const QString name = QStringLiteral("tst_bus-thread-client");
            {
                QDBusConnection connection = QDBusConnection::connectToBus(m_address, name);
                body(connection);
            }
            QDBusConnection::disconnectFromBus(name);
        }));
        m_thread->start();
    }
    bool finish()
    {
        return !m_thread || QTest::qWaitFor([this] { return m_thread->isFinished(); }, kBoundMs);
    }

private:
    QString m_address;
    std::unique_ptr<QThread> m_thread;
};

QDBusMessage methodCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(ownName(), QLatin1String(kPath),
                                                       QLatin1String(kInterface), method);
    call.setArguments(arguments);
    return call;
}

} // namespace

Q_DECLARE_METATYPE(QVariantList)

class tst_Bus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void metadataNamesTheBridge();
    void introspectionListsTheInterface();
    void propertiesDescribeTheHost();
    void readOnlyRefusesWhatChanges_data();
    void readOnlyRefusesWhatChanges();
    void clientsCallTheService_data();
    void clientsCallTheService();
    void operationsRunThroughTheService();
    void badInputGetsErrors_data();
    void badInputGetsErrors();
    void blockedHostAnswersWhenItReturns();
    void floodOfCallsIsBounded();
    void pushesReachListeners();
    void twoHostsShareEventsWithoutLooping();
    void busGoesAwayAndComesBack();
    void noBusIsToldOnce();
    void takenNameIsToldOnce();
    void serviceDestroyedAndRecreatedUnderCalls();

private:
    // Loads the plugins and the bridge with the environment's settings, and
    // waits until the bridge holds its name.
    bool startHost(const QByteArray &control, const QByteArray &exported = QByteArray(),
                   const QByteArray &imports = QByteArray());
    bool nameHeld(const QString &name);
    QDBusMessage call(const QString &method, const QVariantList &arguments = QVariantList());
    QDBusConnection client();

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<PluginHost> m_host;
    std::unique_ptr<TestReceiver> m_probe;
    QStringList m_problems;
    int m_clients = 0;
    QString m_clientName;
};

void tst_Bus::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false\nnotify.bus.debug=false"));
    for (const char *tool : {"dbus-daemon", "gdbus", "dbus-send"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
}

void tst_Bus::init()
{
    for (const char *name : {"NOTIFY_BUS_CONTROL", "NOTIFY_BUS_EXPORT", "NOTIFY_BUS_IMPORT", "NOTIFY_BUS_NAME"})
        qunsetenv(name);
    m_bus.reset(new PrivateBus);
    QVERIFY(m_bus->start());
    m_probe.reset(new TestReceiver(42));
}

void tst_Bus::cleanup()
{
    if (m_host)
        m_host->container()->RemovePlugin(QStringLiteral("Probe"));
    m_host.reset();
    m_probe.reset();
    if (!m_clientName.isEmpty())
        QDBusConnection::disconnectFromBus(m_clientName);
    m_clientName.clear();
    m_bus.reset();
}

QDBusConnection tst_Bus::client()
{
    if (m_clientName.isEmpty() || !QDBusConnection(m_clientName).isConnected()) {
        if (!m_clientName.isEmpty())
            QDBusConnection::disconnectFromBus(m_clientName);
        m_clientName = QStringLiteral("tst_bus-client-%1").arg(++m_clients);
        QDBusConnection::connectToBus(m_bus->address(), m_clientName);
    }
    return QDBusConnection(m_clientName);
}

bool tst_Bus::nameHeld(const QString &name)
{
    QDBusConnectionInterface *bus = client().interface();
    return bus && bus->isServiceRegistered(name).value();
}

bool tst_Bus::startHost(const QByteArray &control, const QByteArray &exported, const QByteArray &imports)
{
    qputenv("NOTIFY_BUS_CONTROL", control);
    qputenv("NOTIFY_BUS_EXPORT", exported);
    qputenv("NOTIFY_BUS_IMPORT", imports);
    m_problems.clear();
    m_host.reset(new PluginHost([this](const QString &problem) { m_problems.append(problem); }));
    if (!m_host->load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(BRIDGE_DIR)})
        || !m_problems.isEmpty()) {
        qWarning() << "the host did not load:" << m_problems;
        return false;
    }
    return m_host->container()->AddPlugin(QStringLiteral("Probe"), m_probe.get())
        && QTest::qWaitFor([this] { return nameHeld(ownName()); }, kBoundMs);
}

QDBusMessage tst_Bus::call(const QString &method, const QVariantList &arguments)
{
    QDBusPendingCall pending = client().asyncCall(methodCall(method, arguments), kBoundMs);
    (void)QTest::qWaitFor([&pending] { return pending.isFinished(); }, kBoundMs);
    return pending.reply();
}

void tst_Bus::metadataNamesTheBridge()
{
    QPluginLoader loader(QStringLiteral(BRIDGE_FILE));
    const QJsonObject metadata = loader.metaData().value(QLatin1String("MetaData")).toObject();
    QCOMPARE(metadata.value(QLatin1String("Name")).toString(), QStringLiteral("NotifyBusBridge"));
    QCOMPARE(metadata.value(QLatin1String("Version")).toString(), QStringLiteral(NOTIFY_VERSION));
    QCOMPARE(QFileInfo(QStringLiteral(BRIDGE_FILE)).dir().dirName(), QStringLiteral("bridge"));
}

void tst_Bus::introspectionListsTheInterface()
{
    QVERIFY(startHost("0"));
    const ToolRun run = runTool(QStringLiteral("gdbus"),
                                {QStringLiteral("introspect"), QStringLiteral("--session"),
                                 QStringLiteral("--xml"), QStringLiteral("--dest"), ownName(),
                                 QStringLiteral("--object-path"), QLatin1String(kPath)});
    QCOMPARE(run.exitCode, 0);
    const QStringList expected{
        "method Send(s plugin,i eventId,i param1,i param2) -> i result",
        "method Post(s plugin,i eventId,i param1,i param2) -> b accepted",
        "method Broadcast(i eventId,i param1,i param2) -> b accepted",
        "method Push(i eventId,i param1,i param2) -> b accepted",
        "method Subscribe(s plugin,i eventId) -> b done",
        "method UnSubscribe(s plugin,i eventId) -> b done",
        "method Plugins() -> as names",
        "method Subscriptions() -> a(si) subscriptions",
        "signal Pushed(i eventId,i param1,i param2,s origin)",
        "property Application s read",
        "property Pid x read",
        "property Control b read",
        "property ExportedEvents ai read",
    };
    QCOMPARE(members(run.out), expected);
}

void tst_Bus::propertiesDescribeTheHost()
{
    QVERIFY(startHost("0", "9, 7,9"));
    const QDBusMessage reply = client().call(QDBusMessage::createMethodCall(
        ownName(), QLatin1String(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll")) << QLatin1String(kInterface), QDBus::Block, kBoundMs);
    // Blocking here is sound: properties are answered without the host.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    QCOMPARE(properties.value("Application").toString(), QCoreApplication::applicationName());
    QCOMPARE(properties.value("Pid").toLongLong(), QCoreApplication::applicationPid());
    QCOMPARE(properties.value("Control").toBool(), false);
    QCOMPARE(qdbus_cast<QList<int>>(properties.value("ExportedEvents")), (QList<int>{7, 9}));
    QCOMPARE(properties.size(), 4);

    const ToolRun set = runTool(QStringLiteral("gdbus"),
                                gdbusCall(QStringLiteral("Pid"), {}).mid(0, 7)
                                    + QStringList{QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                                                  QLatin1String(kInterface), QStringLiteral("Control"),
                                                  QStringLiteral("<true>")});
    QVERIFY2(set.exitCode != 0, qPrintable(set.out));
    QCOMPARE(properties.value("Control").toBool(), false);
}

void tst_Bus::readOnlyRefusesWhatChanges_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refused");
    QTest::newRow("Send") << "Send" << QStringList{"Probe", "1", "2", "3"} << true;
    QTest::newRow("Post") << "Post" << QStringList{"Probe", "1", "2", "3"} << true;
    QTest::newRow("Broadcast") << "Broadcast" << QStringList{"1", "2", "3"} << true;
    QTest::newRow("Push") << "Push" << QStringList{"1", "2", "3"} << true;
    QTest::newRow("Subscribe") << "Subscribe" << QStringList{"Probe", "1"} << true;
    QTest::newRow("UnSubscribe") << "UnSubscribe" << QStringList{"Logger", "7"} << true;
    QTest::newRow("Plugins") << "Plugins" << QStringList() << false;
    QTest::newRow("Subscriptions") << "Subscriptions" << QStringList() << false;
}

void tst_Bus::readOnlyRefusesWhatChanges()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(bool, refused);

    QVERIFY(startHost("0"));
    const QList<NotifySubscription> before =
        qobject_cast<INotifyInspector *>(m_host->serviceObject())->Subscriptions();
    const ToolRun run = runTool(QStringLiteral("gdbus"), gdbusCall(method, arguments));
    if (refused) {
        QVERIFY2(run.err.contains(error("ReadOnly")), qPrintable(run.err));
        QCOMPARE(run.exitCode, 1);
    } else {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    }
    QCOMPARE(m_probe->deliveries.size(), 0);
    QCOMPARE(qobject_cast<INotifyInspector *>(m_host->serviceObject())->Subscriptions().size(),
             before.size());
}

void tst_Bus::clientsCallTheService_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answer");
    const QString dest = ownName();
    const QString path = QLatin1String(kPath);
    const QString interface = QLatin1String(kInterface);
    QTest::newRow("gdbus") << "gdbus" << gdbusCall("Send", {"Probe", "5", "6", "7"}) << "(42,)\n";
    QTest::newRow("dbus-send")
        << "dbus-send"
        << QStringList{"--session", "--print-reply", "--dest=" + dest, path, interface + ".Send",
                       "string:Probe", "int32:5", "int32:6", "int32:7"}
        << "   int32 42\n";
    // busctl reaches a private bus only through its address.
    QTest::newRow("busctl")
        << "busctl"
        << QStringList{"--address=" + qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "call", dest,
                       path, interface, "Send", "siii", "Probe", "5", "6", "7"}
        << "i 42\n";
    QTest::newRow("python") << "/usr/bin/python3"
                            << QStringList{QStringLiteral(BUS_CLIENT_FILE), "--host", dest, "send",
                                           "Probe", "5", "6", "7"}
                            << "42\n";
}

void tst_Bus::clientsCallTheService()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);

    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP("not installed here (busctl comes with systemd)");
    QVERIFY(startHost("1"));
    // The address is the bus of this test function's own.
    for (QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("--address=")))
            argument = QLatin1String("--address=") + m_bus->address();
    }
    const ToolRun run = runTool(program, arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.endsWith(answer), qPrintable(run.out));
    QCOMPARE(m_probe->deliveries, (QList<Delivery>{{5, 6, 7, nullptr}}));
    QCOMPARE(m_probe->deliveries.first().thread, QThread::currentThread());
}

// Each operation through the service's own: what it answers, and what it
// did, seen from the service.
void tst_Bus::operationsRunThroughTheService()
{
    QVERIFY(startHost("1"));
    auto *inspector = qobject_cast<INotifyInspector *>(m_host->serviceObject());
    QCOMPARE(call("Subscribe", {"Probe", 11}).arguments(), QVariantList{true});
    QCOMPARE(call("Push", {11, 1, 2}).arguments(), QVariantList{true});
    QCOMPARE(call("Post", {"Probe", 12, 3, 4}).arguments(), QVariantList{true});
    QCOMPARE(call("Post", {"Toolbar", 12, 3, 4}).arguments(), QVariantList{false});
    QCOMPARE(call("Broadcast", {13, 5, 6}).arguments(), QVariantList{true});
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->deliveries.size(), 3, kBoundMs);
    QVERIFY(m_probe->deliveries.contains(Delivery{11, 1, 2, nullptr}));
    QVERIFY(m_probe->deliveries.contains(Delivery{12, 3, 4, nullptr}));
    QVERIFY(m_probe->deliveries.contains(Delivery{13, 5, 6, nullptr}));

    const QDBusMessage subscriptions = call("Subscriptions");
    QCOMPARE(subscriptions.signature(), QStringLiteral("a(si)"));
    QStringList listed;
    const QDBusArgument array = subscriptions.arguments().value(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString plugin;
        int eventId = 0;
        array.beginStructure();
        array >> plugin >> eventId;
        array.endStructure();
        listed.append(QStringLiteral("%1:%2").arg(plugin).arg(eventId));
    }
    array.endArray();
    QStringList expected;
    for (const NotifySubscription &subscription : inspector->Subscriptions())
        expected.append(QStringLiteral("%1:%2").arg(subscription.pluginName).arg(subscription.eventId));
    QCOMPARE(listed, expected);
    QCOMPARE(call("UnSubscribe", {"Probe", 11}).arguments(), QVariantList{true});
    QCOMPARE(call("Plugins").arguments().value(0).toStringList(), m_host->container()->GetPluginNameList());
}

void tst_Bus::badInputGetsErrors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expected");   // an error's name, or the answer
    const int least = std::numeric_limits<int>::min();
    const int most = std::numeric_limits<int>::max();
    QTest::newRow("unknown plugin") << "Send" << QVariantList{"Nobody", 1, 2, 3} << error("UnknownPlugin");
    QTest::newRow("empty name") << "Post" << QVariantList{"", 1, 2, 3} << error("UnknownPlugin");
    QTest::newRow("escape in the name")
        << "Send" << QVariantList{QStringLiteral("Pro\x1b[2Jbe"), 1, 2, 3} << error("InvalidName");
    QTest::newRow("bidi override in the name")
        << "Subscribe" << QVariantList{QStringLiteral("Probe") + QChar(0x202e), 1} << error("InvalidName");
    QTest::newRow("newline in the name")
        << "UnSubscribe" << QVariantList{QStringLiteral("Pro\nbe"), 1} << error("InvalidName");
    QTest::newRow("1 MiB name")
        << "Send" << QVariantList{QString(1 << 20, QLatin1Char('P')), 1, 2, 3} << error("InvalidName");
    QTest::newRow("extreme ids") << "Send" << QVariantList{"Probe", least, most, least} << "42";
    QTest::newRow("negative ids") << "Push" << QVariantList{-1, -2, -3} << "true";
    QTest::newRow("wrong types")
        << "Send" << QVariantList{"Probe", "1", 2, 3} << "org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("too few")
        << "Send" << QVariantList{"Probe", 1} << "org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("64-bit id")
        << "Push" << QVariantList{qlonglong(1) << 40, 2, 3} << "org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("unknown method")
        << "Frobnicate" << QVariantList{} << "org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("receiver throws") << "Send" << QVariantList{"Thrower", 1, 2, 3} << error("Failed");
}

void tst_Bus::badInputGetsErrors()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expected);

    QVERIFY(startHost("1"));
    TestReceiver thrower;
    thrower.onNotify = [](int, int, int) { throw std::runtime_error("no"); };
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Thrower"), &thrower));
    const QDBusMessage reply = call(method, arguments);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        QCOMPARE(reply.errorName(), expected);
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments().value(0).toString(), expected);
    }
    // The bridge goes on.
    QCOMPARE(call("Send", {"Probe", 1, 2, 3}).arguments(), QVariantList{42});
    m_host->container()->RemovePlugin(QStringLiteral("Thrower"));
}

// The host's thread held for a second while calls come: properties are
// answered meanwhile, from the bridge's thread; every call is answered once
// the host runs again, in order, by the host's thread.
void tst_Bus::blockedHostAnswersWhenItReturns()
{
    QVERIFY(startHost("1"));
    std::atomic<bool> propertyAnswered{false};
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> sendAnsweredAt{-1};
    QList<int> answers;
    QSemaphore go;
    TestReceiver blocker;
    blocker.onNotify = [&](int, int, int) {
        QElapsedTimer held;
        held.start();
        while ((held.elapsed() < 1000 || !propertyAnswered) && held.elapsed() < kBoundMs)
            QThread::msleep(5);
    };
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Blocker"), &blocker));

    ThreadClient thread(m_bus->address());
    thread.start([&](QDBusConnection &connection) {
        go.acquire();
        const QDBusMessage pid = connection.call(
            QDBusMessage::createMethodCall(ownName(), QLatin1String(kPath),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                << QLatin1String(kInterface) << QStringLiteral("Pid"),
            QDBus::Block, kBoundMs);
        propertyAnswered = pid.arguments().value(0).value<QDBusVariant>().variant().toLongLong()
            == QCoreApplication::applicationPid();
        for (int i = 0; i < 3; ++i) {
            const QDBusMessage reply = connection.call(methodCall("Send", {"Probe", i, 0, 0}),
                                                       QDBus::Block, kBoundMs);
            answers.append(reply.arguments().value(0).toInt());
        }
        sendAnsweredAt = clock.elapsed();
    });
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), gdbusCall("Send", {"Probe", "9", "0", "0"}));
    QVERIFY(gdbus.waitForStarted(kBoundMs));
    go.release();
    m_host->service()->SendNotify(QStringLiteral("Blocker"), 1, 0, 0);
    const qint64 unblockedAt = clock.elapsed();
    QVERIFY(propertyAnswered);
    QVERIFY(thread.finish());
    QVERIFY(QTest::qWaitFor([&gdbus] { return gdbus.state() == QProcess::NotRunning; }, kBoundMs));
    QCOMPARE(answers, (QList<int>{42, 42, 42}));
    QVERIFY(sendAnsweredAt >= unblockedAt);
    QCOMPARE(gdbus.readAllStandardOutput(), QByteArray("(42,)\n"));
    for (const Delivery &delivery : qAsConst(m_probe->deliveries))
        QCOMPARE(delivery.thread, QThread::currentThread());
    m_host->container()->RemovePlugin(QStringLiteral("Blocker"));
}

// More calls than the bridge keeps for a blocked host: the rest are told at
// once, from the bridge's thread, and the host runs what it kept.
void tst_Bus::floodOfCallsIsBounded()
{
    QVERIFY(startHost("1"));
    const int total = 1000;
    QList<QDBusPendingCall> pending;
    for (int i = 0; i < total; ++i)
        pending.append(client().asyncCall(methodCall("Send", {"Probe", i, 0, 0}), kBoundMs));
    const auto busyAnswers = [&pending] {
        int busy = 0;
        for (const QDBusPendingCall &call : pending)
            busy += call.isFinished() && call.isError() ? 1 : 0;
        return busy;
    };
    TestReceiver blocker;
    blocker.onNotify = [&](int, int, int) {
        pollFor([&] { return busyAnswers() == total - kMaxWaitingCalls; }, kBoundMs);
    };
    QVERIFY(m_host->container()->AddPlugin(QStringLiteral("Blocker"), &blocker));
    m_host->service()->SendNotify(QStringLiteral("Blocker"), 1, 0, 0);
    QVERIFY(QTest::qWaitFor([&pending] {
        return std::all_of(pending.begin(), pending.end(),
                           [](const QDBusPendingCall &call) { return call.isFinished(); });
    }, kBoundMs));
    int answered = 0;
    for (const QDBusPendingCall &call : qAsConst(pending)) {
        if (call.isError()) {
            QCOMPARE(call.error().name(), error("Busy"));
        } else {
            QCOMPARE(call.reply().arguments(), QVariantList{42});
            ++answered;
        }
    }
    QCOMPARE(answered, kMaxWaitingCalls);
    QCOMPARE(m_probe->deliveries.size(), kMaxWaitingCalls);
    QCOMPARE(m_probe->deliveries.first().eventId, 0);
    m_host->container()->RemovePlugin(QStringLiteral("Blocker"));
}

// The Python client hears an exported push; one that is not exported
// stays in the host.
void tst_Bus::pushesReachListeners()
{
    QVERIFY(startHost("0", "7"));
    QProcess listener;
    listener.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(BUS_CLIENT_FILE), QStringLiteral("--host"), ownName(),
                    QStringLiteral("listen"), QStringLiteral("1")});
    QVERIFY(listener.waitForStarted(kBoundMs));
    QVERIFY(QTest::qWaitFor([&listener] { return listener.canReadLine(); }, kBoundMs));
    QCOMPARE(listener.readLine(), QByteArray("listening\n"));
    INotifyService *service = m_host->service();
    QVERIFY(service->PushNotify(8, 0, 0));
    QVERIFY(service->PushNotify(7, 1, -2));
    QVERIFY(QTest::qWaitFor([&listener] { return listener.state() == QProcess::NotRunning; }, kBoundMs));
    QCOMPARE(listener.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(listener.readAll()),
             QStringLiteral("pushed 7 1 -2 from %1\n").arg(ownName()));
}

// This process and a notify-host import event 7 from each other: each hears
// the other's pushes once, and nothing comes back.
void tst_Bus::twoHostsShareEventsWithoutLooping()
{
    const QString secondName = QStringLiteral("com.example.SecondHost");
    QVERIFY(startHost("0", "7", (secondName + QStringLiteral(":7")).toUtf8()));
    m_host->service()->Subscribe(QStringLiteral("Probe"), 7);
    PushedRecorder recorder;
    QVERIFY(client().connect(QString(), QLatin1String(kPath), QLatin1String(kInterface),
                             QStringLiteral("Pushed"), &recorder,
                             SLOT(onPushed(int,int,int,QString))));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_BUS_NAME"), secondName);
    environment.insert(QStringLiteral("NOTIFY_BUS_EXPORT"), QStringLiteral("7"));
    environment.insert(QStringLiteral("NOTIFY_BUS_IMPORT"), ownName() + QStringLiteral(":7,8"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("notify.bus.debug=false"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(NOTIFY_HOST_FILE),
                 {QStringLiteral("--plugins"), QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral("--plugins"),
                  QStringLiteral(BRIDGE_DIR), QStringLiteral("--stream"), QStringLiteral("-")});
    QVERIFY(second.waitForStarted(kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(nameHeld(secondName), kBoundMs);
    const QString secondOrigin = processName(second.processId());
    QTRY_VERIFY_WITH_TIMEOUT(nameHeld(secondOrigin), kBoundMs);
    // Its subscription to our signals is on the bus once it answers a call.
    QVERIFY(runTool(QStringLiteral("gdbus"),
                    {"call", "--session", "--dest", secondName, "--object-path", kPath, "--method",
                     QLatin1String(kInterface) + ".Plugins"}).exitCode == 0);
    QString secondOut;
    const auto secondGot = [&](const char *line) {
        return QTest::qWaitFor([&] {
            secondOut += QString::fromUtf8(second.readAllStandardOutput());
            return secondOut.contains(QLatin1String(line));
        }, kBoundMs);
    };

    QVERIFY(m_host->service()->PushNotify(7, 1, 2));
    QVERIFY2(secondGot("[Logger] got 7 (1, 2)"), qPrintable(secondOut));
    second.write("push 7 3 4\n");
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->deliveries.contains(Delivery{7, 3, 4, nullptr}), kBoundMs);
    // Once more each way, behind anything that could have come back.
    QVERIFY(m_host->service()->PushNotify(7, 5, 5));
    QVERIFY2(secondGot("[Logger] got 7 (5, 5)"), qPrintable(secondOut));
    second.write("push 7 6 6\n");
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->deliveries.contains(Delivery{7, 6, 6, nullptr}), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.heard.size(), 4, kBoundMs);
    QCOMPARE(recorder.heard, (QStringList{"7 1 2 " + ownName(), "7 3 4 " + secondOrigin,
                                          "7 5 5 " + ownName(), "7 6 6 " + secondOrigin}));
    QCOMPARE(m_probe->deliveries, (QList<Delivery>{{7, 1, 2, nullptr}, {7, 3, 4, nullptr},
                                                   {7, 5, 5, nullptr}, {7, 6, 6, nullptr}}));
    second.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&second] { return second.state() == QProcess::NotRunning; }, kBoundMs));
    secondOut += QString::fromUtf8(second.readAllStandardOutput());
    QCOMPARE(secondOut.count(QLatin1String("[Logger] got 7 (1, 2)")), 1);
    QCOMPARE(secondOut.count(QLatin1String("[Logger] got 7 (3, 4)")), 1);
    QCOMPARE(second.exitCode(), 0);
}

// The bus is stopped and started again at its address: told once, reached
// again by itself, and then as before.
void tst_Bus::busGoesAwayAndComesBack()
{
    QVERIFY(startHost("1", "7"));
    TraceCapture capture;
    m_bus->stop();
    QTRY_COMPARE_WITH_TIMEOUT(capture.warnings(), QStringList{"the session bus went away; trying again"},
                              kBoundMs);
    // A few attempts fail meanwhile.
    QTest::qWait(500);
    QVERIFY(m_bus->start());
    QTRY_VERIFY_WITH_TIMEOUT(nameHeld(ownName()), kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(call("Send", {"Probe", 1, 2, 3}).arguments(), QVariantList{42}, kBoundMs);
    QCOMPARE(capture.warnings(), QStringList{"the session bus went away; trying again"});
    QCOMPARE(capture.warningCategories(), QStringList{"notify.bus"});

    PushedRecorder recorder;
    QVERIFY(client().connect(ownName(), QLatin1String(kPath), QLatin1String(kInterface),
                             QStringLiteral("Pushed"), &recorder, SLOT(onPushed(int,int,int,QString))));
    QVERIFY(nameHeld(ownName()));
    QVERIFY(m_host->service()->PushNotify(7, 8, 9));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.heard, QStringList{"7 8 9 " + ownName()}, kBoundMs);
}

// Init() returns at once without a bus; the failure is told once, however
// often the bridge tries again.
void tst_Bus::noBusIsToldOnce()
{
    QTemporaryDir dir;
    const QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    TraceCapture capture;
    m_host.reset(new PluginHost([this](const QString &problem) { m_problems.append(problem); }));
    QVERIFY(m_host->load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(BRIDGE_DIR)}));
    QTRY_COMPARE_WITH_TIMEOUT(capture.warnings().size(), 1, kBoundMs);
    // Attempts at 100, 200 and 400 ms fail meanwhile.
    QTest::qWait(1000);
    QCOMPARE(capture.warnings().size(), 1);
    QVERIFY2(capture.warnings().first().startsWith(
                 QStringLiteral("cannot reach the session bus at %1: ").arg(address)),
             qPrintable(capture.warnings().first()));
    QVERIFY(capture.warnings().first().endsWith(QLatin1String("; trying again")));
    QCOMPARE(capture.warningCategories(), QStringList{"notify.bus"});
    m_host.reset();
}

// A name another connection holds is told once; the process's own name is
// held all the same.
void tst_Bus::takenNameIsToldOnce()
{
    const QString name = QStringLiteral("com.example.Taken");
    QVERIFY(client().registerService(name));
    qputenv("NOTIFY_BUS_NAME", name.toUtf8());
    TraceCapture capture;
    QVERIFY(startHost("0"));
    QTRY_COMPARE_WITH_TIMEOUT(capture.warnings(),
                              QStringList{"cannot have the bus name com.example.Taken: another "
                                          "connection holds it"},
                              kBoundMs);
    QCOMPARE(capture.warningCategories(), QStringList{"notify.bus"});
    QCOMPARE(call("Plugins").type(), QDBusMessage::ReplyMessage);
}

// Calls keep coming while the service is destroyed and made again: between
// the two they are told there is no service, and afterwards they run in the
// new one, whose exported subscription the bridge made again.
void tst_Bus::serviceDestroyedAndRecreatedUnderCalls()
{
    QVERIFY(startHost("1", "7"));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> noService{0};
    QStringList others;
    ThreadClient thread(m_bus->address());
    thread.start([&](QDBusConnection &connection) {
        while (!stop) {
            const QDBusMessage reply = connection.call(methodCall("Send", {"Probe", 1, 2, 3}),
                                                       QDBus::Block, kBoundMs);
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments() == QVariantList{42})
                ++answered;
            else if (reply.errorName() == error("NoService"))
                ++noService;
            else
                others.append(reply.errorName() + QLatin1Char(' ') + reply.errorMessage());
        }
    });
    for (int round = 0; round < 5; ++round) {
        const int answeredBefore = answered;
        QVERIFY(QTest::qWaitFor([&] { return answered > answeredBefore; }, kBoundMs));
        const int noServiceBefore = noService;
        m_host->destroyService();
        QVERIFY(QTest::qWaitFor([&] { return noService > noServiceBefore; }, kBoundMs));
        QVERIFY(m_host->service());
    }
    stop = true;
    QVERIFY(thread.finish());
    QCOMPARE(others, QStringList());
    const QList<NotifySubscription> subscriptions =
        qobject_cast<INotifyInspector *>(m_host->serviceObject())->Subscriptions();
    QCOMPARE(subscriptions.size(), 1);
    QCOMPARE(subscriptions.first().pluginName, QStringLiteral("NotifyBusBridge"));
    QCOMPARE(subscriptions.first().eventId, 7);
}

QTEST_GUILESS_MAIN(tst_Bus)
#include "tst_bus.moc"
