#include "ModuleReference.h"

#if defined(Q_OS_WIN)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

// Any address inside this module names it to the loader.
const char s_anchor = 0;

#if defined(Q_OS_WIN)
HMODULE s_module = nullptr;
#else
void *s_module = nullptr;
#endif

} // namespace

void ModuleReference::hold()
{
    if (s_module)
        return;
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&s_anchor), &module))
        s_module = module;
#else
    Dl_info info;
    if (!dladdr(&s_anchor, &info) || !info.dli_fname)
        return;
    // Already loaded, so this only counts one more reference. In a program
    // that links the service statically it finds nothing, and nothing is
    // needed.
    s_module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
#endif
}

void ModuleReference::drop()
{
    if (!s_module)
        return;
#if defined(Q_OS_WIN)
    FreeLibrary(s_module);
#else
    dlclose(s_module);
#endif
    s_module = nullptr;
}
