#ifndef MODULEREFERENCE_H
#define MODULEREFERENCE_H

#include <QAtomicInt>
#include <QString>
#include <QtGlobal>

// The library's own reference to the module that holds this code, so that a
// host unloading the plugin while something of the library's still runs (the
// service's worker thread and queued slot calls; any later holder) does not
// unmap the code under it. Taken through the platform's loader rather than
// the linker's no-delete flag, so that the library stays unloadable once its
// holders are gone; and not through QLibrary, whose count the host's
// QPluginLoader shares, so that the host's unload() would fail.
//
// The rule every holder follows: the reference is given back only when
// nothing of the module can be returned into afterwards, that is, no call
// out of the library is under way (CallOut) and the host still holds the
// library (it has a root object). Otherwise the host's unload() could unmap
// the code that the stack returns into, so the module is pinned for the rest
// of the process instead, with one warning.
class ModuleReference
{
public:
    // One holder more; the first takes the reference. Any thread.
    static void acquire();
    // One holder fewer; the last gives the reference back, or pins the
    // module (see above). Any thread.
    static void release();

    // The root object, which the host's plugin loader deletes just before it
    // gives its own reference back.
    static void rootObjectCreated();
    static void rootObjectDestroyed();

    // This module's file as the loader knows it; the program's own when the
    // service is linked into it.
    static QString fileName();

    // Marks a call out of the library (into a receiver, an observer, the
    // host's handlers of a teardown) for as long as it lives: whatever the
    // host does in there, the library's code is still on the stack below.
    // Only in the service's thread, which alone writes the depth: a plain
    // load and store, not a locked add, on the path of every delivery.
    class CallOut
    {
    public:
        CallOut() { enter(); }
        ~CallOut() { leave(); }

    private:
        Q_DISABLE_COPY(CallOut)
    };
    static void enter() { s_callOutDepth.storeRelaxed(s_callOutDepth.loadRelaxed() + 1); }
    static void leave() { s_callOutDepth.storeRelaxed(s_callOutDepth.loadRelaxed() - 1); }

private:
    ModuleReference() = delete;

    static bool mayUnmap();
    static void pin();

    static QAtomicInt s_callOutDepth;
};

#endif // MODULEREFERENCE_H
