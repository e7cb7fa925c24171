#include <dlfcn.h>

#include <cstdio>

// Opens every library named on the command line; any that cannot be opened
// (a dependency not found) is reported and fails the run.
int main(int argc, char **argv)
{
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (!dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) {
            std::fprintf(stderr, "%s\n", dlerror());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
