// Inside the banned-list automata (set.h): the records that the units of the
// build and the query share, and the routines one unit calls in another.
// program: what the automata read of a program (survey, byte classes, the
// step of one thread); automaton: one subset construction and its block;
// fit: which programs the automata hold within the memory and work bounds,
// the chain and the gate; find: the query; window: what the index keeps of a
// program.
#ifndef HUSHWARDEN_REGEXP_SET_INTERNAL_H
#define HUSHWARDEN_REGEXP_SET_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "regexp/program.h"
#include "regexp/set.h"

namespace reset {

constexpr int32_t kNone = INT32_MAX;
constexpr unsigned kEndClass = 0xFFFF; // the terminating NUL
constexpr unsigned kPcBits = 10;       // a program offset below 1024
static_assert(1u << kPcBits == VEK_RE_DFA_SIZE, "a thread's offset bits hold every program offset");
constexpr uint32_t kPcMask = (1u << kPcBits) - 1;
// A two-byte cell's "no list index"; what a two-byte cell holds lies below it.
constexpr uint16_t kNone16 = UINT16_MAX;
constexpr int32_t kMaxPatterns = 1 << (32 - kPcBits - 1);
// Items live in dfa[0..1022]: the compiler never writes dfa[1023].
constexpr unsigned kProgramEnd = VEK_RE_DFA_SIZE - 1;
// Threads that one thread can become over one position: one per closure, plus one.
constexpr unsigned kStepFanout = VEK_RE_DFA_SIZE / 3 + 2;
// Construction runs allowed while looking for the patterns that overflow the budget.
constexpr uint32_t kMaxBuilds = 24;
// Work kept for the run of no pattern, besides its scan over the list: its
// few states over one or two byte classes take a few hundred units.
constexpr uint64_t kEmptyRunWork = 4096;
// Scratch of a build may reach this many budgets, and at least kScratchFloor.
constexpr size_t kScratchPerBudget = 4;
constexpr size_t kScratchFloor = size_t{1} << 20;
// Risky programs share an automaton while their weights (riskWeight) add up
// to at most this many half bits.
constexpr uint32_t kGroupWeight = 10;
// A closure that a byte test follows, in half bits (the others count 2 or 1).
constexpr unsigned kClosureWeight = 2;

// What lies before a position.
enum Context : unsigned { kAtStart, kAfterOther, kAfterWord, kContexts };

// Survey of one program.
// kRisky: a byte-consuming item follows one that takes many bytes (., a class,
// a closure of them), so that its threads can multiply with everyone else's.
constexpr unsigned char kAnchored = 1, kEmptyProgram = 2, kWordTest = 4, kPlain = 8, kRisky = 16;

inline uint32_t threadOf(int32_t p, unsigned pc) {
    return static_cast<uint32_t>(p) << kPcBits | pc;
}
inline int32_t patternOf(uint32_t t) { return static_cast<int32_t>(t >> kPcBits); }

// A block of scratch that grows by doubling.
struct Grow {
    unsigned char *data;
    size_t cap;
};

// What every run of the construction shares: the programs, the memory and the byte classes.
struct Build {
    const RegExpDfa *const *progs;
    int32_t n;
    const RegExpSetMemory *mem;
    size_t budget; // of the run under way
    size_t scratchLimit;
    const unsigned char *words; // the word set of the word tests, or null
    uint64_t work;              // units of work so far (charge)
    uint64_t workLimit;         // past it, no run may go on
    bool outOfWork;
    uint64_t totalLimit; // units of work of the whole build
    uint64_t runLimit;   // past it, the run under way overflows: its share of what is left
    bool runOutOfWork;   // the last run overflowed its share of the work
    size_t scratch;      // bytes of scratch held
    bool noMemory;       // an allocation failed: no automaton at all
    bool overflow;       // this run does not fit
    uint32_t builds;
    unsigned classes;
    unsigned char classOf[256];
    unsigned char rep[256]; // a byte of each class
    bool wordOf[256];       // by class
    bool endWord;           // the NUL's bit in the word set
    // The classes of word bytes ([1]) and of the others ([0]).
    unsigned char byWord[2][256];
    unsigned byWordCount[2];
};

// Work of the build, in units that each cost about the same time: an item
// that a thread's step walks (a class tested on it counts one more), a thread
// or successor written, a comparison of a sort, a thread hashed or compared, a
// cell of a state's row. Charged before the work is done: false, with the run
// overflowing, when the units would pass the build's or the run's limit, so
// that no build ever passes its bound.
inline bool charge(Build &b, uint64_t units) {
    if (b.overflow)
        return false;
    if (units > b.workLimit - std::min(b.work, b.workLimit)) {
        b.overflow = b.outOfWork = true;
        return false;
    }
    if (units > b.runLimit - std::min(b.work, b.runLimit)) {
        b.overflow = b.runOutOfWork = true;
        return false;
    }
    b.work += units;
    return true;
}

// A tag: the context before a byte and the class of that byte; kContexts * classes
// of them, and one more for the start state, which has no byte behind it.
struct Tag {
    uint32_t sOff, sLen; // threads of the attempts started at the byte, after it
    int32_t startMatch;  // lowest program whose attempt there matches at once
    int32_t endMatch;    // lowest program among those threads that matches if the NUL follows
    uint32_t stepsAt;    // 1 + index of its first TagStep; 0 while not stepped
    uint32_t hash;       // of its start threads
    uint32_t same;       // the first tag with the same start threads and context after
    uint32_t bare;       // 1 + the state of its threads alone, matching nothing; 0: none yet
    bool ready;
};

// The start threads of a tag stepped over one more class, less the threads
// that the next tag implies anyway.
struct TagStep {
    uint32_t off, len;
    int32_t match;
};

struct State {
    uint32_t tag;
    uint32_t rOff, rLen; // threads beyond those its tag implies
    uint32_t hash;
    int32_t emit; // lowest program matched on entering it
    int32_t end;  // lowest program matched if the NUL follows
    unsigned char depth;
};

// One run of the construction over the programs marked in `in`.
struct Run {
    Build *b;
    Grow starters; // int32: unanchored programs of the run, in order
    uint32_t starterCount;
    Grow arena; // uint32 threads
    uint32_t arenaLen;
    Grow tags;  // Tag, kContexts * classes + 1
    Grow steps; // TagStep
    uint32_t stepCount;
    Grow states; // State
    uint32_t stateCount;
    uint32_t expanded; // states with their successors in rows: the first ones
    Grow table;        // uint32: 1 + state number, 0 for a free slot
    uint32_t tableCap;
    Grow rows; // uint32: classes per expanded state
    Grow out;  // uint32 work list of stepped threads
    uint32_t outLen;
    Grow merged; // uint32 work list of a new state's threads
    // Threads stepped for every class at once: (class, thread) pairs, then
    // the threads by class, each class's from bucketAt[k], bucketLen[k] long.
    Grow pairs; // uint64
    uint32_t pairCount;
    Grow buckets; // uint32
    uint32_t bucketAt[256], bucketLen[256];
    int32_t bucketMatch[256]; // lowest program that matched, by class
};

// Gate slots of two- and three-byte strings, then the automata that their
// bits stand for, so that a query need not walk the chain; one block.
constexpr unsigned kGateBits = 14;
constexpr size_t kGateSlots = size_t{1} << kGateBits;
constexpr uint32_t kGated = 64; // automata with a bit of their own
constexpr size_t kGateBytes = kGateSlots * sizeof(uint64_t) + kGated * sizeof(RegExpSet *);

inline RegExpSet **gatedOf(uint64_t *gate) {
    return reinterpret_cast<RegExpSet **>(gate + kGateSlots);
}

inline uint32_t gateOf2(unsigned a, unsigned b) {
    return (0x1000000u | a << 8 | b) * 0x9E3779B1u >> (32 - kGateBits);
}
inline uint32_t gateOf3(unsigned a, unsigned b, unsigned c) {
    return (a << 16 | b << 8 | c) * 0x9E3779B1u >> (32 - kGateBits);
}

// A block of scratch of at least `bytes`, within the build's scratch limit;
// false on overflow (b.overflow) or a failed allocation (b.noMemory).
bool reserve(Build &b, Grow &g, size_t bytes);
void drop(Build &b, Grow &g);
template <typename T> T *as(const Grow &g) { return reinterpret_cast<T *>(g.data); }

// program: the survey flags of a program and the items it walked; the byte classes of the programs
// marked in `in`; one thread over one position (kEndClass: the NUL), its
// successors to r.out (room for kStepFanout more), true when its program
// matches; one thread over every class of word-ness w at once, into r.pairs.
// Each charges its work, and fails (b.overflow) when that runs out.
unsigned char survey(const RegExpDfa *r, unsigned &items);
bool partition(Build &b, const unsigned char *in, const unsigned char *info);
// Units of a class's split of the byte classes (two passes over 128 values).
constexpr uint64_t kRefineWork = 32;
bool stepThread(Run &r, uint32_t t, unsigned ctx, unsigned k);
bool walkAll(Run &r, uint32_t t, unsigned ctx, unsigned w);
// What a risky program can multiply states by, in half bits, at least 1; the
// gate slot of a string every match holds (false: none).
unsigned riskWeight(const RegExpDfa *r);
bool gateKey(const RegExpDfa *r, uint32_t &slot);
// The string behind the gate key: its length (2 or 3), 0 for none.
unsigned requiredKey(const RegExpDfa *r, unsigned char key[3]);
// The longest run of CHR items (group marks may lie between) that every match
// holds, its first kRunBytes bytes when longer: its length, 0 for none.
constexpr unsigned kRunBytes = 16;
unsigned requiredRun(const RegExpDfa *r, unsigned char run[kRunBytes]);

// The index's window of a program (set_window.cpp): the stretch of its
// items that take one byte each around its key's run, compared with a
// subject where the key lies; at most kWindow positions.
constexpr unsigned kWindow = RE_INDEX_WINDOW;
static_assert(kWindow <= 16, "an entry's classMask has a bit for each window byte");
static_assert(kWindow >= kRunBytes && kWindow <= 16,
              "a window holds the run; its classes fit a mask");
static_assert(RE_INDEX_CLASSES <= 256, "a class is named by a byte");

// One program's window: its bytes, which of them name a class (bit j of
// classes), its length, where the run starts in it, RE_INDEX_* flags; for a
// gap member, the items before the closure and the closure's class.
struct Window {
    unsigned char at[kWindow];
    uint16_t classes;
    unsigned char length, runAt, flags, gapAt, gapClass;
};

// The class items of the index (op and bitmap), each once.
struct ClassTable {
    unsigned char (*items)[RE_INDEX_CLASS_BYTES];
    unsigned count;
};

// The window of a program whose key's run r has len bytes (requiredRun's):
// its gap window (one closure between two stretches, RE_INDEX_GAP), else the
// stretch around the run (RE_INDEX_EXACT when it is the whole program); the
// run alone when neither holds it or the table has no room for a class.
void chooseWindow(const RegExpDfa *prog, const unsigned char *r, unsigned len, ClassTable &table,
                  Window &w);

// What one index query has found so far, shared by the hashed query
// (set_index.cpp) and the key automaton's walk (set_keywalk.cpp).
struct IndexQuery {
    const ReIndex *ix;
    const unsigned char *s; // the subject, `length` bytes and its NUL
    size_t length;
    unsigned flags;
    ReIndexAnswer *a;
    int32_t lowestDecided; // nothing above it can be the first match
    bool stop;             // RE_INDEX_ANY and a member decided
    uint64_t work;
};
// Keys compared in one query at most: a file whose keys crowd a few slots
// (or end at every byte of a cue) makes every member a candidate instead of
// a long scan.
constexpr uint64_t kScanLimit = 1 << 14;
// Whether entry e's whole window (its classes, anchors and gap) holds where
// its key lies at `at` in the subject.
bool entryHolds(const IndexQuery &q, const ReIndexEntry &e, size_t at);
// Keeps the entry of program `ref` with RE_INDEX_* flags, which holds, among
// the candidates: false when the query ends there (the candidates overflow,
// or RE_INDEX_ANY and it is decided).
bool keepFound(IndexQuery &q, int32_t ref, unsigned flags);
// The answer's candidates pruned, sorted and made unique: the query's work.
uint64_t settle(IndexQuery &q);

// The key automaton over an index's keys (set_keywalk.cpp), null when even
// keys cut to two bytes pass its cap or an allocation fails; the most it and
// its build's scratch take for n programs; its walk over a subject of at
// most RE_CUE_LENGTH bytes.
ReKeyWalk *buildKeyWalk(const ReIndex *ix, const RegExpSetMemory *mem, bool &refused);
size_t keyWalkBytesAtMost(int32_t n);
void walkQuery(IndexQuery &q);
// The walk's halves: the key automaton over the subject into hits, and the
// entries of the keys that end at the hits confirmed.
void walkKeys(const ReKeyWalk *walk, const unsigned char *s, size_t length, ReKeyHits &hits);
// What a walk over the key automaton reads at each byte, taken out of the
// record once: the hits it writes could otherwise alias it.
struct KeyChain {
    const unsigned char *rows;
    const uint16_t *classOffset;
    uint32_t outputAt;
};
inline KeyChain keyChainOf(const ReKeyWalk *walk) {
    return {reinterpret_cast<const unsigned char *>(walk->rows), walk->classOffset, walk->outputAt};
}
// One byte c at position i of the walk from row `at`: the next row, noted in
// hits and kept when a key ends there, without a branch. The row's base plus
// the byte's class offset is added beside the chain, so that the next lookup
// waits on this cell alone.
inline size_t stepKeys(const KeyChain &k, size_t at, unsigned char c, unsigned i, ReKeyHits &hits,
                       unsigned &count) {
    uint32_t cell;
    memcpy(&cell, k.rows + k.classOffset[c] + at, sizeof cell);
    hits.row[count] = cell;
    hits.at[count] = static_cast<unsigned char>(i);
    count += cell >= k.outputAt ? 1 : 0;
    return cell;
}
void confirmHits(IndexQuery &q, const ReKeyHits &hits);

// automaton: bytes of an automaton of this many states; one construction over
// the programs marked in `in` (null with b.overflow or b.noMemory set).
size_t automatonBytes(uint32_t states, unsigned classes, int32_t n);
RegExpSet *buildOnce(Build &b, const unsigned char *in, const unsigned char *info);

} // namespace reset

#endif // HUSHWARDEN_REGEXP_SET_INTERNAL_H
