#ifndef STARTUP_H
#define STARTUP_H

#include "CoreGlobal.h"

class PluginContainer;

class CORE_EXPORT Startup
{
public:
    // The process's plugin container: a default one, created on first use,
    // unless SetPluginContainer installed another one (or null).
    static PluginContainer *GetPluginContainer();
    // Does not take ownership.
    static void SetPluginContainer(PluginContainer *container);
    // Back to the default container.
    static void ResetPluginContainer();
};

#endif // STARTUP_H
