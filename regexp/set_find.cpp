// The banned-list automata's query: one table lookup per byte of the subject
// in the first automaton, then, behind the gate, the automata that the
// subject's strings open, four at a time so that their cache misses overlap.
#include <assert.h>

#include <algorithm>
#include <bit>

#include "regexp/set_internal.h"

using namespace reset;

namespace {

// A byte costs one lookup and one add: cells hold byte offsets of rows.
template <typename Cell> inline Cell cellAt(const unsigned char *rows, uint32_t offset) {
    return *reinterpret_cast<const Cell *>(rows + offset);
}

// Shift is 0 for cells that hold byte offsets, else the state numbers' shift.
// With Keys, the index's key automaton walks the same bytes in the same
// loop: two chains of dependent loads that do not wait on each other; the
// bytes where a key ends are kept without a branch.
template <typename Cell, unsigned Shift, bool Keys>
int32_t findIn(const RegExpSet *set, const unsigned char *s, const ReKeyWalk *keys,
               ReKeyHits *hits) {
    const auto *rows = static_cast<const unsigned char *>(set->rows);
    const uint32_t emitAt = set->classes * sizeof(Cell), endAt = emitAt + sizeof(Cell);
    const Cell none = static_cast<Cell>(~Cell{0});
    uint32_t at = 0;
    Cell best = none;
    const unsigned char *keyRows = Keys ? reinterpret_cast<const unsigned char *>(keys->rows) : s;
    const uint32_t outputAt = Keys ? keys->outputAt : 0;
    uint32_t keyAt = 0;
    unsigned count = 0;
    for (unsigned i = 0;; ++i) {
        unsigned char c = s[i];
        if (c == '\0')
            break;
        if (i == RE_SET_MAX_SUBJECT)
            return RE_SET_UNDECIDED;
        at = static_cast<uint32_t>(cellAt<Cell>(rows, at + set->classOffset[c])) << Shift;
        best = std::min(best, cellAt<Cell>(rows, at + emitAt));
        if constexpr (Keys) {
            keyAt = cellAt<uint32_t>(keyRows, keyAt + keys->classOffset[c]);
            hits->row[count] = keyAt;
            hits->at[count] = static_cast<unsigned char>(i);
            count += keyAt >= outputAt ? 1 : 0;
        }
    }
    if constexpr (Keys) {
        hits->walked = 1;
        hits->count = count;
    }
    best = std::min(best, cellAt<Cell>(rows, at + endAt));
    return best == none ? RE_SET_NONE : static_cast<int32_t>(best);
}

template <bool Keys>
int32_t findOne(const RegExpSet *set, const unsigned char *s, const ReKeyWalk *keys,
                ReKeyHits *hits) {
    if (set->cellBytes == 4)
        return findIn<uint32_t, 0, Keys>(set, s, keys, hits);
    switch (set->stateShift) {
    case 0: return findIn<uint16_t, 0, Keys>(set, s, keys, hits);
    case 3: return findIn<uint16_t, 3, Keys>(set, s, keys, hits);
    case 4: return findIn<uint16_t, 4, Keys>(set, s, keys, hits);
    case 5: return findIn<uint16_t, 5, Keys>(set, s, keys, hits);
    case 6: return findIn<uint16_t, 6, Keys>(set, s, keys, hits);
    case 7: return findIn<uint16_t, 7, Keys>(set, s, keys, hits);
    case 8: return findIn<uint16_t, 8, Keys>(set, s, keys, hits);
    default: // 257 cells at most: a shift of 9
        return findIn<uint16_t, 9, Keys>(set, s, keys, hits);
    }
}

int32_t findOne(const RegExpSet *set, const unsigned char *s) {
    return findOne<false>(set, s, nullptr, nullptr);
}

// Automata of two-byte cells, this many at a time over one subject: their
// lookups do not wait on each other, so the loads overlap.
constexpr unsigned kLockstep = 4;

inline int32_t lower(int32_t best, int32_t found) {
    return found != RE_SET_NONE && (best == RE_SET_NONE || found < best) ? found : best;
}

// K of them over a subject of len bytes. A cell is a row offset, or a state
// number to shift.
template <unsigned K>
int32_t lockstep(const RegExpSet *const *group, const unsigned char *s, unsigned len) {
    const unsigned char *rows[K];
    const uint16_t *classOffset[K];
    uint32_t emitAt[K], at[K], shift[K];
    uint16_t best[K];
    for (unsigned k = 0; k < K; ++k) {
        rows[k] = static_cast<const unsigned char *>(group[k]->rows);
        classOffset[k] = group[k]->classOffset;
        emitAt[k] = group[k]->classes * 2;
        shift[k] = group[k]->stateShift;
        at[k] = 0;
        best[k] = kNone16;
    }
    for (unsigned i = 0; i < len; ++i) {
        const unsigned char c = s[i];
#pragma GCC unroll 8
        for (unsigned k = 0; k < K; ++k) {
            at[k] = static_cast<uint32_t>(cellAt<uint16_t>(rows[k], at[k] + classOffset[k][c]))
                    << shift[k];
            best[k] = std::min(best[k], cellAt<uint16_t>(rows[k], at[k] + emitAt[k]));
        }
    }
    int32_t found = RE_SET_NONE;
    for (unsigned k = 0; k < K; ++k) {
        best[k] = std::min(best[k], cellAt<uint16_t>(rows[k], at[k] + emitAt[k] + 2));
        found = lower(found, best[k] == kNone16 ? RE_SET_NONE : best[k]);
    }
    return found;
}

// count of them, 1 to kLockstep.
int32_t findLockstep(const RegExpSet *const *group, unsigned count, const unsigned char *s,
                     unsigned len) {
    static_assert(kLockstep == 4, "one instance per lane count");
    switch (count) {
    case 1: return lockstep<1>(group, s, len);
    case 2: return lockstep<2>(group, s, len);
    case 3: return lockstep<3>(group, s, len);
    default: return lockstep<4>(group, s, len);
    }
}

// The automata that a query runs after the first, kLockstep at a time.
struct Batch {
    const RegExpSet *group[kLockstep];
    unsigned count;
    const unsigned char *s;
    unsigned len;
    int32_t best;
    uint32_t runs; // automata run
};

void flush(Batch &b) {
    if (b.count != 0)
        b.best = lower(b.best, findLockstep(b.group, b.count, b.s, b.len));
    b.count = 0;
}

// Each automaton after the first holds programs from `lowest` on.
void offer(Batch &b, const RegExpSet *t) {
    if (b.best != RE_SET_NONE && t->lowest >= b.best)
        return;
    ++b.runs;
    if (t->cellBytes != 2) {
        b.best = lower(b.best, findOne(t, b.s));
        return;
    }
    b.group[b.count++] = t;
    if (b.count == kLockstep)
        flush(b);
}

} // namespace

namespace {

// The query once the first automaton has answered `best`.
int32_t findRest(const RegExpSet *set, const unsigned char *s, int32_t best, ReSetQuery &q) {
    unsigned len = 0; // at most RE_SET_MAX_SUBJECT, as the first automaton found
    while (len <= RE_SET_MAX_SUBJECT && s[len] != '\0')
        ++len;
    q.automata = 1;
    q.lookups = len + 1;
    if (set->next == nullptr || best == RE_SET_UNDECIDED)
        return best;
    Batch batch = {{}, 0, s, len, best, 0};
    const RegExpSet *t = set->next;
    if (set->gate != nullptr) {
        uint64_t open = set->gateAlways;
        for (unsigned i = 0; i + 1 < len; ++i)
            open |= set->gate[gateOf2(s[i], s[i + 1])];
        for (unsigned i = 0; i + 2 < len; ++i)
            open |= set->gate[gateOf3(s[i], s[i + 1], s[i + 2])];
        q.lookups += 2 * uint64_t{len};
        // Only the automata with a bit: the others are never read.
        const RegExpSet *const *gated = gatedOf(set->gate);
        for (; open != 0; open &= open - 1)
            offer(batch, gated[std::countr_zero(open)]);
        t = gated[kGated - 1] != nullptr ? gated[kGated - 1]->next : nullptr;
    }
    for (; t != nullptr; t = t->next)
        offer(batch, t);
    flush(batch);
    q.automata += batch.runs;
    q.lookups += static_cast<uint64_t>(batch.runs) * (len + 1);
    return batch.best;
}

} // namespace

int32_t reSetFind(const RegExpSet *set, const char *subject, ReSetQuery *report) {
    assert(subject != nullptr);
    ReSetQuery local;
    ReSetQuery &q = report != nullptr ? *report : local;
    q = ReSetQuery{0, 0};
    if (set == nullptr)
        return RE_SET_NONE;
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    return findRest(set, s, findOne(set, s), q);
}

int32_t reSetFindKeys(const RegExpSet *set, const ReIndex *ix, const char *subject,
                      ReSetQuery *report, ReKeyHits *hits) {
    assert(set != nullptr && subject != nullptr && hits != nullptr);
    hits->walked = 0;
    if (ix == nullptr || ix->walk == nullptr)
        return reSetFind(set, subject, report);
    ReSetQuery local;
    ReSetQuery &q = report != nullptr ? *report : local;
    q = ReSetQuery{0, 0};
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    const int32_t best = findOne<true>(set, s, ix->walk, hits);
    if (best == RE_SET_UNDECIDED)
        hits->walked = 0; // longer than a cue
    hits->length = 0;
    while (hits->length < RE_CUE_LENGTH && s[hits->length] != '\0')
        ++hits->length;
    return findRest(set, s, best, q);
}
