// The banned-list automata's query: one table lookup per byte of the subject
// in the first automaton, then, behind the gate, the automata that the
// subject's strings open, four at a time so that their cache misses overlap.
#include <assert.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "regexp/set_internal.h"

using namespace reset;

namespace {

// A byte costs one lookup: the row's base plus the byte's class offset is
// found beside the chain of lookups, so the next cell's address waits only on
// the last cell (a 64-bit offset, so no zero extension on the chain either).
template <typename Cell> inline Cell cellAt(const unsigned char *at) {
    Cell cell;
    memcpy(&cell, at, sizeof cell);
    return cell;
}
template <typename Cell> inline Cell cellAt(const unsigned char *rows, size_t offset) {
    return cellAt<Cell>(rows + offset);
}

// Shift is 0 for cells that hold byte offsets, else the state numbers' shift.
// With Keys, the index's key automaton walks the same bytes in the same
// loop: two chains of dependent loads that do not wait on each other; the
// bytes where a key ends are kept without a branch.
template <typename Cell, unsigned Shift, bool Keys>
int32_t findIn(const RegExpSet *set, const unsigned char *s, const ReKeyWalk *keys,
               ReKeyHits *hits) {
    const auto *rows = static_cast<const unsigned char *>(set->rows);
    const size_t emitAt = set->classes * sizeof(Cell), endAt = emitAt + sizeof(Cell);
    const Cell none = static_cast<Cell>(~Cell{0});
    size_t at = 0;
    Cell best = none;
    const KeyChain chain = Keys ? keyChainOf(keys) : KeyChain{};
    size_t keyAt = 0;
    unsigned count = 0;
    for (unsigned i = 0;; ++i) {
        unsigned char c = s[i];
        if (c == '\0')
            break;
        if (i == RE_SET_MAX_SUBJECT)
            return RE_SET_UNDECIDED;
        const unsigned char *column = rows + set->classOffset[c];
        at = static_cast<size_t>(cellAt<Cell>(column + at)) << Shift;
        best = std::min(best, cellAt<Cell>(rows, at + emitAt));
        if constexpr (Keys)
            keyAt = stepKeys(chain, keyAt, c, i, *hits, count);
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
// number to shift; Shifted is false when every one of them holds offsets.
template <unsigned K, bool Shifted>
int32_t lockstep(const RegExpSet *const *group, const unsigned char *s, unsigned len) {
    const unsigned char *rows[K];
    const uint16_t *classOffset[K];
    size_t emitAt[K], at[K];
    unsigned shift[K];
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
            const size_t cell = cellAt<uint16_t>(rows[k] + classOffset[k][c] + at[k]);
            at[k] = Shifted ? cell << shift[k] : cell;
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

template <unsigned K>
int32_t lockstepOf(const RegExpSet *const *group, const unsigned char *s, unsigned len) {
    for (unsigned k = 0; k < K; ++k)
        if (group[k]->stateShift != 0)
            return lockstep<K, true>(group, s, len);
    return lockstep<K, false>(group, s, len);
}

// count of them, 1 to kLockstep.
int32_t findLockstep(const RegExpSet *const *group, unsigned count, const unsigned char *s,
                     unsigned len) {
    static_assert(kLockstep == 4, "one instance per lane count");
    switch (count) {
    case 1: return lockstepOf<1>(group, s, len);
    case 2: return lockstepOf<2>(group, s, len);
    case 3: return lockstepOf<3>(group, s, len);
    default: return lockstepOf<4>(group, s, len);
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

// The automata that the subject's two- and three-byte strings open. One
// pass with the last three bytes in a word: scalar multiplies, which the
// compiler would otherwise spread over vector lanes at a higher cost.
uint64_t gateOpens(const RegExpSet *set, const unsigned char *s, unsigned len) {
    uint64_t open = set->gateAlways;
    if (len < 2)
        return open;
    const uint64_t *gate = set->gate;
    unsigned window = s[0];
    window = window << 8 | s[1];
    open |= gate[gateOf2(window >> 8, window & 0xFF)];
    for (unsigned i = 2; i < len; ++i) {
        window = (window << 8 | s[i]) & 0xFFFFFF;
        open |= gate[gateOf2(window >> 8 & 0xFF, window & 0xFF)] |
                gate[gateOf3(window >> 16, window >> 8 & 0xFF, window & 0xFF)];
    }
    return open;
}

} // namespace

namespace {

// How far the subject goes, up to one byte past what the automata decide.
unsigned lengthOf(const unsigned char *s) {
    unsigned len = 0;
    while (len <= RE_SET_MAX_SUBJECT && s[len] != '\0')
        ++len;
    return len;
}

// The automata behind the first over a subject of len bytes, once it has
// answered best; or, with `first`, the first as well, in the same loop as the
// first ones behind it, so that their lookups overlap instead of following it.
int32_t findRest(const RegExpSet *set, const unsigned char *s, unsigned len, const RegExpSet *first,
                 int32_t best, ReSetQuery &q) {
    Batch batch = {{}, 0, s, len, best, 0};
    if (first != nullptr)
        batch.group[batch.count++] = first;
    const RegExpSet *t = set->next;
    // With no more automata behind the first than one loop runs beside it,
    // the gate would cost more than it saves: they all run.
    if (set->gate != nullptr && set->automata > kLockstep) {
        uint64_t open = gateOpens(set, s, len);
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
    const unsigned len = lengthOf(s);
    q.automata = 1;
    q.lookups = len + 1;
    if (len > RE_SET_MAX_SUBJECT)
        return RE_SET_UNDECIDED;
    if (set->next == nullptr)
        return findOne(set, s);
    if (set->cellBytes == 2)
        return findRest(set, s, len, set, RE_SET_NONE, q);
    return findRest(set, s, len, nullptr, findOne(set, s), q);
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
    const unsigned len = lengthOf(s);
    hits->length = std::min(len, unsigned{RE_CUE_LENGTH});
    q.automata = 1;
    q.lookups = len + 1;
    if (set->next == nullptr || best == RE_SET_UNDECIDED)
        return best;
    return findRest(set, s, len, nullptr, best, q);
}
