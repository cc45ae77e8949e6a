// The pattern matcher (placeholder).
#include "regexp/program.h"

extern "C" HUSHWARDEN_EXPORT int vek_re_exec(RegExpDfaPtr, const char *, RegExpMatchesPtr) { return 0; }
