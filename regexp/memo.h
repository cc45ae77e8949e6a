// Remembered failures of the backtracking matcher: one bit per (closure,
// subject offset) pair, set once the rest of the program after that closure
// has failed at that offset, so that the pair is never tried again.
//
// Why that is sound: BOT and EOT only write, so the rest after closure q at
// offset i can depend on nothing but the group entries that a REF in it reads
// and that were written before closure q ("live" entries). Without REF there
// are none, and a row holds for the whole call. With REF, a live entry keeps
// its value while the closures before its writer keep their choices: such a
// row is forgotten at each new try of the last closure before the writer (or
// at each attempt when no closure comes before it). An entry is read only as
// the current path last wrote it because each group has one BOT and one EOT;
// a hand-made program that writes an entry from two places and reads it with
// a REF gets no rows at all.
//
// Invariant (memoFits): rows * rowBytes never exceeds the bitmap. A subject
// too long for a row per closure gets rows for every g-th closure, spread
// evenly; one longer than the bitmap has bits gets none.
#ifndef HUSHWARDEN_REGEXP_MEMO_H
#define HUSHWARDEN_REGEXP_MEMO_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/engine.h"
#include "regexp/program.h"

// Bytes of the bitmap that a call keeps on the stack.
inline constexpr size_t kMemoBytes = kReMemoBytes;
// Closures that a program can hold, and one more.
inline constexpr unsigned kMaxClosures = kReMaxClosures + 1;

struct FailureMemo {
    unsigned char *bits; // the bitmap, capacity bytes
    size_t capacity;
    size_t rowBytes; // one bit per offset 0..length
    unsigned every;  // closures 1, 1 + every, 1 + 2 * every, ... have a row
    unsigned rows;
    unsigned closures;
    // By closure ordinal, from 1: its row's scope (kMemoWholeCall, kMemoNoRow,
    // or j: held while closure j, 0 for the attempt, keeps its try); and the
    // closures whose rows a new try of closure j forgets, as lists.
    uint16_t scope[kMaxClosures + 1];
    uint16_t firstScoped[kMaxClosures + 1];
    uint16_t nextScoped[kMaxClosures + 1];
    // Rows whose bits hold; a row is cleared when it is first used.
    unsigned char ready[(kMaxClosures + 1 + 7) / 8];
    // Units of bookkeeping done since the matcher last took them: items and
    // closures planned, entries forgotten, kReClearBytes of a row cleared.
    unsigned long long work;
};

// Bytes of memory cleared that count as one unit of work.
inline constexpr size_t kReClearBytes = 64;
inline constexpr unsigned long long clearWork(size_t bytes) {
    return (bytes + kReClearBytes - 1) / kReClearBytes;
}

// Scopes beyond every closure ordinal, and the end of a list of them.
inline constexpr uint16_t kMemoWholeCall = UINT16_MAX;
inline constexpr uint16_t kMemoNoRow = UINT16_MAX - 1;
inline constexpr uint16_t kMemoEndOfList = UINT16_MAX;
static_assert(kMaxClosures < kMemoNoRow, "closure ordinals stay below the sentinels");

// Plans the rows of the program dfa[0..stop) (every item there runs) for a
// subject of length bytes, in the bitmap bits[0..capacity). False when no row
// fits: then the memo must not be used.
bool memoStart(FailureMemo *memo, const unsigned char *dfa, unsigned stop, unsigned char *bits,
               size_t capacity, size_t length);

// The invariant: the planned rows fit the bitmap.
bool memoFits(const FailureMemo *memo);

// The row of closure q (from 1), cleared on first use, or null when q has none.
unsigned char *memoRow(FailureMemo *memo, unsigned q);

// A new try of closure j (0: a new attempt): rows that depend on it start over.
// Each entry forgotten counts one unit.
// memoStart has set every list head up to the closure count before a caller
// may use the memo; the analyzer cannot follow that through planScopes.
inline void memoNewTry(FailureMemo *memo, unsigned j) {
    unsigned q = memo->firstScoped[j]; // NOLINT(clang-analyzer-core.NullDereference)
    for (; q != kMemoEndOfList; q = memo->nextScoped[q]) {
        memo->ready[q >> 3] = static_cast<unsigned char>(memo->ready[q >> 3] & ~(1u << (q & 7)));
        ++memo->work;
    }
}

// The bookkeeping done since the last call.
inline unsigned long long memoTakeWork(FailureMemo *memo) {
    unsigned long long w = memo->work; // NOLINT(clang-analyzer-core.uninitialized.Assign)
    memo->work = 0;
    return w;
}

inline bool memoHasScoped(const FailureMemo *memo, unsigned j) {
    return memo->firstScoped[j] != kMemoEndOfList; // NOLINT(clang-analyzer-core.*)
}

inline bool memoFailed(const unsigned char *row, size_t at) {
    return (row[at >> 3] & (1u << (at & 7))) != 0;
}
inline void memoSetFailed(unsigned char *row, size_t at) {
    row[at >> 3] = static_cast<unsigned char>(row[at >> 3] | (1u << (at & 7)));
}

#endif // HUSHWARDEN_REGEXP_MEMO_H
