// The work budget of one message against the whole banned list: one count of
// every unit of work (the automata's lookups, each prefilter check, each
// matcher call's set-up and the steps it reports), one limit. Past it the
// caller refuses the cue: a crafted name must not slip through by making the
// check give up, and the host's only thread must not wait on it.
#ifndef HUSHWARDEN_REGEXP_BUDGET_H
#define HUSHWARDEN_REGEXP_BUDGET_H

#include <stdint.h>

// Units of work one cue may cost the whole list. Every file of usual patterns
// stays far below it (20,000 of them cost a few hundred to a few thousand);
// the worst message that reaches it takes under a millisecond on a slow
// machine (Release, measured on a shared virtual one: up to 9 ns a unit for a
// back reference's memo bookkeeping, 4 ns for a prefilter check).
inline constexpr uint64_t kReListBudget = 75000;
// What one matcher call costs before its first step: the options, the record,
// the start of the program's check.
inline constexpr uint64_t kReCallCost = 16;
// One pattern's prefilter check against a cue's digest: its node is read from
// memory that the last cue did not touch, worth a few steps.
inline constexpr uint64_t kRePrefilterCost = 6;

// A candidate whose prefilter equals one already checked for this cue: its
// kind and class, read from two small arrays, give the verdict again.
inline constexpr uint64_t kReSharedVerdictCost = 1;

struct ReBudget {
    uint64_t limit;
    uint64_t used;
};

// Adds work; false once the total is past the limit (the work was done).
inline bool reBudgetCharge(ReBudget *b, uint64_t work) {
    b->used = work > UINT64_MAX - b->used ? UINT64_MAX : b->used + work;
    return b->used <= b->limit;
}

// What is left for a matcher call after its set-up, at least 1.
inline uint64_t reBudgetLeftForCall(const ReBudget *b) {
    uint64_t spent = b->used + kReCallCost;
    return spent < b->limit ? b->limit - spent : 1;
}

#endif // HUSHWARDEN_REGEXP_BUDGET_H
