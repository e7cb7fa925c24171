#ifndef UNLOADABLESERVICE_H
#define UNLOADABLESERVICE_H

class IBasePlugin;
class QObject;
class QPluginLoader;

// For the hosts that really unload the plugin: loads the service with the
// unload hint cleared and gives its root object, with the service's object
// in *service, or null after one line on stderr that begins with program.
namespace UnloadableService {

IBasePlugin *load(QPluginLoader *loader, const char *program, QObject **service);

} // namespace UnloadableService

#endif // UNLOADABLESERVICE_H
