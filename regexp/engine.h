// The engine as the layers above the plug-in's engine see it, besides the four
// exported routines: vek_re_exec with options and a report of the work it
// did, the list matcher (list.h), the per-cue budget (budget.h)
// and the program format (program.h), which the listing and the tools read.
// The matcher's inside (exec.h, memo.h) stays with the engine.
#ifndef HUSHWARDEN_REGEXP_ENGINE_H
#define HUSHWARDEN_REGEXP_ENGINE_H

#include <stddef.h>

#include "regexp/budget.h"
#include "regexp/list.h"
#include "regexp/program.h"

// The largest failure bitmap a call keeps for a program with back references.
inline constexpr size_t kReMemoBytes = 4096;

enum ReEngine : unsigned char {
    // Backtracking first; a program without REF that takes more than a bound
    // linear in the subject switches to the simulation, one with REF has a budget.
    reEngineAuto,
    reEngineBacktrack, // backtracking only, with the budget for every program
    reEngineSimulate,  // the simulation for a program without REF (REF: as reEngineAuto)
    reEngineAutomaton  // the lazy automaton, then the simulation for the groups (REF: as Auto)
};

struct ReExecOptions {
    ReEngine engine;
    size_t memoBytes;          // failure bitmap for REF programs, at most kReMemoBytes; 0: none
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
    bool automaton;  // the lazy automaton found the match (the simulation its groups)
};

inline constexpr unsigned long long kReDefaultBudget = 1000000;
inline constexpr ReExecOptions kReDefaultOptions = {reEngineAuto, kReMemoBytes, false,
                                                    kReDefaultBudget, 0};

// vek_re_exec with options (null: the defaults) and a report (may be null).
int reExec(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches, const ReExecOptions *opt,
           ReExecReport *report);

#endif // HUSHWARDEN_REGEXP_ENGINE_H
