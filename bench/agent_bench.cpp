// What an attached agent costs the host's event loop: the host's thread
// makes 100,000 traffic events a second while a 1 ms timer measures how late
// the loop gets to it, with nobody attached and with a client that has
// stopped reading (whose lines the agent must drop, not wait for).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "AgentEndpoint.h"
#include "INotifyService.h"
#include "PluginHost.h"

namespace {

constexpr int kEventsPerMs = 100;
constexpr int kRunMs = 500;

NotifyHost::PluginHost *s_host = nullptr;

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
    qint64 events = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTickNs = clock.nsecsElapsed();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worstUs = std::max(worstUs, (now - lastTickNs - 1000000) / 1000);
            lastTickNs = now;
        });
        // Keeps to the rate whatever the loop's pace.
        QTimer load;
        load.setInterval(0);
        QObject::connect(&load, &QTimer::timeout, [&] {
            const qint64 due = clock.elapsed() * kEventsPerMs;
            for (; events < due; ++events)
                service->SendNotify(QStringLiteral("Nobody"), int(events), 0, 0);
        });
        QEventLoop loop;
        QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
        tick.start();
        load.start();
        loop.exec();
        events = 0;
    }
    state.counters["worst_lateness_us"] = double(worstUs);
}

} // namespace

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
