// Word set and substitution (placeholder).
#include "regexp/program.h"

extern "C" HUSHWARDEN_EXPORT void vek_re_modw(RegExpDfaPtr, const char *) {}
extern "C" HUSHWARDEN_EXPORT int vek_re_subs(const char *, char *, const char *, const RegExpMatches *) { return 0; }
