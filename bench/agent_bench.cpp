// What an attached agent costs the host's event loop: the host's thread
// makes 100,000 traffic events a second while a 1 ms timer measures how late
// the loop gets to it, with nobody attached and with a client that has
// stopped reading (whose lines the agent must drop, not wait for); the same
// lateness while a client floods snapshot requests of a host with many
// subscriptions; how long the agent's stop takes with a client that never
// reads. And the tool's end: how late a tool's loop gets to a 1 ms timer (as
// to a key) while an agent floods its connection.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "AgentConnection.h"
#include "BenchSupport.h"
#include "AgentEndpoint.h"
#include "IBasePlugin.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "PluginHost.h"

namespace {

constexpr int kEventsPerMs = 100;
constexpr int kRunMs = 500;

NotifyHost::PluginHost *s_host = nullptr;

// The worst lateness of a 1 ms timer in the host's loop over kRunMs; each
// turn of the loop, when given, runs at every turn of it.
qint64 worstLatenessUs(const std::function<void(const QElapsedTimer &clock)> &eachTurn = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastTickNs = clock.nsecsElapsed();
    qint64 worstUs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worstUs = std::max(worstUs, (now - lastTickNs - 1000000) / 1000);
        lastTickNs = now;
    });
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] { eachTurn(clock); });
    QEventLoop loop;
    QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
    tick.start();
    if (eachTurn)
        turn.start();
    loop.exec();
    return worstUs;
}

void HostLoopLateness(benchmark::State &state)
{
    const bool client = state.range(0) != 0;
    std::unique_ptr<QLocalSocket> socket;
    if (client) {
        socket.reset(new QLocalSocket);
        // Reads the hello, then nothing: Qt stops reading once this is full.
        socket->setReadBufferSize(1);
        socket->connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        if (!socket->waitForConnected(5000)) {
            state.SkipWithError("cannot attach");
            return;
        }
    }
    INotifyService *service = s_host->service();
    qint64 worstUs = 0;
    for (auto _ : state) {
        qint64 events = 0;
        // Keeps to the rate whatever the loop's pace.
        worstUs = std::max(worstUs, worstLatenessUs([&](const QElapsedTimer &clock) {
            const qint64 due = clock.elapsed() * kEventsPerMs;
            for (; events < due; ++events)
                service->SendNotify(QStringLiteral("Nobody"), int(events), 0, 0);
        }));
    }
    state.counters["worst_lateness_us"] = double(worstUs);
}

// An agent of its own thread that, once a tool connects, writes its hello
// and then kLines traffic lines as fast as the socket takes them.
constexpr int kFloodLines = 200000;
constexpr qint64 kFakeAgentPid = 2147483000;

void floodOne(std::atomic<bool> *listening)
{
    QLocalServer server;
    QString error;
    const QString name = AgentEndpoint::serverName(kFakeAgentPid);
    QLocalServer::removeServer(name);
    if (!AgentEndpoint::prepareFolder(&error) || !server.listen(name)) {
        listening->store(true);
        return;
    }
    listening->store(true);
    if (!server.waitForNewConnection(10000))
        return;
    std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
    const QByteArray hello = "{\"type\":\"hello\",\"protocol\":"
        + QByteArray::number(AgentEndpoint::ProtocolVersion) + ",\"pid\":1}\n";
    const QByteArray line = R"({"type":"traffic","kind":"send","outcome":"done","plugin":"Nobody",)"
                            R"("event":1,"p1":0,"p2":0,"result":-1,"queued_us":null,"reason":)"
                            R"("unknown plugin","id":1,"cause":0,"time":1})" "\n";
    socket->write(hello);
    for (int i = 0; i < kFloodLines; ++i) {
        socket->write(line);
        if (socket->bytesToWrite() > 1024 * 1024)
            socket->waitForBytesWritten(10000);
    }
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(10000)) {
    }
    socket->waitForDisconnected(30000);
}

void ToolLoopLateness(benchmark::State &state)
{
    qint64 worstUs = 0;
    for (auto _ : state) {
        std::atomic<bool> listening{false};
        std::unique_ptr<QThread> agent(QThread::create([&listening] { floodOne(&listening); }));
        agent->start();
        while (!listening.load())
            QThread::yieldCurrentThread();
        AgentConnection connection;
        int received = 0;
        QEventLoop loop;
        QObject::connect(&connection, &AgentConnection::received, [&] {
            if (++received == kFloodLines)
                loop.quit();
        });
        QObject::connect(&connection, &AgentConnection::closed, &loop, &QEventLoop::quit);
        BenchSupport::LoopGapMeter meter;
        meter.start();
        connection.open(kFakeAgentPid);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        // A gap of one interval is no lateness.
        worstUs = std::max(worstUs, qint64((meter.stop() - 1) * 1000));
        connection.close();
        agent->wait();
        if (received != kFloodLines) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 of the flood's lines arrived").arg(received)));
            return;
        }
    }
    state.counters["worst_lateness_us"] = double(worstUs);
    state.counters["lines"] = double(kFloodLines);
}

// A client in a thread of its own asks for snapshots as fast as it can
// write, and reads all it is sent, while the host has range(0) subscriptions.
void HostLoopLatenessUnderSnapshots(benchmark::State &state)
{
    const int subscriptions = int(state.range(0));
    INotifyService *service = s_host->service();
    for (int i = 0; i < subscriptions; ++i)
        service->Subscribe(QStringLiteral("Logger"), 100000 + i);
    std::atomic<bool> stop{false};
    std::atomic<qint64> answers{0};
    std::unique_ptr<QThread> flooder(QThread::create([&] {
        QLocalSocket socket;
        socket.connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
        if (!socket.waitForConnected(5000))
            return;
        const QByteArray requests = QByteArray("{\"type\":\"snapshot\"}\n").repeated(256);
        while (!stop.load()) {
            socket.write(requests);
            socket.waitForBytesWritten(1);
            while (socket.waitForReadyRead(0) || socket.bytesAvailable() > 0) {
                const QByteArray read = socket.readAll();
                answers += read.count("\"type\":\"snapshot\"");
                if (read.isEmpty())
                    break;
            }
        }
    }));
    flooder->start();
    // The first snapshot copies the subscriptions; the later ones, while
    // they stay as they are, do not.
    const qint64 firstUs = worstLatenessUs();
    qint64 worstUs = 0;
    for (auto _ : state)
        worstUs = std::max(worstUs, worstLatenessUs());
    stop = true;
    flooder->wait();
    for (int i = 0; i < subscriptions; ++i)
        service->UnSubscribe(QStringLiteral("Logger"), 100000 + i);
    state.counters["first_lateness_us"] = double(firstUs);
    state.counters["worst_lateness_us"] = double(worstUs);
    state.counters["snapshots"] = double(answers.load());
}

IBasePlugin *agent()
{
    return qobject_cast<IBasePlugin *>(
        s_host->container()->GetPluginObject(QStringLiteral("NotifyAgent"), 0));
}

// The agent's stop (as the host's exit or the agent's unload makes it) with
// range(0) clients that read their hello and then nothing, each with 40,000
// lines waiting for it.
void AgentStop(benchmark::State &state)
{
    const int clients = int(state.range(0));
    INotifyService *service = s_host->service();
    for (auto _ : state) {
        std::vector<std::unique_ptr<QLocalSocket>> sockets;
        for (int i = 0; i < clients; ++i) {
            sockets.emplace_back(new QLocalSocket);
            sockets.back()->setReadBufferSize(1);
            sockets.back()->connectToServer(AgentEndpoint::serverName(QCoreApplication::applicationPid()));
            // Its hello read: the agent has taken it in.
            if (!sockets.back()->waitForConnected(5000) || !sockets.back()->waitForReadyRead(5000)) {
                state.SkipWithError("cannot attach");
                return;
            }
        }
        for (int i = 0; i < 40000; ++i)
            service->SendNotify(QStringLiteral("Nobody"), i, 0, 0);
        QElapsedTimer stop;
        stop.start();
        agent()->OnDestroy();
        state.SetIterationTime(double(stop.nsecsElapsed()) / 1e9);
        sockets.clear();
        agent()->Init();
    }
}

} // namespace

BENCHMARK(ToolLoopLateness)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(HostLoopLatenessUnderSnapshots)->ArgName("subscriptions")->Arg(0)->Arg(200000)->Iterations(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AgentStop)->ArgName("never_reading")->Arg(0)->Arg(1)->Arg(16)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HostLoopLateness)->ArgName("client")->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("notify.*.debug=false"));
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    NotifyHost::PluginHost host([](const QString &problem) {
        fprintf(stderr, "%s\n", qPrintable(problem));
    });
    if (!host.load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(AGENT_DIR)}))
        return 1;
    s_host = &host;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
