// A host that unloads the service plugin from inside one of the service's
// callbacks: it sends the destroy event and calls QPluginLoader::unload()
// (unload hint cleared) inside OnNotify or a traffic observer, and the
// service's code then returns through the call. The suite runs it as a child
// process: a crash is the fault. It prints whether the module is still
// mapped afterwards.
//
//   unload-host <service plugin> <where>
//
// where: send, post, broadcast, push (inside OnNotify of that delivery),
// observer (inside a traffic observer told of a direct send), teardown (the
// destroy event at top level, the unload inside an observer told of it),
// after (destroy and unload once the callback has returned).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPluginLoader>

#include <cstdio>

#include "IBasePlugin.h"
#include "INotifyInspector.h"
#include "INotifyService.h"
#include "LoadedModule.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "UnloadableService.h"
#include "TrafficHook.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: unload-host <service plugin> <where>\n");
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    const QString pluginFile = arguments.at(1);
    const QString where = arguments.at(2);

    const QString name = QStringLiteral("Receiver");
    TestReceiver receiver;
    Startup::GetPluginContainer()->AddPlugin(name, &receiver);
    QPluginLoader loader(pluginFile);
    QObject *object = nullptr;
    IBasePlugin *plugin = UnloadableService::load(&loader, "unload-host", &object);
    if (!plugin)
        return 1;
    auto *service = qobject_cast<INotifyService *>(object);
    auto *inspector = qobject_cast<INotifyInspector *>(object);

    bool unloaded = false;
    const auto destroyAndUnload = [&] {
        if (unloaded)
            return;
        unloaded = true;
        plugin->OnDestroy();
        loader.unload();
    };
    TrafficHook observer;
    if (where == QLatin1String("observer")) {
        observer.hook = [&](const NotifyTrafficEvent &event) {
            if (event.kind == NotifyTrafficEvent::Send)
                destroyAndUnload();
        };
    } else if (where == QLatin1String("teardown")) {
        observer.hook = [&](const NotifyTrafficEvent &event) {
            if (event.kind != NotifyTrafficEvent::Destroy)
                return;
            unloaded = true;
            loader.unload();
        };
    } else if (where != QLatin1String("after")) {
        receiver.onNotify = [&](int, int, int) { destroyAndUnload(); };
    }
    inspector->AddTrafficObserver(&observer);

    if (where == QLatin1String("post")) {
        service->PostNotify(name, 1, 0, 0);
    } else if (where == QLatin1String("broadcast")) {
        service->BroadcastNotify(1, 0, 0);
    } else if (where == QLatin1String("push")) {
        service->Subscribe(name, 1);
        service->PushNotify(1, 0, 0);
    } else {
        service->SendNotify(name, 1, 0, 0);
    }
    QElapsedTimer waited;
    waited.start();
    while (receiver.deliveries.isEmpty() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (where == QLatin1String("after") || where == QLatin1String("teardown")) {
        if (where == QLatin1String("teardown"))
            plugin->OnDestroy();
        destroyAndUnload();
    }
    if (!unloaded) {
        std::fprintf(stderr, "unload-host: never unloaded\n");
        return 1;
    }
    // Whatever the service still had queued must find nothing unmapped.
    QCoreApplication::processEvents();

    std::printf("%s\n", LoadedModule::isMapped(pluginFile) ? "mapped" : "unmapped");
    std::fflush(stdout);
    Startup::GetPluginContainer()->RemovePlugin(name);
    return 0;
}
