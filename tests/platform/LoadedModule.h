#ifndef LOADEDMODULE_H
#define LOADEDMODULE_H

#include <QString>

// Whether the system's loader still has a library file mapped into this
// process, however it was loaded: what QPluginLoader::unload() really did.
namespace LoadedModule {

bool isMapped(const QString &file);

} // namespace LoadedModule

#endif // LOADEDMODULE_H
