/* The engine library through the real loader: dlopen with RTLD_NOW binds
 * every symbol at once, so it succeeds only when nothing is left for a host
 * to provide. Then one pattern is compiled and run through dlsym.
 *   dlopen_engine LIBRARY */
#include "regexp/regexp.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef int (*CompFn)(RegExpDfaPtr, const char *);
typedef int (*ExecFn)(RegExpDfaPtr, const char *, RegExpMatchesPtr);

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dlopen_engine LIBRARY\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    const char *names[] = {"vek_re_comp", "vek_re_exec", "vek_re_modw", "vek_re_subs"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (dlsym(lib, names[i]) == NULL) {
            fprintf(stderr, "%s is not exported\n", names[i]);
            return 1;
        }
    CompFn comp;
    ExecFn exec;
    /* dlsym returns an object pointer; copying it is the portable form. */
    void *sym = dlsym(lib, "vek_re_comp");
    memcpy(&comp, &sym, sizeof comp);
    sym = dlsym(lib, "vek_re_exec");
    memcpy(&exec, &sym, sizeof exec);

    RegExpDfa re;
    RegExpMatches m;
    if (comp(&re, "fa+rt$") != 0 || exec(&re, ")kafaart", &m) != 1 ||
        exec(&re, ")farts", &m) != 0) {
        fprintf(stderr, "fa+rt$ through the loaded library gave wrong answers\n");
        return 1;
    }
    dlclose(lib);
    puts("loaded with RTLD_NOW, four routines, one pattern matched");
    return 0;
}
