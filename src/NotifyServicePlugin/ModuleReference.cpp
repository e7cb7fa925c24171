#include "ModuleReference.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#if defined(Q_OS_WIN)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include "TraceLog.h"

QAtomicInt ModuleReference::s_callOutDepth;

namespace {

// Any address inside this module names it to the loader.
const char s_anchor = 0;

#if defined(Q_OS_WIN)
using Handle = HMODULE;
#else
using Handle = void *;
#endif

// Guards everything below: holders may come and go in any thread.
QBasicMutex s_lock;
Handle s_module = nullptr;
int s_holders = 0;
int s_rootObjects = 0;
bool s_pinned = false;

// Null in a program that links the service statically: the program is never
// unloaded, and nothing is needed.
Handle openSelf()
{
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&s_anchor), &module))
        return nullptr;
    if (module == GetModuleHandleW(nullptr)) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
#else
    Dl_info info;
    if (!dladdr(&s_anchor, &info) || !info.dli_fname)
        return nullptr;
    // Already loaded, so this only counts one more reference.
    void *module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    void *program = dlopen(nullptr, RTLD_LAZY);
    if (program)
        dlclose(program);
    if (module && module == program) {
        dlclose(module);
        return nullptr;
    }
    return module;
#endif
}

void close(Handle module)
{
#if defined(Q_OS_WIN)
    FreeLibrary(module);
#else
    dlclose(module);
#endif
}

} // namespace

void ModuleReference::acquire()
{
    QMutexLocker lock(&s_lock);
    if (s_holders++ == 0)
        s_module = openSelf();
}

void ModuleReference::release()
{
    QMutexLocker lock(&s_lock);
    if (s_holders == 0 || --s_holders > 0 || !s_module)
        return;
    if (!mayUnmap())
        pin();
    close(s_module);
    s_module = nullptr;
}

void ModuleReference::rootObjectCreated()
{
    QMutexLocker lock(&s_lock);
    ++s_rootObjects;
}

// Calls out happen only while something of the library's holds the module,
// so the holder's release decides.
void ModuleReference::rootObjectDestroyed()
{
    QMutexLocker lock(&s_lock);
    --s_rootObjects;
}

bool ModuleReference::mayUnmap()
{
    return s_callOutDepth.loadRelaxed() == 0 && s_rootObjects > 0;
}

QString ModuleReference::fileName()
{
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                    | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&s_anchor), &module))
        return QString();
    wchar_t path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(module, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(path, int(size)));
#else
    Dl_info info;
    if (!dladdr(&s_anchor, &info) || !info.dli_fname)
        return QString();
    return QFile::decodeName(info.dli_fname);
#endif
}

void ModuleReference::pin()
{
    if (s_pinned)
        return;
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    s_pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                          | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(&s_anchor), &module);
#else
    Dl_info info;
    // The handle is kept: the flag is what counts, and it holds for good.
    s_pinned = dladdr(&s_anchor, &info) && info.dli_fname
            && dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    if (s_pinned)
        qCWarning(notifyWarnings,
                  "%s stays loaded for the rest of the process: it was let go while its code "
                  "was still running (unloaded from inside one of its callbacks)",
                  qUtf8Printable(fileName()));
}
