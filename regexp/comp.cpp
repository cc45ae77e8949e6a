// The pattern compiler (placeholder).
#include "regexp/program.h"

extern "C" HUSHWARDEN_EXPORT int vek_re_comp(RegExpDfaPtr comp, const char *) {
    comp->error = "No regular expression";
    comp->dfa[0] = END;
    return 1;
}
