#include "UnloadableService.h"

#include <QPluginLoader>

#include <cstdio>

#include "IBasePlugin.h"
#include "INotifyService.h"

namespace UnloadableService {

IBasePlugin *load(QPluginLoader *loader, const char *program, QObject **service)
{
    loader->setLoadHints(QLibrary::LoadHints());
    auto *plugin = qobject_cast<IBasePlugin *>(loader->instance());
    void *object = nullptr;
    if (!plugin || !plugin->QueryInterface(NOTIFY_SERVICE_ID, &object)) {
        std::fprintf(stderr, "%s: no service: %s\n", program, qPrintable(loader->errorString()));
        return nullptr;
    }
    *service = static_cast<QObject *>(object);
    return plugin;
}

} // namespace UnloadableService
