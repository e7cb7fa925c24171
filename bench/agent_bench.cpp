// What an attached agent costs the host's event loop: the host's thread
// makes 100,000 traffic events a second while a 1 ms timer measures how late
// the loop gets to it, with nobody attached and with a client that has
// stopped reading (whose lines the agent must drop, not wait for); the same
// lateness while a client floods snapshot requests of a host with many
// subscriptions; and how long the agent's stop takes with a client that
// never reads.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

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
