// A host that ends without sending the service its destroy event, as a host
// that is closed or fails does: it loads the service plugin, queues records
// and returns from main with the service alive. The suite runs it as a child
// process and bounds how long it takes to end.
//
//   exit-host <service plugin> [--trace] [--deliver] [--recreate [--poster]] [--queue] [--sliced [--stop]]
//
// --trace    leaves the service's trace on (it goes to standard error)
// --deliver  runs one round of queued deliveries first, so that the worker
//            has woken and emitted before the end
// --recreate then queues a round, destroys the application object with it
//            undelivered and makes a new one, keeping the service pointer and
//            the subscription, and waits for that round and a new one
// --poster   with --recreate: a poster made at the start posts once while
//            no application object exists and once after the new one's
//            round, and what it answered is printed
// --queue    leaves posted, pushed and broadcast records queued at the end
// --sliced   posts a burst to a slow receiver, destroys the application
//            object once the run's first slice has ended (its continuation
//            still to come), makes a new one and posts another burst: both
//            bursts must arrive whole, each record once and in order
// --stop     with --sliced: StopThread just before the application object
//            goes; the first burst must still arrive whole, the second is
//            refused

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

#include "IBasePlugin.h"
#include "INotifyPosterFactory.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TestReceiver.h"

namespace {

const int kRecords = 100;

QObject *loadService(QPluginLoader &loader)
{
    auto *plugin = qobject_cast<IBasePlugin *>(loader.instance());
    void *object = nullptr;
    if (!plugin || !plugin->QueryInterface(NOTIFY_SERVICE_ID, &object))
        return nullptr;
    return static_cast<QObject *>(object);
}

void queueRecords(INotifyService *service, const QString &receiver)
{
    for (int i = 0; i < kRecords; ++i) {
        service->PostNotify(receiver, 1, i, 0);
        service->PushNotify(1, i, 0);
        service->BroadcastNotify(1, i, 0);
    }
}

// Post, push and broadcast each reach the receiver once per record.
bool waitForDeliveries(const TestReceiver &receiver, int count)
{
    QTimer timeout;
    timeout.start(30000);
    while (receiver.deliveries.size() < count && timeout.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (receiver.deliveries.size() == count)
        return true;
    std::fprintf(stderr, "exit-host: %d deliveries of %d\n", int(receiver.deliveries.size()), count);
    return false;
}

// Slow enough that the records outlast a slice's budget (some 25 of them
// fit): the run stops after its first slice and awaits the loop's turn.
const auto kSlowDelivery = std::chrono::microseconds(200);

bool slicedAcrossApplications(std::unique_ptr<QCoreApplication> &app, int &argc, char **argv,
                              INotifyService *service, const QString &name, TestReceiver &receiver,
                              bool stop)
{
    const int before = int(receiver.deliveries.size());
    receiver.onNotify = [](int, int, int) {
        const auto until = std::chrono::steady_clock::now() + kSlowDelivery;
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    for (int i = 0; i < kRecords; ++i)
        service->PostNotify(name, 2, i, 0);
    QTimer timeout;
    timeout.start(30000);
    // One turn of the loop at a time: the first slice is one slot call.
    while (int(receiver.deliveries.size()) == before && timeout.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int firstSlice = int(receiver.deliveries.size()) - before;
    if (stop)
        service->StopThread();
    app.reset();
    app = std::make_unique<QCoreApplication>(argc, argv);
    for (int i = 0; i < kRecords; ++i)
        service->PostNotify(name, 2, kRecords + i, 0);
    const bool all = waitForDeliveries(receiver, before + (stop ? 1 : 2) * kRecords);
    receiver.onNotify = nullptr;
    const bool sliced = firstSlice > 0 && firstSlice < kRecords;
    if (!sliced)
        std::fprintf(stderr, "exit-host: the first slice took %d records\n", firstSlice);
    for (int i = 0; i < int(receiver.deliveries.size()) - before; ++i) {
        if (receiver.deliveries.at(before + i).param1 != i) {
            std::fprintf(stderr, "exit-host: delivery %d is record %d\n", i,
                         receiver.deliveries.at(before + i).param1);
            return false;
        }
    }
    return all && sliced;
}

} // namespace

int main(int argc, char *argv[])
{
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: exit-host <service plugin> [--trace] [--deliver] [--recreate [--poster]] [--queue] [--sliced [--stop]]\n");
        return 2;
    }
    if (!arguments.contains(QLatin1String("--trace")))
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));

    const QString name = QStringLiteral("Receiver");
    TestReceiver receiver;
    Startup::GetPluginContainer()->AddPlugin(name, &receiver);
    QPluginLoader loader(arguments.at(1));
    QObject *serviceObject = loadService(loader);
    auto *service = qobject_cast<INotifyService *>(serviceObject);
    if (!service) {
        std::fprintf(stderr, "exit-host: no service: %s\n", qPrintable(loader.errorString()));
        return 1;
    }
    service->Subscribe(name, 1);

    if (arguments.contains(QLatin1String("--deliver"))) {
        queueRecords(service, name);
        if (!waitForDeliveries(receiver, 3 * kRecords))
            return 1;
    }
    if (arguments.contains(QLatin1String("--recreate"))) {
        QSharedPointer<INotifyPoster> poster;
        if (arguments.contains(QLatin1String("--poster"))) {
            auto *factory = qobject_cast<INotifyPosterFactory *>(serviceObject);
            poster = factory ? factory->CreatePoster() : nullptr;
            if (!poster)
                return 1;
        }
        const int before = int(receiver.deliveries.size());
        queueRecords(service, name);
        app.reset();
        const bool between = poster && poster->PostNotify(name, 1, -1, 0);
        app = std::make_unique<QCoreApplication>(argc, argv);
        queueRecords(service, name);
        const bool after = poster && poster->PostNotify(name, 1, -2, 0);
        if (!waitForDeliveries(receiver, before + 6 * kRecords + (between ? 1 : 0) + (after ? 1 : 0)))
            return 1;
        if (poster) {
            std::printf("poster without an application object: %s, after: %s\n", between ? "true" : "false",
                        after ? "true" : "false");
        }
    }
    if (arguments.contains(QLatin1String("--sliced"))) {
        if (!slicedAcrossApplications(app, argc, argv, service, name, receiver,
                                      arguments.contains(QLatin1String("--stop"))))
            return 1;
    }
    if (arguments.contains(QLatin1String("--queue")))
        queueRecords(service, name);

    std::printf("ending with %d deliveries\n", int(receiver.deliveries.size()));
    std::fflush(stdout);
    Startup::GetPluginContainer()->RemovePlugin(name);
    return 0;
}
