// The matcher's engines and settings as the tests run them, all through the
// one internal entry with options.
#ifndef HUSHWARDEN_TESTS_REGEXP_ENGINES_H
#define HUSHWARDEN_TESTS_REGEXP_ENGINES_H

#include <climits>
#include <string>

#include "regexp/exec.h"

namespace retest {

// Plain backtracking: no remembered failures, no budget, never the simulation.
inline ReExecOptions plainOptions() { return {reEngineBacktrack, 0, false, ULLONG_MAX, 0}; }
// Backtracking with remembered failures for every program, in a bitmap of bytes.
inline ReExecOptions memoOptions(size_t bytes = kMemoBytes) {
    return {reEngineBacktrack, bytes, true, ULLONG_MAX, 0};
}
// The simulation from the start (programs without REF), slots positions a run.
inline ReExecOptions simulateOptions(unsigned slots = 0) {
    return {reEngineSimulate, kMemoBytes, false, kReDefaultBudget, slots};
}
// The lazy automaton from the start (programs without REF), the simulation for groups.
inline ReExecOptions automatonOptions(unsigned slots = 0) {
    return {reEngineAutomaton, kMemoBytes, false, kReDefaultBudget, slots};
}
inline ReExecOptions shippedOptions() { return kReDefaultOptions; }

struct EngineRun {
    int rc;
    RegExpMatches m;
    const char *error;
    ReExecReport report;
};

inline const char *const kJunk = "junk entries";

// A run on a copy of the record, from a match record full of junk.
inline EngineRun runWith(const ReExecOptions &opt, const RegExpDfa &rec, const std::string &s) {
    RegExpDfa copy = rec;
    EngineRun r;
    for (int i = 0; i < 10; ++i)
        r.m.bopat[i] = r.m.eopat[i] = kJunk + i;
    r.rc = reExec(&copy, s.c_str(), &r.m, &opt, &r.report);
    r.error = copy.error;
    return r;
}

} // namespace retest

#endif // HUSHWARDEN_TESTS_REGEXP_ENGINES_H
