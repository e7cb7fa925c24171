#ifndef MODULEREFERENCE_H
#define MODULEREFERENCE_H

#include <QtGlobal>

// One reference of the library's own to the module that holds this code, so
// that a host unloading the plugin while a service still runs (its worker
// thread, slot calls queued for it) does not unmap the code under them. A
// reference taken through the loader rather than the linker's no-delete flag:
// after the destroy event the library must still be unloadable. And the
// platform's loader rather than QLibrary: a QLibrary reference would share
// the host's QPluginLoader count and make the host's unload() fail.
class ModuleReference
{
public:
    // Takes the reference unless it is held already.
    static void hold();
    // Gives it back, if held. Must not be the module's last reference while
    // code of the module is still to run: the caller returns into it.
    static void drop();

private:
    ModuleReference() = delete;
};

#endif // MODULEREFERENCE_H
