#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPluginLoader>

#include <cstdio>
#include <memory>
#include <vector>

#include <IBasePlugin.h>
#include <INotify.h>
#include <INotifyService.h>
#include <PluginContainer.h>
#include <Startup.h>

// The host's own receiver, registered beside the loaded plugins.
class Receiver : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    int OnNotify(int eventId, int param1, int param2) override
    {
        std::printf("got %d (%d, %d)\n", eventId, param1, param2);
        ++received;
        return eventId + param1 + param2;
    }

    int received = 0;
};

// Loads and registers every installed plugin, the service's own among them,
// then sends and posts to its receiver through the service, and tears down
// in the host's order: the other plugins' destroy events first.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    PluginContainer *container = Startup::GetPluginContainer();
    Receiver receiver;
    container->AddPlugin(QStringLiteral("Consumer"), &receiver);

    std::vector<std::unique_ptr<QPluginLoader>> loaders;
    std::vector<IBasePlugin *> plugins;
    const QDir dir(QStringLiteral(NOTIFY_PLUGINS_DIR));
    for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
        std::unique_ptr<QPluginLoader> loader(new QPluginLoader(dir.absoluteFilePath(file)));
        auto *plugin = qobject_cast<IBasePlugin *>(loader->instance());
        if (!plugin || !container->AddPlugin(plugin->GetPluginName(), loader->instance())) {
            std::fprintf(stderr, "skipped %s: %s\n", qPrintable(file), qPrintable(loader->errorString()));
            return 1;
        }
        plugins.push_back(plugin);
        loaders.push_back(std::move(loader));
    }

    IBasePlugin *servicePlugin = nullptr;
    INotifyService *service = nullptr;
    for (IBasePlugin *plugin : plugins) {
        void *object = nullptr;
        if (plugin->QueryInterface(NOTIFY_SERVICE_ID, &object)) {
            servicePlugin = plugin;
            service = qobject_cast<INotifyService *>(static_cast<QObject *>(object));
            break;
        }
    }
    if (!service) {
        std::fprintf(stderr, "no service in %s\n", NOTIFY_PLUGINS_DIR);
        return 1;
    }
    for (IBasePlugin *plugin : plugins)
        plugin->Init();

    std::printf("send -> %d\n", service->SendNotify(QStringLiteral("Consumer"), 1, 2, 3));
    std::printf("post -> %s\n", service->PostNotify(QStringLiteral("Consumer"), 4, 5, 6) ? "true" : "false");
    QElapsedTimer timer;
    timer.start();
    while (receiver.received < 2 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    for (IBasePlugin *plugin : plugins) {
        if (plugin != servicePlugin)
            plugin->OnDestroy();
    }
    servicePlugin->OnDestroy();
    for (auto &loader : loaders)
        loader->unload();
    return receiver.received == 2 ? 0 : 1;
}

#include "consumer.moc"
