// What the bus bridge costs against plain QtDBus between the same two
// processes on a private session bus: a burst of 10,000 exported pushes
// reaching a second host against 10,000 plain signals of the same arguments,
// a Send round trip against a plain method of the same signature, and the
// latency of one record from one host's PushNotify to the other host's
// receiver (its queued hops included).
//
// The program is both ends: run without arguments it starts the bus and
// itself again as the second process ("--peer N"), which loads the bridge
// importing this process's pushes, has a plain object, and prints a line
// whenever a burst of N has arrived either way.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "INotify.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "PluginHost.h"

namespace {

constexpr int kBurst = 10000;
constexpr int kBurstEvent = 8;
constexpr int kLatencyEvent = 9;
constexpr int kBoundMs = 60000;
const char kPath[] = "/com/telvor/skyvanterlink/NotifyService";
const char kInterface[] = "com.telvor.skyvanterlink.NotifyService1";
const char kPlainPath[] = "/plain";
const char kPlainInterface[] = "com.example.Plain";

QString processName(qint64 pid)
{
    return QStringLiteral("com.telvor.skyvanterlink.NotifyService.p%1").arg(pid);
}

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The second host's receiver: counts bursts, and tells each latency record.
class PeerReceiver : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    int OnNotify(int eventId, int, int) override
    {
        if (eventId == kLatencyEvent)
            say("record");
        else if (++m_count % kBurst == 0)
            say("host");
        return 0;
    }

private:
    int m_count = 0;
};

// The plain ends: a signal counter and a method of Send's signature.
class PlainPeer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.example.Plain")

public slots:
    int Send(const QString &, int, int, int) { return 0; }
    void onPushed(int, int, int, const QString &)
    {
        if (++m_count % kBurst == 0)
            say("plain");
    }

private:
    int m_count = 0;
};

int runPeer(const QString &origin)
{
    qputenv("NOTIFY_BUS_IMPORT", (origin + QStringLiteral(":8,9")).toUtf8());
    qputenv("NOTIFY_BUS_CONTROL", "1");
    qunsetenv("NOTIFY_BUS_EXPORT");
    NotifyHost::PluginHost host([](const QString &problem) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    });
    if (!host.load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(BRIDGE_DIR)}))
        return 1;
    PeerReceiver receiver;
    host.container()->AddPlugin(QStringLiteral("Peer"), &receiver);
    host.service()->Subscribe(QStringLiteral("Peer"), kBurstEvent);
    host.service()->Subscribe(QStringLiteral("Peer"), kLatencyEvent);
    PlainPeer plain;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QLatin1String(kPlainPath), &plain, QDBusConnection::ExportAllSlots);
    bus.connect(QString(), QLatin1String(kPlainPath), QLatin1String(kPlainInterface),
                QStringLiteral("Pushed"), &plain, SLOT(onPushed(int,int,int,QString)));
    // Answers once its names and matches are in place.
    const int status = QCoreApplication::exec();
    host.container()->RemovePlugin(QStringLiteral("Peer"));
    return status;
}

NotifyHost::PluginHost *s_host = nullptr;
QProcess *s_peer = nullptr;
QString s_peerName;
QString s_peerPlain;

// Runs the event loop until the peer has printed line.
bool awaitLine(const QByteArray &line)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kBoundMs) {
        while (s_peer->canReadLine()) {
            if (s_peer->readLine().trimmed() == line)
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return false;
}

void BridgePushBurst(benchmark::State &state)
{
    INotifyService *service = s_host->service();
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            service->PushNotify(kBurstEvent, i, 0);
        if (!awaitLine("host")) {
            state.SkipWithError("the burst did not arrive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void PlainSignalBurst(benchmark::State &state)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString origin = processName(QCoreApplication::applicationPid());
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPlainPath),
                                                             QLatin1String(kPlainInterface),
                                                             QStringLiteral("Pushed"));
            signal << kBurstEvent << i << 0 << origin;
            bus.send(signal);
        }
        if (!awaitLine("plain")) {
            state.SkipWithError("the burst did not arrive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void roundTrips(benchmark::State &state, const QString &service, const char *path,
                const char *interface)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(path),
                                                       QLatin1String(interface), QStringLiteral("Send"));
    // The bridge itself receives it, and ignores an event it does not export.
    call << QStringLiteral("NotifyBusBridge") << 1 << 2 << 3;
    for (auto _ : state) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, kBoundMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError(qPrintable(reply.errorMessage()));
            return;
        }
    }
}

void BridgeSendRoundTrip(benchmark::State &state)
{
    roundTrips(state, s_peerName, kPath, kInterface);
}

void PlainMethodRoundTrip(benchmark::State &state)
{
    roundTrips(state, s_peerPlain, kPlainPath, kPlainInterface);
}

void BridgeRecordLatency(benchmark::State &state)
{
    INotifyService *service = s_host->service();
    for (auto _ : state) {
        service->PushNotify(kLatencyEvent, 0, 0);
        if (!awaitLine("record")) {
            state.SkipWithError("the record did not arrive");
            return;
        }
    }
}

bool startPeer(const QString &program)
{
    s_peer->start(program, {QStringLiteral("--peer"),
                            processName(QCoreApplication::applicationPid())});
    if (!s_peer->waitForStarted(kBoundMs))
        return false;
    s_peerName = processName(s_peer->processId());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer waited;
    waited.start();
    while (!bus->isServiceRegistered(s_peerName).value() && waited.elapsed() < kBoundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The plain object is on the peer's default connection, whose unique
    // name is the other one the peer's process holds.
    const QStringList names = bus->registeredServiceNames().value();
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1Char(':')))
            continue;
        if (bus->servicePid(name).value() == uint(s_peer->processId())
            && bus->serviceOwner(s_peerName).value() != name)
            s_peerPlain = name;
    }
    return !s_peerPlain.isEmpty();
}

} // namespace

BENCHMARK(BridgePushBurst)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PlainSignalBurst)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BridgeSendRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainMethodRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeRecordLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("notify.*.debug=false"));
    if (argc == 3 && qstrcmp(argv[1], "--peer") == 0)
        return runPeer(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:path=") + dir.filePath(QStringLiteral("bus"))});
    if (!daemon.waitForStarted(kBoundMs) || !daemon.waitForReadyRead(kBoundMs)) {
        std::fprintf(stderr, "bus-bench: cannot start dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());
    qputenv("NOTIFY_BUS_EXPORT", "8,9");
    NotifyHost::PluginHost host([](const QString &problem) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    });
    if (!host.load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(BRIDGE_DIR)}))
        return 1;
    s_host = &host;
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    s_peer = &peer;
    if (!startPeer(QCoreApplication::applicationFilePath())) {
        std::fprintf(stderr, "bus-bench: the peer did not come up\n");
        return 1;
    }
    // Its import of our signals is in place once it has answered a call.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(s_peerName, QLatin1String(kPath), QLatin1String(kInterface),
                                       QStringLiteral("Plugins")), QDBus::Block, kBoundMs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    peer.kill();
    peer.waitForFinished(kBoundMs);
    daemon.kill();
    daemon.waitForFinished(kBoundMs);
    return 0;
}

#include "bus_bench.moc"
