// Test-only builds of the matcher (the same source, compiled again): a step
// counter as fourth argument, and plain backtracking or a small bitmap.
#ifndef HUSHWARDEN_TESTS_REGEXP_VARIANTS_H
#define HUSHWARDEN_TESTS_REGEXP_VARIANTS_H

#include "regexp/regexp.h"

extern "C" {
// Plain backtracking, never remembering a failure.
int re_exec_plain(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
                  unsigned long long *steps);
// The shipped matcher, counting its steps.
int re_exec_memo(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
                 unsigned long long *steps);
// A 16-byte bitmap: rows for only some closures even on short subjects.
int re_exec_small(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
                  unsigned long long *steps);
}

#endif // HUSHWARDEN_TESTS_REGEXP_VARIANTS_H
