// Inside the matcher: the one entry with options behind vek_re_exec, and the
// two engines that share one check of the program.
#ifndef HUSHWARDEN_REGEXP_EXEC_H
#define HUSHWARDEN_REGEXP_EXEC_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/memo.h"
#include "regexp/program.h"

enum ReEngine : unsigned char {
    // Backtracking first; a program without REF that takes more than a bound
    // linear in the subject switches to the simulation, one with REF has a budget.
    reEngineAuto,
    reEngineBacktrack, // backtracking only, with the budget for every program
    reEngineSimulate   // the simulation for a program without REF (REF: as reEngineAuto)
};

struct ReExecOptions {
    ReEngine engine;
    size_t memoBytes;          // failure bitmap for REF programs, at most kMemoBytes; 0: none
    bool memoWithoutRef;       // reEngineBacktrack: the bitmap for REF-free programs too
    unsigned long long budget; // units of work (steps) where a budget applies
    unsigned slotsPerRun;      // simulation: subject positions kept per thread, 0: all that fit
};

struct ReExecReport {
    // Every unit of work of the call: items run and checked, closure tries,
    // threads followed, a unit per subject byte scanned (runs, the search for
    // an attempt's start, the subject's length) and per byte a back reference
    // compares, the failure memo's bookkeeping by the entries it touches, and
    // memory cleared by kReClearBytes. Scans and comparisons stop where the
    // budget runs out, so a call over it stops within one try's bookkeeping.
    unsigned long long steps;
    bool overBudget; // the budget ran out: 0 with kReBudgetExceeded
    bool simulated;  // the simulation gave the result
    unsigned runs;   // simulation runs (more than one: captures in parts)
};

inline constexpr unsigned long long kReDefaultBudget = 1000000;
inline constexpr ReExecOptions kReDefaultOptions = {reEngineAuto, kMemoBytes, false,
                                                    kReDefaultBudget, 0};

// vek_re_exec with options (null: the defaults) and a report (may be null).
int reExec(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches, const ReExecOptions *opt,
           ReExecReport *report);

// Where no attempt can begin: the program's leading items say which bytes an
// attempt that gets past them may start on.
enum ReFilter : unsigned char { reFilterAll, reFilterByte, reFilterSet };

// What the checks of the program found so far. Items are checked in order,
// each at most once a call, when a path first reaches it (the leading items
// at once, for the start filter; all of them once a search gets costly):
// every item before checked runs. Once complete, stop is the program's END
// (damage null) or the first item that cannot run, which stores damage on
// any path that reaches it.
struct ReChecked {
    const unsigned char *dfa;
    unsigned checked;
    bool complete;
    unsigned stop;
    const char *damage;
    unsigned items;        // before checked
    unsigned closures;     // before checked
    unsigned consumers;    // items before checked that consume a byte (closures included)
    unsigned char lastChr; // the byte of the last CHR before checked, if hasLastChr
    bool hasLastChr;
    bool hasRef;
    bool hasLead; // the first item that is no BOT or EOT is a closure: lead
    ReItem lead;
    ReFilter filter;
    unsigned char filterByte;
    unsigned char filterSet[VEK_RE_SET_SIZE]; // low seven bits, as every set
    unsigned char required;                   // complete: a byte every match holds at or
    bool hasRequired;                         // after its start, when there is no damage
    uint16_t botAt[VEK_RE_NGROUPS];           // first BOT n before checked, or kReNowhere
    uint16_t eotAt[VEK_RE_NGROUPS];
};

// Whether an attempt may begin on the byte c (not NUL).
inline bool reMayStart(const ReChecked *prog, unsigned char c) {
    switch (prog->filter) {
    case reFilterByte: return c == prog->filterByte;
    case reFilterSet: return setHas(prog->filterSet, c);
    default: return true;
    }
}

// The next position at or after s where an attempt may begin, or null at the
// subject's end; adds the bytes it scanned (the NUL or the byte found included)
// to *scanned.
const char *reNextAttempt(const ReChecked *prog, const char *s, unsigned long long *scanned);

struct ReSimResult {
    const char *begin; // null: no match
    const char *end;
    unsigned long long steps;
    unsigned runs;
    bool damaged; // a thread reached the damaged item
};

// The simulation of a program without REF from the attempt at first (the
// subject starting at bol, bolOnly: that one attempt only). On a match it
// writes the group entries of matches that the program writes.
void reSimulate(const ReChecked *prog, const unsigned char *chrtyp, const char *bol,
                const char *first, bool bolOnly, unsigned slotsPerRun, RegExpMatchesPtr matches,
                ReSimResult *out);

#endif // HUSHWARDEN_REGEXP_EXEC_H
