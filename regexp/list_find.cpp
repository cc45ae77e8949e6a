// The list matcher's query: the automata first, then the plain programs in
// list order through the index, each behind its prefilter, the programs
// with back references last, every unit of work counted against the cue's
// one budget.
#include <string.h>

#include "regexp/budget.h"
#include "regexp/engine.h"
#include "regexp/list_internal.h"

namespace {

// One cue against the list: its digest, the one budget, and where the walk is.
struct Screening {
    const ReListMatcher *m;
    ReListScratch *scratch;
    const char *name;
    size_t length;      // the name's bytes, its NUL not counted
    RePrefilterCue cue; // left unset until the first prefilter: most cues need none
    ReBudget budget;
    int32_t ranOutAt; // list index + 1 where the budget ran out, or 0
    uint32_t tried;
    bool indexed;   // the scratch holds the index's candidates of this cue
    bool digested;  // cue holds the name's digest: made for the first prefilter
    int32_t answer; // the automata's: reSetFind's result, RE_SET_UNDECIDED without them
};

enum Tried { kNoMatch, kMatched, kRanOut };

// A stamp is the epoch of its cue and the verdict in the low bit.
constexpr uint32_t kLastEpoch = UINT32_MAX >> 1;

bool ranOut(Screening &sc, const ReListProgram *p) {
    sc.ranOutAt = p->number;
    return false;
}

// Whether a plain program passes its prefilter, counted. A class of equal
// prefilters is checked once a cue: the others read its stamp. False in
// *within when the budget ran out first.
bool passes(Screening &sc, const ReListProgram *p, bool *within) {
    const ReListMatcher *m = sc.m;
    uint32_t *stamp = nullptr;
    const uint32_t epoch = sc.scratch->epoch;
    if (m->screen != nullptr && sc.scratch->stamps != nullptr) {
        stamp = &sc.scratch->stamps[m->screen[p->number - 1] >> kScreenClassShift];
        if (*stamp >> 1 == epoch) {
            *within = reBudgetCharge(&sc.budget, kReSharedVerdictCost) || ranOut(sc, p);
            return *within && (*stamp & 1) != 0;
        }
    }
    *within = reBudgetCharge(&sc.budget, kRePrefilterCost) || ranOut(sc, p);
    if (!*within)
        return false;
    if (!sc.digested) {
        rePrefilterCue(sc.name, &sc.cue);
        sc.digested = true;
    }
    const bool pass = rePrefilterPass(prefilterOf(p), &sc.cue) != 0;
    if (stamp != nullptr)
        *stamp = epoch << 1 | (pass ? 1u : 0u);
    return pass;
}

// One plain program: its prefilter, then the matcher, every unit counted
// against the cue's one budget.
Tried tryPlain(Screening &sc, const ReListProgram *p) {
    bool within = true;
    if (!passes(sc, p, &within))
        return within ? kNoMatch : kRanOut;
    ReExecOptions options = kReDefaultOptions;
    options.budget = reBudgetLeftForCall(&sc.budget);
    ReExecReport report = {};
    RegExpMatches matches = {};
    // The matcher only reads the program.
    const int matched =
        reExec(const_cast<RegExpDfa *>(p->prog), sc.name, &matches, &options, &report);
    ++sc.tried;
    within = reBudgetCharge(&sc.budget, kReCallCost + p->items + report.steps);
    if (matched != 0)
        return kMatched;
    if (report.overBudget || !within) {
        ranOut(sc, p);
        return kRanOut;
    }
    return kNoMatch;
}

// Whether the program at list index c (p, when the caller holds it) is of
// the kind walked and no twin: the screening word says, without the record.
bool ofKind(const ReListMatcher *m, int32_t c, const ReListProgram *p, bool backRef) {
    if (m->screen != nullptr) {
        const uint32_t k = m->screen[c];
        return (k & kScreenTwin) == 0 && ((k & kScreenBackRef) != 0) == backRef;
    }
    return p != nullptr && p->twin == 0 && (p->backRef != 0) == backRef;
}

// One candidate, at list index c, of the kind walked (with or without a
// back reference): 0 to go on, c + 1 when it matches, -1 when the budget ran
// out. A twin is never tried: its twin came first.
int32_t tryCandidate(Screening &sc, int32_t c, const ReListProgram *p, bool backRef) {
    if (p != nullptr && p->twin != 0) // the walk of every record reads it all the same
        return reBudgetCharge(&sc.budget, kReSharedVerdictCost) || ranOut(sc, p) ? 0 : -1;
    if (!ofKind(sc.m, c, p, backRef))
        return 0;
    const Tried t = tryPlain(sc, p != nullptr ? p : sc.m->byNumber[c]);
    return t == kNoMatch ? 0 : t == kMatched ? c + 1 : -1;
}

// The first plain program of the kind walked below list index `limit` - 1
// (0: all of them) that matches, as its list index + 1: the index's
// candidates when it holds the cue's, else every plain program in list
// order. 0 for none, -1 when the budget ran out first. A program that the
// index decides (its literal alone, never one with a back reference)
// matches without its record or the matcher.
int32_t firstPlain(Screening &sc, bool backRef, int32_t limit) {
    const ReIndex *ix = sc.m->index;
    if (ix != nullptr && sc.indexed) {
        const ReIndexAnswer *answer = &sc.scratch->index;
        ReIndexWalk walk = {};
        for (int32_t c = reIndexNext(ix, answer, &walk, 0); c >= 0 && (limit == 0 || c + 1 < limit);
             c = reIndexNext(ix, answer, &walk, c + 1)) {
            if (walk.matched != 0 && !backRef)
                return c + 1; // its record is not read
            if (int32_t found = tryCandidate(sc, c, nullptr, backRef))
                return found;
        }
        return 0;
    }
    for (const ReListProgram *p = sc.m->plainList; p != nullptr; p = p->nextPlain) {
        if (limit != 0 && p->number >= limit)
            break;
        if (int32_t found = tryCandidate(sc, p->number - 1, p, backRef))
            return found;
    }
    return 0;
}

// The lowest list index + 1 without a back reference that matches, 0 for
// none, -1 when the budget ran out first. The automata answer for the
// programs they hold; the plain ones before their answer are tried in list
// order.
int32_t firstWithoutBackReference(Screening &sc) {
    const int32_t first = sc.answer;
    if (first != RE_SET_UNDECIDED) {
        // Only the plain programs before the automata's answer can lower it.
        const int32_t below = first >= 0 ? first + 1 : 0;
        const int32_t found = firstPlain(sc, false, below);
        return found != 0 ? found : below;
    }
    // A subject longer than the automata decide: every program in turn.
    for (const ReListProgram *p = sc.m->first; p != nullptr; p = p->next)
        if (int32_t found = tryCandidate(sc, p->number - 1, p, false))
            return found;
    return 0;
}

// A new cue: the prefilter stamps of the last one no longer count. The
// stamps start over before the epoch would pass what a stamp holds.
void nextEpoch(const ReListMatcher *m, ReListScratch *scratch) {
    if (scratch->stamps == nullptr)
        return;
    if (scratch->epoch >= kLastEpoch) {
        memset(scratch->stamps, 0, sizeof(uint32_t) * static_cast<size_t>(m->n));
        scratch->epoch = 0;
    }
    ++scratch->epoch;
}

// The verdict of the list index + 1 that the walk found (0: none, -1: the
// budget ran out first); the program is named when the first was sought.
void decide(ReListResult &r, const Screening &sc, int32_t found, bool anyMatch) {
    if (found > 0) {
        r.verdict = reListMatch;
        r.first = anyMatch ? -1 : found - 1;
    } else if (found < 0) {
        r.verdict = reListRanOut;
        r.ranOutAt = sc.ranOutAt - 1;
    }
}

void screen(Screening &sc, bool anyMatch, ReListResult &r) {
    const ReListMatcher *m = sc.m;
    const bool isCue = sc.length <= RE_SET_MAX_SUBJECT;
    if (m->set == nullptr && isCue)
        sc.answer = RE_SET_NONE; // no automata: the plain walk, through the index, decides
    ReKeyHits hits;              // the index's keys, walked beside the first automaton
    hits.walked = 0;
    if (m->set != nullptr) {
        ReSetQuery q;
        sc.answer = reSetFindKeys(m->set, isCue ? m->index : nullptr, sc.name, &q, &hits);
        reBudgetCharge(&sc.budget, q.lookups);
        if (anyMatch && (sc.answer >= 0 || (sc.answer == RE_SET_NONE && m->plainCount == 0)))
            return decide(r, sc, sc.answer >= 0 ? 1 : 0, anyMatch);
    }
    if (m->index != nullptr && isCue) {
        reBudgetCharge(&sc.budget, reIndexQueryHits(m->index, sc.name, anyMatch ? RE_INDEX_ANY : 0,
                                                    &hits, &sc.scratch->index));
        sc.indexed = true;
        if (anyMatch && sc.scratch->index.decided != 0)
            return decide(r, sc, 1, anyMatch);
    }
    int32_t found = firstWithoutBackReference(sc);
    if (found > 0 && anyMatch)
        return decide(r, sc, found, anyMatch);
    if (found >= 0) {
        const int32_t earlier = firstPlain(sc, true, found);
        if (earlier > 0 || found == 0)
            found = earlier;
    }
    decide(r, sc, found, anyMatch);
}

} // namespace

// The verdict and the first program are those of trying every program in
// turn. The programs without back references decide first, so that no back
// reference's work can change their verdict; the back references before
// their answer are tried after, with what is left of the cue's one budget.
ReListResult reListFindCue(const ReListMatcher *m, const char *cue, size_t length, unsigned flags,
                           ReListScratch *scratch) {
    ReListResult r = {reListNone, -1, -1, 0, 0};
    if (m->first == nullptr)
        return r;
    nextEpoch(m, scratch);
    // Unless the first is sought, any program without a back reference that
    // matches decides the verdict: the automata's answer, or the first one
    // the index decides, ends the screening.
    const bool anyMatch = (flags & RE_LIST_FIRST) == 0;
    Screening sc; // its digest is made by the first prefilter that needs it
    sc.m = m;
    sc.scratch = scratch;
    sc.name = cue;
    sc.length = length;
    sc.budget = ReBudget{kReListBudget, 0};
    sc.ranOutAt = 0;
    sc.tried = 0;
    sc.indexed = false;
    sc.digested = false;
    sc.answer = RE_SET_UNDECIDED;
    screen(sc, anyMatch, r);
    r.work = sc.budget.used;
    r.tried = sc.tried;
    return r;
}

ReListResult reListFind(const ReListMatcher *m, const char *cue, unsigned flags,
                        ReListScratch *scratch) {
    // Past a cue's length the count stops: the automata do not decide it.
    return reListFindCue(m, cue, strnlen(cue, RE_SET_MAX_SUBJECT + 1), flags, scratch);
}
