// A host that holds a poster while it sends the destroy event and unloads the
// service plugin (unload hint cleared), then calls the poster from a thread
// of its own and lets it go. The suite runs it as a child process: a crash is
// the fault, and a module once pinned stays for the process. It prints one
// line per step: whether the module is mapped, and what the call answered.
//
//   poster-host <service plugin> <post|broadcast|push> <held|released>
//
// released: the poster goes before the destroy event, as the plugin guide
// asks of a host that wants the module unmapped.

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPluginLoader>

#include <cstdio>
#include <thread>

#include "IBasePlugin.h"
#include "INotifyPosterFactory.h"
#include "LoadedModule.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "UnloadableService.h"

namespace {

void say(const char *step, bool value, const char *yes, const char *no)
{
    std::printf("%s: %s\n", step, value ? yes : no);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: poster-host <service plugin> <post|broadcast|push> <held|released>\n");
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    const QString pluginFile = arguments.at(1);
    const QString operation = arguments.at(2);
    const bool held = arguments.at(3) == QLatin1String("held");

    const QString name = QStringLiteral("Receiver");
    TestReceiver receiver;
    Startup::GetPluginContainer()->AddPlugin(name, &receiver);
    QPluginLoader loader(pluginFile);
    QObject *object = nullptr;
    IBasePlugin *plugin = UnloadableService::load(&loader, "poster-host", &object);
    if (!plugin)
        return 1;
    auto *factory = qobject_cast<INotifyPosterFactory *>(object);
    QSharedPointer<INotifyPoster> poster = factory ? factory->CreatePoster() : nullptr;
    if (!poster) {
        std::fprintf(stderr, "poster-host: no poster\n");
        return 1;
    }
    if (!held)
        poster.reset();
    plugin->OnDestroy();
    if (!loader.unload()) {
        std::fprintf(stderr, "poster-host: %s\n", qPrintable(loader.errorString()));
        return 1;
    }
    say("unloaded", LoadedModule::isMapped(pluginFile), "mapped", "unmapped");
    if (!held)
        return 0;

    bool accepted = true;
    std::thread([&] {
        if (operation == QLatin1String("post"))
            accepted = poster->PostNotify(name, 1, 0, 0);
        else if (operation == QLatin1String("broadcast"))
            accepted = poster->BroadcastNotify(1, 0, 0);
        else
            accepted = poster->PushNotify(1, 0, 0);
    }).join();
    say("call", accepted, "true", "false");
    poster.reset();
    say("released", LoadedModule::isMapped(pluginFile), "mapped", "unmapped");
    QCoreApplication::processEvents();
    Startup::GetPluginContainer()->RemovePlugin(name);
    return receiver.deliveries.isEmpty() ? 0 : 1;
}
