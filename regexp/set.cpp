// The banned list as a few automata: a subset construction over the threads of
// many programs at once, cut at the depth that a sound cue and its NUL reach.
// The programs that cannot multiply threads share the first automaton; the
// risky ones are dealt into small groups with an automaton each, chained
// behind it, and a gate of strings that their matches need picks the ones a
// subject runs. The rest of this comment is about one automaton.
//
// A thread is (program, item offset), the item not yet run at the current
// position. Stepping a thread over one position runs its assertions, group
// marks and closure skips and ends in the items that take the byte there; the
// assertions need only what lies before the position (the start, or whether
// the byte before is a word byte) and the byte at it, so each automaton state
// carries that context in its tag.
//
// The matcher starts an attempt of every program not anchored by BOL at each
// position before the NUL. Those fresh threads are implied by the tag instead
// of being stored in each state: a tag is (context before the byte, class of
// the byte), its start threads and their next step on every class are worked
// out once, and a state keeps only the threads that the tag does not imply.
// That keeps a state small and a list of thousands of patterns cheap to build.
//
// A query is one table lookup per byte; the result is the lowest program index
// that matched on the way (each state records what matched on entering it)
// or at the end.
#include "regexp/set.h"

#include <assert.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "regexp/program.h"

namespace {

constexpr int32_t kNone = INT32_MAX;
constexpr unsigned kEndClass = 0xFFFF; // the terminating NUL
constexpr unsigned kPcBits = 10;       // a program offset below 1024
constexpr uint32_t kPcMask = (1u << kPcBits) - 1;
constexpr int32_t kMaxPatterns = 1 << (32 - kPcBits - 1);
// Items live in dfa[0..1022]: the compiler never writes dfa[1023].
constexpr unsigned kProgramEnd = VEK_RE_DFA_SIZE - 1;
// Threads that one thread can become over one position: one per closure, plus one.
constexpr unsigned kStepFanout = VEK_RE_DFA_SIZE / 3 + 2;
// Construction runs allowed while looking for the patterns that overflow the budget.
constexpr uint32_t kMaxBuilds = 24;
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
    uint64_t work;              // construction steps so far
    uint64_t workLimit;         // past it, no run may go on
    bool outOfWork;
    uint64_t totalLimit; // construction steps of the whole build
    uint64_t runLimit;   // past it, the run under way overflows: half of what is left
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

bool reserve(Build &b, Grow &g, size_t bytes) {
    if (bytes <= g.cap)
        return true;
    if (b.noMemory || b.overflow)
        return false;
    size_t cap = g.cap != 0 ? g.cap : 256;
    while (cap < bytes)
        cap *= 2;
    if (b.scratch - g.cap + cap > b.scratchLimit) {
        b.overflow = true;
        return false;
    }
    auto *p = static_cast<unsigned char *>(b.mem->alloc(cap));
    if (p == nullptr) {
        b.noMemory = true;
        return false;
    }
    if (g.data != nullptr) {
        memcpy(p, g.data, g.cap);
        b.mem->release(g.data);
    }
    b.scratch += cap - g.cap;
    g.data = p;
    g.cap = cap;
    return true;
}

void drop(Build &b, Grow &g) {
    if (g.data != nullptr)
        b.mem->release(g.data);
    b.scratch -= g.cap;
    g.data = nullptr;
    g.cap = 0;
}

template <typename T> T *as(const Grow &g) { return reinterpret_cast<T *>(g.data); }

// Walks a program up to its END. kPlain for a back reference and for anything
// that the compiler does not write: those are left to the matcher itself.
unsigned char survey(const RegExpDfa *r) {
    const unsigned char *d = r->dfa;
    if (d[0] == END)
        return kEmptyProgram;
    unsigned char flags = d[0] == BOL ? kAnchored : 0;
    bool wide = false;
    for (unsigned pc = 0;;) {
        if (pc >= kProgramEnd)
            return kPlain;
        unsigned char op = d[pc];
        unsigned char taking = op == CLOSURE ? d[pc + 1] : op;
        if (taking == CHR || taking == ANY || taking == CCL || taking == NCL) {
            if (wide)
                flags |= kRisky;
            wide |= taking != CHR;
        }
        switch (op) {
        case END: return flags;
        case CHR:
            if (d[pc + 1] == 0)
                return kPlain;
            break;
        case BOT:
        case EOT:
            if (d[pc + 1] == 0 || d[pc + 1] >= VEK_RE_NGROUPS)
                return kPlain;
            break;
        case REF: return kPlain;
        case BOW:
        case EOW: flags |= kWordTest; break;
        case CLOSURE: {
            unsigned char item = d[pc + 1];
            unsigned len = closureLength(item);
            if (len == 0 || pc + len > kProgramEnd || d[pc + len - 1] != END ||
                (item == CHR && d[pc + 2] == 0))
                return kPlain;
            pc += len;
            continue;
        }
        default: break;
        }
        unsigned len = itemLength(op);
        if (len == 0 || pc + len > kProgramEnd)
            return kPlain;
        pc += len;
    }
}

// Splits the classes of the 128 low-seven-bit values by membership in set.
void refine(unsigned char cls7[128], unsigned &count, const unsigned char *set) {
    uint16_t inside[128] = {}, total[128] = {}, fresh[128];
    for (unsigned v = 0; v < 128; ++v) {
        ++total[cls7[v]];
        if (setHas(set, static_cast<unsigned char>(v)))
            ++inside[cls7[v]];
        fresh[v] = 0xFFFF;
    }
    for (unsigned v = 0; v < 128; ++v) {
        unsigned c = cls7[v];
        if (!setHas(set, static_cast<unsigned char>(v)) || inside[c] == total[c])
            continue;
        if (fresh[c] == 0xFFFF)
            fresh[c] = static_cast<uint16_t>(count++);
        cls7[v] = static_cast<unsigned char>(fresh[c]);
    }
}

// Byte classes of the bytes 1..255 that no test of the surveyed programs tells
// apart: CHR compares the exact byte, classes and the word set the low seven bits.
// Only the programs of the run (in) count: a small automaton gets small rows.
void partition(Build &b, const unsigned char *in, const unsigned char *info) {
    const unsigned char *words = b.words;
    unsigned char cls7[128] = {};
    unsigned count7 = 1;
    bool single[256] = {};
    if (words != nullptr)
        refine(cls7, count7, words);
    for (int32_t p = 0; p < b.n; ++p) {
        if (in[p] == 0 || (info[p] & (kPlain | kEmptyProgram)) != 0)
            continue;
        const unsigned char *d = b.progs[p]->dfa;
        for (unsigned pc = 0; d[pc] != END;) {
            unsigned at = d[pc] == CLOSURE ? pc + 1 : pc;
            if (d[at] == CHR)
                single[d[at + 1]] = true;
            else if (d[at] == CCL || d[at] == NCL)
                refine(cls7, count7, d + at + 1);
            pc += d[pc] == CLOSURE ? closureLength(d[pc + 1]) : itemLength(d[pc]);
        }
    }
    uint16_t idOf[128 + 256];
    for (uint16_t &id : idOf)
        id = 0xFFFF;
    b.classes = 0;
    for (unsigned c = 1; c < 256; ++c) {
        unsigned key = single[c] ? 128 + c : cls7[c & 0x7F];
        if (idOf[key] == 0xFFFF) {
            idOf[key] = static_cast<uint16_t>(b.classes);
            b.rep[b.classes] = static_cast<unsigned char>(c);
            b.wordOf[b.classes] = words != nullptr && setHas(words, static_cast<unsigned char>(c));
            ++b.classes;
        }
        b.classOf[c] = static_cast<unsigned char>(idOf[key]);
    }
    b.byWordCount[0] = b.byWordCount[1] = 0;
    for (unsigned k = 0; k < b.classes; ++k) {
        unsigned w = b.wordOf[k] ? 1 : 0;
        b.byWord[w][b.byWordCount[w]++] = static_cast<unsigned char>(k);
    }
    b.classOf[0] = 0; // never looked up: the NUL ends the subject
    b.endWord = words != nullptr && setHas(words, 0);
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

bool accepts(const Build &b, const unsigned char *item, unsigned k) {
    if (k == kEndClass)
        return false;
    return itemTakes(item, b.rep[k]);
}

// True when the program's END follows pc with nothing to test on the way:
// only group marks and closures, which may run no time.
bool endsFreely(const unsigned char *d, unsigned pc) {
    for (;;) {
        switch (d[pc]) {
        case END: return true;
        case BOT:
        case EOT: pc += 2; break;
        case CLOSURE: pc += closureLength(d[pc + 1]); break;
        default: return false;
        }
    }
}

// Runs thread t at one position, with ctx before it and a byte of class k at
// it (kEndClass for the NUL). The threads it becomes at the next position go
// to the work list, which has room for kStepFanout more. True when the program
// matches here or right after this byte: then it adds no thread, since a
// program that has matched can lower no result any more.
bool stepThread(Run &r, uint32_t t, unsigned ctx, unsigned k) {
    const Build &b = *r.b;
    const unsigned char *d = b.progs[patternOf(t)]->dfa;
    uint32_t *out = as<uint32_t>(r.out);
    const uint32_t base = t & ~kPcMask;
    const uint32_t before = r.outLen;
    const bool atStart = ctx == kAtStart, wordBefore = ctx == kAfterWord;
    const bool wordAt = k == kEndClass ? b.endWord : b.wordOf[k];
    for (unsigned pc = t & kPcMask;;) {
        unsigned char op = d[pc];
        switch (op) {
        case END: r.outLen = before; return true;
        case CHR:
        case ANY:
        case CCL:
        case NCL:
            if (!accepts(b, d + pc, k))
                return false;
            pc += itemLength(op);
            if (endsFreely(d, pc)) {
                r.outLen = before;
                return true;
            }
            out[r.outLen++] = base | pc;
            return false;
        case CLOSURE:
            if (accepts(b, d + pc + 1, k))
                out[r.outLen++] = base | pc;
            pc += closureLength(d[pc + 1]);
            break;
        case BOL:
            if (!atStart)
                return false;
            ++pc;
            break;
        case EOL:
            if (k != kEndClass)
                return false;
            ++pc;
            break;
        case BOW:
            if (!((atStart || !wordBefore) && wordAt))
                return false;
            ++pc;
            break;
        case EOW:
            if (atStart || !wordBefore || wordAt)
                return false;
            ++pc;
            break;
        default: pc += 2; break; // BOT, EOT: only marks
        }
    }
}

bool roomToStep(Run &r) {
    return reserve(*r.b, r.out, (static_cast<size_t>(r.outLen) + kStepFanout) * sizeof(uint32_t));
}

// Steps `count` threads from the arena at off; the lowest program that matched.
int32_t stepList(Run &r, uint32_t off, uint32_t count, unsigned ctx, unsigned k, bool &ok) {
    int32_t match = kNone;
    for (uint32_t i = 0; i < count; ++i) {
        if (!roomToStep(r)) {
            ok = false;
            return match;
        }
        uint32_t t = as<uint32_t>(r.arena)[off + i];
        if (stepThread(r, t, ctx, k) && patternOf(t) < match)
            match = patternOf(t);
    }
    return match;
}

inline void takeClass(Run &r, unsigned k, uint32_t next, bool matched, int32_t p) {
    if (matched)
        r.bucketMatch[k] = std::min(r.bucketMatch[k], p);
    else
        as<uint64_t>(r.pairs)[r.pairCount++] = static_cast<uint64_t>(k) << 32 | next;
}

// The classes among those of word-ness w whose bytes `item` takes: each gets
// thread `next`, or a match of program p when the program has matched.
bool takeItem(Run &r, const unsigned char *item, unsigned w, uint32_t next, bool matched,
              int32_t p) {
    Build &b = *r.b;
    if (!reserve(b, r.pairs,
                 (static_cast<size_t>(r.pairCount) + b.byWordCount[w]) * sizeof(uint64_t)))
        return false;
    if (item[0] == CHR) {
        unsigned k = b.classOf[item[1]];
        if (b.wordOf[k] == (w == 1))
            takeClass(r, k, next, matched, p);
        return true;
    }
    for (unsigned i = 0; i < b.byWordCount[w]; ++i)
        if (accepts(b, item, b.byWord[w][i]))
            takeClass(r, b.byWord[w][i], next, matched, p);
    return true;
}

// Thread t at one position for all classes whose bytes are word bytes (w) or
// not: one walk, its outputs spread over the classes that take them. Threads
// of a program that matched are left for the caller to drop. False when the
// room for them cannot be had.
bool walkAll(Run &r, uint32_t t, unsigned ctx, unsigned w) {
    const Build &b = *r.b;
    const unsigned char *d = b.progs[patternOf(t)]->dfa;
    const int32_t p = patternOf(t);
    const uint32_t base = t & ~kPcMask;
    const bool atStart = ctx == kAtStart, wordBefore = ctx == kAfterWord;
    for (unsigned pc = t & kPcMask;;) {
        unsigned char op = d[pc];
        switch (op) {
        case END:
            for (unsigned i = 0; i < b.byWordCount[w]; ++i)
                r.bucketMatch[b.byWord[w][i]] = std::min(r.bucketMatch[b.byWord[w][i]], p);
            return true;
        case CHR:
        case ANY:
        case CCL:
        case NCL: {
            unsigned next = pc + itemLength(op);
            return takeItem(r, d + pc, w, base | next, endsFreely(d, next), p);
        }
        case CLOSURE:
            if (!takeItem(r, d + pc + 1, w, base | pc, false, p))
                return false;
            pc += closureLength(d[pc + 1]);
            break;
        case BOL:
            if (!atStart)
                return true;
            ++pc;
            break;
        case EOL: return true; // a byte follows
        case BOW:
            if (!((atStart || !wordBefore) && w == 1))
                return true;
            ++pc;
            break;
        case EOW:
            if (atStart || !wordBefore || w == 1)
                return true;
            ++pc;
            break;
        default: pc += 2; break; // BOT, EOT
        }
    }
}

void sortUnique(uint32_t *v, uint32_t &len);

// Steps `count` threads from the arena at off over every class: the buckets.
bool stepAll(Run &r, uint32_t off, uint32_t count, unsigned ctx) {
    Build &b = *r.b;
    const unsigned classes = b.classes;
    for (unsigned k = 0; k < classes; ++k) {
        r.bucketLen[k] = 0;
        r.bucketMatch[k] = kNone;
    }
    r.pairCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t t = as<uint32_t>(r.arena)[off + i];
        for (unsigned w = 0; w < 2; ++w)
            if (b.byWordCount[w] != 0 && !walkAll(r, t, ctx, w))
                return false;
    }
    b.work += count + r.pairCount;
    if (!reserve(b, r.buckets, (static_cast<size_t>(r.pairCount) + 1) * sizeof(uint32_t)))
        return false;
    const uint64_t *pairs = as<uint64_t>(r.pairs);
    for (uint32_t i = 0; i < r.pairCount; ++i)
        ++r.bucketLen[pairs[i] >> 32];
    uint32_t at = 0;
    for (unsigned k = 0; k < classes; ++k) {
        r.bucketAt[k] = at;
        at += r.bucketLen[k];
        r.bucketLen[k] = 0;
    }
    uint32_t *buckets = as<uint32_t>(r.buckets);
    for (uint32_t i = 0; i < r.pairCount; ++i) {
        unsigned k = static_cast<unsigned>(pairs[i] >> 32);
        buckets[r.bucketAt[k] + r.bucketLen[k]++] = static_cast<uint32_t>(pairs[i]);
    }
    for (unsigned k = 0; k < classes; ++k)
        sortUnique(buckets + r.bucketAt[k], r.bucketLen[k]);
    return true;
}

void sortUnique(uint32_t *v, uint32_t &len) {
    bool sorted = true;
    for (uint32_t i = 1; i < len && sorted; ++i)
        sorted = v[i - 1] < v[i];
    if (sorted)
        return;
    std::sort(v, v + len);
    len = static_cast<uint32_t>(std::unique(v, v + len) - v);
}

// Drops from v the threads of the sorted list s.
void dropImplied(uint32_t *v, uint32_t &len, const uint32_t *s, uint32_t sLen) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < len; ++i)
        if (!std::binary_search(s, s + sLen, v[i]))
            v[kept++] = v[i];
    len = kept;
}

bool append(Run &r, const uint32_t *v, uint32_t len, uint32_t &off) {
    if (!reserve(*r.b, r.arena, (static_cast<size_t>(r.arenaLen) + len) * sizeof(uint32_t)))
        return false;
    off = r.arenaLen;
    if (len != 0)
        memcpy(as<uint32_t>(r.arena) + r.arenaLen, v, len * sizeof(uint32_t));
    r.arenaLen += len;
    return true;
}

unsigned initTag(const Run &r) { return kContexts * r.b->classes; }

unsigned contextAfter(const Run &r, unsigned tag) {
    if (tag == initTag(r))
        return kAtStart;
    return r.b->wordOf[tag % r.b->classes] ? kAfterWord : kAfterOther;
}

uint32_t hashThreads(const uint32_t *v, uint32_t len) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < len; ++i)
        h = (h ^ v[i]) * 0xFF51AFD7ED558CCDull;
    return static_cast<uint32_t>(h >> 32);
}

// The start threads of a tag, and what they match at once and at the end.
bool tagReady(Run &r, unsigned tag) {
    Tag *tg = as<Tag>(r.tags) + tag;
    if (tg->ready)
        return true;
    Tag made = {0, 0, kNone, kNone, 0, 0, tag, 0, true};
    if (tag != initTag(r)) {
        unsigned ctx = tag / r.b->classes, k = tag % r.b->classes;
        r.outLen = 0;
        r.b->work += r.starterCount;
        for (uint32_t i = 0; i < r.starterCount; ++i) {
            if (!roomToStep(r))
                return false;
            int32_t p = as<int32_t>(r.starters)[i];
            if (stepThread(r, threadOf(p, 0), ctx, k) && p < made.startMatch)
                made.startMatch = p;
        }
        // In program order, each program's threads by offset: sorted already.
        if (!append(r, as<uint32_t>(r.out), r.outLen, made.sOff))
            return false;
        made.sLen = r.outLen;
        bool ok = true;
        made.endMatch = stepList(r, made.sOff, made.sLen, contextAfter(r, tag), kEndClass, ok);
        if (!ok)
            return false;
        // Tags that imply the same threads in the same context are one: their
        // states are the same, and so are their rows.
        made.hash = hashThreads(as<uint32_t>(r.arena) + made.sOff, made.sLen);
        const unsigned after = contextAfter(r, tag);
        for (unsigned t = 0; t < initTag(r); ++t) {
            const Tag &o = as<Tag>(r.tags)[t];
            if (o.ready && o.same == t && o.hash == made.hash && o.sLen == made.sLen &&
                contextAfter(r, t) == after &&
                (made.sLen == 0 ||
                 memcmp(as<uint32_t>(r.arena) + o.sOff, as<uint32_t>(r.arena) + made.sOff,
                        made.sLen * sizeof(uint32_t)) == 0)) {
                made.same = t;
                r.arenaLen -= made.sLen; // the copy just appended
                made.sOff = o.sOff;
                break;
            }
        }
    }
    *(as<Tag>(r.tags) + tag) = made;
    return true;
}

// The start threads of a tag stepped over every class.
bool tagStepped(Run &r, unsigned tag) {
    if (as<Tag>(r.tags)[tag].stepsAt != 0)
        return true;
    const unsigned classes = r.b->classes;
    if (!reserve(*r.b, r.steps, (static_cast<size_t>(r.stepCount) + classes) * sizeof(TagStep)))
        return false;
    const unsigned ctx = contextAfter(r, tag);
    for (unsigned k = 0; k < classes; ++k)
        if (!tagReady(r, ctx * classes + k))
            return false;
    const Tag tg = as<Tag>(r.tags)[tag];
    if (!stepAll(r, tg.sOff, tg.sLen, ctx))
        return false;
    const uint32_t first = r.stepCount;
    for (unsigned k = 0; k < classes; ++k) {
        uint32_t *out = as<uint32_t>(r.buckets) + r.bucketAt[k];
        const Tag nt = as<Tag>(r.tags)[ctx * classes + k];
        dropImplied(out, r.bucketLen[k], as<uint32_t>(r.arena) + nt.sOff, nt.sLen);
        TagStep st = {0, r.bucketLen[k], r.bucketMatch[k]};
        if (!append(r, out, r.bucketLen[k], st.off))
            return false;
        as<TagStep>(r.steps)[r.stepCount++] = st;
    }
    as<Tag>(r.tags)[tag].stepsAt = first + 1;
    return true;
}

uint32_t hashState(uint32_t tag, int32_t emit, const uint32_t *v, uint32_t len) {
    uint64_t h =
        (static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(emit)) * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < len; ++i)
        h = (h ^ v[i]) * 0xFF51AFD7ED558CCDull;
    return static_cast<uint32_t>(h >> 32);
}

// Cells of a row: a successor per class, then what matched on entering the
// state and what matches if the NUL follows; padded to a power of two.
inline unsigned rowShift(unsigned classes) {
    unsigned shift = 0;
    while ((1u << shift) < classes + 2)
        ++shift;
    return shift;
}

// How cells refer to rows: byte offsets in two bytes when all rows fit in
// 64 KiB; else state numbers in two bytes (a row lies at its number shifted
// left by stateShift); else byte offsets in four bytes.
enum CellForm : unsigned { kShortOffsets, kShortStates, kLongOffsets };

inline CellForm cellForm(uint32_t states, unsigned classes, int32_t n) {
    if (n >= 0xFFFF)
        return kLongOffsets;
    if ((static_cast<size_t>(states) << rowShift(classes)) * 2 <= 0x10000)
        return kShortOffsets;
    return states < 0xFFFF ? kShortStates : kLongOffsets;
}

inline size_t cellBytes(uint32_t states, unsigned classes, int32_t n) {
    return cellForm(states, classes, n) == kLongOffsets ? 4 : 2;
}

// Rows start on a cache line of their own.
constexpr size_t kRowAlign = 64;

// Bytes of the finished automaton with this many states.
size_t automatonBytes(uint32_t states, unsigned classes, int32_t n) {
    return sizeof(RegExpSet) + kRowAlign +
           (static_cast<size_t>(states) << rowShift(classes)) * cellBytes(states, classes, n);
}

bool growTable(Run &r) {
    uint32_t cap = r.tableCap != 0 ? r.tableCap * 2 : 1024;
    Grow fresh = {nullptr, 0};
    if (!reserve(*r.b, fresh, static_cast<size_t>(cap) * sizeof(uint32_t)))
        return false;
    uint32_t *slots = as<uint32_t>(fresh);
    const State *states = as<State>(r.states);
    for (uint32_t s = 0; s < r.stateCount; ++s) {
        uint32_t at = states[s].hash & (cap - 1);
        while (slots[at] != 0)
            at = (at + 1) & (cap - 1);
        slots[at] = s + 1;
    }
    drop(*r.b, r.table);
    r.table = fresh;
    r.tableCap = cap;
    return true;
}

// The state of these threads beyond the tag's, added when new; false on
// overflow or a failed allocation.
bool stateOf(Run &r, uint32_t tag, int32_t emit, const uint32_t *v, uint32_t len,
             unsigned char depth, uint32_t &id) {
    // Most successors hold no thread beyond their tag's.
    const bool bare = len == 0 && emit == kNone;
    if (bare && as<Tag>(r.tags)[tag].ready && as<Tag>(r.tags)[tag].bare != 0) {
        id = as<Tag>(r.tags)[tag].bare - 1;
        return true;
    }
    uint32_t hash = hashState(tag, emit, v, len);
    uint32_t mask = r.tableCap - 1;
    uint32_t at = hash & mask;
    for (uint32_t slot; (slot = as<uint32_t>(r.table)[at]) != 0; at = (at + 1) & mask) {
        const State &s = as<State>(r.states)[slot - 1];
        if (s.hash == hash && s.tag == tag && s.emit == emit && s.rLen == len &&
            (len == 0 || memcmp(as<uint32_t>(r.arena) + s.rOff, v, len * sizeof(uint32_t)) == 0)) {
            id = slot - 1;
            return true;
        }
    }
    const Build &b = *r.b;
    // Four-byte cells hold byte offsets of rows: they must stay below 2^32.
    if (r.stateCount >= (UINT32_MAX / 4 >> rowShift(b.classes)) - 1 ||
        automatonBytes(r.stateCount + 1, b.classes, b.n) > b.budget) {
        r.b->overflow = true;
        return false;
    }
    if (b.work > b.workLimit) {
        r.b->overflow = true;
        r.b->outOfWork = true;
        return false;
    }
    if (b.work > b.runLimit) {
        r.b->overflow = true;
        r.b->runOutOfWork = true;
        return false;
    }
    if (!tagReady(r, tag))
        return false;
    State s = {tag, 0, len, hash, emit, kNone, depth};
    // What matches if the NUL follows: the tag's threads and these.
    r.outLen = 0;
    if (!append(r, v, len, s.rOff))
        return false;
    bool ok = true;
    int32_t endHere = stepList(r, s.rOff, len, contextAfter(r, tag), kEndClass, ok);
    if (!ok)
        return false;
    int32_t endTag = as<Tag>(r.tags)[tag].endMatch;
    s.end = std::min(endHere, endTag);
    if (!reserve(*r.b, r.states, (static_cast<size_t>(r.stateCount) + 1) * sizeof(State)))
        return false;
    id = r.stateCount++;
    as<State>(r.states)[id] = s;
    if (bare)
        as<Tag>(r.tags)[tag].bare = id + 1;
    if (static_cast<uint64_t>(r.stateCount) * 2 > r.tableCap) {
        if (!growTable(r))
            return false;
    } else {
        at = hash & mask;
        while (as<uint32_t>(r.table)[at] != 0)
            at = (at + 1) & mask;
        as<uint32_t>(r.table)[at] = id + 1;
    }
    return true;
}

// Fills the row of state s: one successor per class.
bool expand(Run &r, uint32_t s) {
    const Build &b = *r.b;
    const unsigned classes = b.classes;
    const State st = as<State>(r.states)[s];
    if (!tagStepped(r, st.tag))
        return false;
    if (!reserve(*r.b, r.rows, (static_cast<size_t>(s) + 1) * classes * sizeof(uint32_t)))
        return false;
    const unsigned ctx = contextAfter(r, st.tag);
    const uint32_t stepsAt = as<Tag>(r.tags)[st.tag].stepsAt - 1;
    r.b->work += st.rLen;
    if (!stepAll(r, st.rOff, st.rLen, ctx))
        return false;
    for (unsigned k = 0; k < classes; ++k) {
        // Empty matches at this byte depend on the byte's own tag.
        const int32_t startMatch = as<Tag>(r.tags)[ctx * classes + k].startMatch;
        const unsigned next = as<Tag>(r.tags)[ctx * classes + k].same;
        uint32_t *out = as<uint32_t>(r.buckets) + r.bucketAt[k];
        uint32_t outLen = r.bucketLen[k];
        const Tag nt = as<Tag>(r.tags)[next];
        dropImplied(out, outLen, as<uint32_t>(r.arena) + nt.sOff, nt.sLen);
        const TagStep ts = as<TagStep>(r.steps)[stepsAt + k];
        const int32_t match = std::min(r.bucketMatch[k], std::min(ts.match, startMatch));
        // The new state's own threads: the tag's step and the state's, merged.
        if (!reserve(*r.b, r.merged, (static_cast<size_t>(outLen) + ts.len) * sizeof(uint32_t)))
            return false;
        // Programs from the one matched here on can lower no result: dropped.
        const uint32_t *a = as<uint32_t>(r.arena) + ts.off;
        const uint32_t *o = out;
        uint32_t *m = as<uint32_t>(r.merged);
        uint32_t aLen = ts.len, oLen = outLen;
        if (match != kNone) {
            const uint32_t limit = threadOf(match, 0);
            aLen = static_cast<uint32_t>(std::lower_bound(a, a + aLen, limit) - a);
            oLen = static_cast<uint32_t>(std::lower_bound(o, o + oLen, limit) - o);
        }
        uint32_t ia = 0, io = 0, len = 0;
        while (ia < aLen || io < oLen) {
            if (io == oLen || (ia < aLen && a[ia] < o[io]))
                m[len++] = a[ia++];
            else if (ia == aLen || o[io] < a[ia])
                m[len++] = o[io++];
            else {
                m[len++] = a[ia++];
                ++io;
            }
        }
        r.b->work += 1 + len;
        uint32_t id;
        if (!stateOf(r, next, match, m, len, static_cast<unsigned char>(st.depth + 1), id))
            return false;
        as<uint32_t>(r.rows)[static_cast<size_t>(s) * classes + k] = id;
    }
    return true;
}

void releaseRun(Run &r) {
    Build &b = *r.b;
    drop(b, r.starters);
    drop(b, r.arena);
    drop(b, r.tags);
    drop(b, r.steps);
    drop(b, r.states);
    drop(b, r.table);
    drop(b, r.rows);
    drop(b, r.out);
    drop(b, r.merged);
    drop(b, r.pairs);
    drop(b, r.buckets);
}

template <typename Cell> void fillRows(Run &r, Cell *to, bool numbers) {
    const unsigned classes = r.b->classes;
    const unsigned shift = rowShift(classes);
    const uint32_t *from = as<uint32_t>(r.rows);
    const State *states = as<State>(r.states);
    const Cell none = static_cast<Cell>(~Cell{0});
    for (uint32_t s = 0; s < r.stateCount; ++s, to += size_t{1} << shift) {
        // A state at the depth limit keeps successors 0: the query stops before them.
        if (s < r.expanded)
            for (unsigned k = 0; k < classes; ++k) {
                uint32_t next = from[static_cast<size_t>(s) * classes + k];
                to[k] = static_cast<Cell>(numbers ? next : (next << shift) * sizeof(Cell));
            }
        to[classes] = states[s].emit == kNone ? none : static_cast<Cell>(states[s].emit);
        to[classes + 1] = states[s].end == kNone ? none : static_cast<Cell>(states[s].end);
    }
}

// The finished automaton in one block of the caller's memory.
RegExpSet *finish(Run &r, int32_t patterns, int32_t lowest) {
    Build &b = *r.b;
    size_t bytes = automatonBytes(r.stateCount, b.classes, b.n);
    auto *block = static_cast<unsigned char *>(b.mem->alloc(bytes));
    if (block == nullptr) {
        b.noMemory = true;
        return nullptr;
    }
    auto *set = reinterpret_cast<RegExpSet *>(block);
    set->bytes = bytes;
    set->states = r.stateCount;
    set->classes = b.classes;
    set->patterns = patterns;
    set->automata = 1;
    set->lowest = lowest;
    set->next = nullptr;
    const CellForm form = cellForm(r.stateCount, b.classes, b.n);
    set->cellBytes = static_cast<uint32_t>(cellBytes(r.stateCount, b.classes, b.n));
    set->rowShift = rowShift(b.classes);
    set->stateShift = form == kShortStates ? set->rowShift + 1 : 0;
    for (unsigned c = 0; c < 256; ++c)
        set->classOffset[c] = static_cast<uint16_t>(b.classOf[c] * set->cellBytes);
    unsigned char *rows = block + sizeof(RegExpSet);
    rows += (kRowAlign - reinterpret_cast<uintptr_t>(rows) % kRowAlign) % kRowAlign;
    if (set->cellBytes == 2)
        fillRows(r, reinterpret_cast<uint16_t *>(rows), form == kShortStates);
    else
        fillRows(r, reinterpret_cast<uint32_t *>(rows), false);
    set->rows = rows;
    return set;
}

// One construction over the programs marked in `in`: the automaton, or null
// with b.overflow or b.noMemory set.
RegExpSet *buildOnce(Build &b, const unsigned char *in, const unsigned char *info) {
    ++b.builds;
    b.overflow = false;
    // Each run may spend half of what the build has left, so that all of them
    // together stay within its bound; the run of no pattern always may.
    b.runOutOfWork = false;
    b.runLimit = b.work + static_cast<uint64_t>(b.n) +
                 (b.totalLimit > b.work ? (b.totalLimit - b.work) / 2 : 0);
    if (memchr(in, 1, static_cast<size_t>(b.n)) == nullptr) {
        b.runLimit = UINT64_MAX;
    } else if (b.work >= b.totalLimit) {
        b.overflow = b.runOutOfWork = true; // nothing left: not even the scans
        return nullptr;
    }
    b.work += static_cast<uint64_t>(b.n); // the scans over the list below
    Run r = {};
    r.b = &b;
    RegExpSet *set = nullptr;
    int32_t patterns = 0, lowest = kNone;
    uint32_t anchored = 0;
    partition(b, in, info);
    for (int32_t p = 0; p < b.n; ++p) {
        if (in[p] == 0)
            continue;
        ++patterns;
        lowest = std::min(lowest, p);
        if ((info[p] & kEmptyProgram) != 0)
            continue;
        if ((info[p] & kAnchored) != 0) {
            ++anchored;
        } else {
            if (!reserve(b, r.starters, (static_cast<size_t>(r.starterCount) + 1) * 4))
                goto done;
            as<int32_t>(r.starters)[r.starterCount++] = p;
        }
    }
    if (!reserve(b, r.tags, (static_cast<size_t>(initTag(r)) + 1) * sizeof(Tag)) || !growTable(r) ||
        !reserve(b, r.out, (static_cast<size_t>(anchored) + 1) * 4))
        goto done;
    // The start state: the one attempt of each anchored program, at the start.
    for (int32_t p = 0; p < b.n; ++p)
        if (in[p] != 0 && (info[p] & (kEmptyProgram | kAnchored)) == kAnchored)
            as<uint32_t>(r.out)[r.outLen++] = threadOf(p, 0);
    {
        // The work list is reused by stateOf: keep the start threads elsewhere.
        if (!reserve(b, r.merged, (static_cast<size_t>(r.outLen) + 1) * 4))
            goto done;
        memcpy(r.merged.data, r.out.data, r.outLen * sizeof(uint32_t));
        uint32_t id;
        if (!stateOf(r, initTag(r), kNone, as<uint32_t>(r.merged), r.outLen, 0, id))
            goto done;
    }
    for (uint32_t s = 0; s < r.stateCount && as<State>(r.states)[s].depth < RE_SET_MAX_SUBJECT;
         r.expanded = ++s)
        if (!expand(r, s))
            goto done;
    set = finish(r, patterns, lowest);
done:
    releaseRun(r);
    return set;
}

void markAll(unsigned char *plain, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        plain[i] = 1;
}

// What a build works from: per program its survey, the committed programs
// (those the kept automaton holds), the programs of the next run, the candidates.
struct Choice {
    unsigned char *info;
    unsigned char *keep;
    unsigned char *in;
    const int32_t *cand;
    int32_t m;
};

// A run over the committed programs and the candidates [start, start + count).
RegExpSet *probe(Build &b, Choice &c, int32_t start, int32_t count) {
    memcpy(c.in, c.keep, static_cast<size_t>(b.n));
    for (int32_t i = start; i < start + count; ++i)
        c.in[c.cand[i]] = 1;
    return buildOnce(b, c.in, c.info);
}

// Replaces *kept by got when there is one.
bool took(Build &b, RegExpSet **kept, RegExpSet *got) {
    if (got == nullptr)
        return false;
    reSetFree(*kept, b.mem);
    *kept = got;
    return true;
}

// Adds what fits of the candidates [start, end) to the kept automaton's
// programs: the longest prefix that fits is found by halving, the candidate
// after it is left out, and the rest is tried again. `overflows` tells that all
// of them together are known not to fit. False on a failed allocation.
bool fitRange(Build &b, Choice &c, RegExpSet **kept, int32_t start, int32_t end, bool overflows) {
    if (!overflows && start < end) {
        if (took(b, kept, probe(b, c, start, end - start))) {
            memcpy(c.keep, c.in, static_cast<size_t>(b.n));
            return true;
        }
        if (b.noMemory)
            return false;
    }
    while (start < end && b.builds < kMaxBuilds) {
        // keep + cand[start, start + lo) fits (kept); keep + cand[start, start + hi) does not.
        int32_t lo = 0, hi = end - start;
        while (hi - lo > 1 && b.builds < kMaxBuilds) {
            // A run's share of the work halves each time: after one that ran
            // out of it, a quarter of the programs, so that the next can fit.
            int32_t mid = lo + std::max((hi - lo) / (b.runOutOfWork ? 4 : 2), 1);
            if (took(b, kept, probe(b, c, start, mid)))
                lo = mid;
            else if (b.noMemory)
                return false;
            else
                hi = mid;
        }
        for (int32_t i = start; i < start + lo; ++i)
            c.keep[c.cand[i]] = 1;
        if (hi - lo > 1)
            return true; // no runs left: the rest stays plain
        start += lo + 1; // cand[start + lo] overflows: it stays plain
        if (start >= end || b.builds >= kMaxBuilds)
            return true;
        if (took(b, kept, probe(b, c, start, end - start))) {
            memcpy(c.keep, c.in, static_cast<size_t>(b.n));
            return true;
        }
        if (b.noMemory)
            return false;
    }
    return true;
}

// All candidates at once; when they overflow, first those that are not risky
// (they come first in cand, `safe` of them), then what fits of the risky ones.
// Null on a failed allocation or a budget too small for no pattern.
RegExpSet *fit(Build &b, Choice &c, int32_t safe) {
    RegExpSet *kept = probe(b, c, 0, c.m);
    if (kept != nullptr) {
        memcpy(c.keep, c.in, static_cast<size_t>(b.n));
        return kept;
    }
    if (b.noMemory)
        return nullptr;
    bool ok;
    if (safe < c.m && safe > 0 && (kept = probe(b, c, 0, safe)) != nullptr) {
        memcpy(c.keep, c.in, static_cast<size_t>(b.n));
        ok = fitRange(b, c, &kept, safe, c.m, true);
    } else {
        // The programs that are not risky overflow by themselves: the risky stay plain.
        if (b.noMemory || (kept = probe(b, c, 0, 0)) == nullptr)
            return nullptr;
        ok = fitRange(b, c, &kept, 0, safe > 0 ? safe : c.m, safe == c.m || safe == 0);
    }
    if (ok)
        return kept;
    reSetFree(kept, b.mem);
    return nullptr;
}

// How much a risky program can multiply the states of an automaton, in half
// bits: each item that takes many bytes and has a byte test after it can keep
// a thread alive while others come and go. A closure, `.` or a negated class
// doubles the states for as long as it lasts; a short class (fa[r0-9]t) only
// for the bytes it takes, which few other threads share.
unsigned riskWeight(const RegExpDfa *r) {
    const unsigned char *d = r->dfa;
    unsigned weight = 0, pending = 0;
    for (unsigned pc = 0; d[pc] != END;) {
        const bool closure = d[pc] == CLOSURE;
        const unsigned char taking = closure ? d[pc + 1] : d[pc];
        if (taking == CHR || taking == ANY || taking == CCL || taking == NCL) {
            weight += pending; // a byte test follows the wide items before it
            pending = 0;
            if (closure)
                pending = kClosureWeight;
            else if (taking == ANY || taking == NCL)
                pending = 2;
            else if (taking == CCL)
                pending = 1;
        }
        pc += closure ? closureLength(d[pc + 1]) : itemLength(d[pc]);
    }
    return std::max(weight, 1u);
}

// The first automaton and those behind it, in list order of their lowest
// program, and the gate that tells which of the later ones a subject needs.
struct Chain {
    RegExpSet *tail;
    size_t bytes;    // of every block in the chain, the gate's included
    uint32_t behind; // automata after the first
    uint64_t *gate;  // kGateSlots masks, or null
    uint64_t always; // automata that every subject runs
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

// The gate slot of a string that every match of the program holds: the first
// three bytes of its longest run of CHR items (group marks may lie between),
// or two when the run is that short; false when it has no such run.
bool gateKey(const RegExpDfa *r, uint32_t &slot) {
    const unsigned char *d = r->dfa;
    unsigned bestLen = 0, runLen = 0;
    unsigned char run[3] = {}, best[3] = {};
    for (unsigned pc = 0; d[pc] != END;) {
        const unsigned char op = d[pc];
        if (op == CHR) {
            if (runLen < 3)
                run[runLen] = d[pc + 1];
            if (++runLen > bestLen && bestLen < 3) {
                bestLen = runLen;
                memcpy(best, run, sizeof best);
            }
        } else if (op != BOT && op != EOT) {
            runLen = 0;
        }
        pc += op == CLOSURE ? closureLength(d[pc + 1]) : itemLength(op);
    }
    if (bestLen >= 3)
        slot = gateOf3(best[0], best[1], best[2]);
    else if (bestLen == 2)
        slot = gateOf2(best[0], best[1]);
    return bestLen >= 2;
}

// Appends the automaton of the programs g[0..count) behind the first.
void link(const Build &b, Chain &ch, RegExpSet *set, const int32_t *g, int32_t count) {
    ch.tail->next = set;
    ch.tail = set;
    ch.bytes += set->bytes;
    const uint32_t j = ch.behind++;
    if (ch.gate == nullptr || j >= kGated)
        return;
    gatedOf(ch.gate)[j] = set;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t slot;
        if (gateKey(b.progs[g[i]], slot))
            ch.gate[slot] |= uint64_t{1} << j;
        else
            ch.always |= uint64_t{1} << j;
    }
}

// One automaton for the risky programs g[0..count) within cap bytes; when they
// do not fit, each half on its own with half the room, down to single programs,
// which stay plain when they overflow alone. False on a failed allocation.
bool placeGroup(Build &b, Choice &c, const int32_t *g, int32_t count, size_t cap, Chain &ch) {
    // A share that cannot hold the automaton of no pattern leaves them plain.
    if (count == 0 || b.outOfWork || cap < automatonBytes(1, 1, b.n))
        return true;
    memset(c.in, 0, static_cast<size_t>(b.n));
    for (int32_t i = 0; i < count; ++i)
        c.in[g[i]] = 1;
    b.budget = cap;
    RegExpSet *set = buildOnce(b, c.in, c.info);
    if (set != nullptr) {
        link(b, ch, set, g, count);
        for (int32_t i = 0; i < count; ++i)
            c.keep[g[i]] = 1;
        return true;
    }
    if (b.noMemory)
        return false;
    if (count == 1 || b.outOfWork)
        return true;
    const int32_t half = count / 2;
    const size_t before = ch.bytes;
    if (!placeGroup(b, c, g, half, cap / 2, ch))
        return false;
    const size_t used = ch.bytes - before;
    return placeGroup(b, c, g + half, count - half, cap > used ? cap - used : 0, ch);
}

// The risky candidates cand[safe..m) dealt into groups of at most
// kGroupWeight, each in an automaton of its own within an even share of
// what the first automaton left of the budget.
bool placeRisky(Build &b, Choice &c, int32_t safe, const uint16_t *weight, size_t budget,
                uint64_t work, Chain &ch) {
    int32_t groups = 0;
    uint32_t sum = 0;
    for (int32_t i = safe; i < c.m; ++i) {
        if (i == safe || sum + weight[i] > kGroupWeight) {
            ++groups;
            sum = 0;
        }
        sum += weight[i];
    }
    b.workLimit = b.work + work;
    // With several automata behind the first, a subject runs only those it may match.
    if (groups > 1 && budget >= ch.bytes + 2 * kGateBytes) {
        ch.gate = static_cast<uint64_t *>(b.mem->alloc(kGateBytes));
        if (ch.gate == nullptr) {
            b.noMemory = true;
            return false;
        }
        ch.bytes += kGateBytes;
    }
    for (int32_t i = safe; i < c.m && !b.outOfWork; --groups) {
        int32_t end = i + 1;
        for (uint32_t held = weight[i]; end < c.m && held + weight[end] <= kGroupWeight; ++end)
            held += weight[end];
        const size_t left = budget > ch.bytes ? budget - ch.bytes : 0;
        const size_t share = left / static_cast<size_t>(std::max(groups, 1));
        if (!placeGroup(b, c, c.cand + i, end - i, share, ch))
            return false;
        i = end;
    }
    return true;
}

// Every candidate in one automaton when the risky ones are few enough;
// else the safe ones in the first, as one list always was, and the risky
// ones in automata of their own behind it. Null on a failed allocation or
// a budget too small for no pattern.
RegExpSet *fitTiers(Build &b, Choice &c, int32_t safe, const uint16_t *weight, size_t budget) {
    if (safe == c.m)
        return fit(b, c, safe);
    uint32_t total = 0;
    for (int32_t i = safe; i < c.m; ++i)
        total += weight[i];
    // What a failed try at one automaton spent counts against the risky ones' work.
    uint64_t spent = 0;
    if (total <= kGroupWeight) {
        b.workLimit = RE_SET_RISKY_WORK / 2;
        RegExpSet *all = probe(b, c, 0, c.m);
        spent = b.work;
        if (all != nullptr) {
            memcpy(c.keep, c.in, static_cast<size_t>(b.n));
            return all;
        }
        if (b.noMemory)
            return nullptr;
        b.outOfWork = false;
    }
    b.workLimit = UINT64_MAX;
    const int32_t m = c.m;
    c.m = safe;
    RegExpSet *first = fit(b, c, safe);
    c.m = m;
    if (first == nullptr)
        return nullptr;
    Chain ch = {first, first->bytes, 0, nullptr, 0};
    // One state's expansion may run past a bound before it is checked.
    const uint64_t left = spent < RE_SET_RISKY_WORK ? RE_SET_RISKY_WORK - spent : 0;
    const bool ok = placeRisky(b, c, safe, weight, budget, left, ch);
    first->gate = ch.gate;
    first->gateAlways = ch.always;
    if (!ok) {
        reSetFree(first, b.mem);
        return nullptr;
    }
    return first;
}

} // namespace

RegExpSet *reSetBuild(const RegExpDfa *const progs[], int32_t n, size_t budget,
                      const RegExpSetMemory *mem, unsigned char plain[]) {
    if (n < 0 || (n > 0 && (progs == nullptr || plain == nullptr)))
        return nullptr;
    markAll(plain, n);
    if (mem == nullptr || mem->alloc == nullptr || mem->release == nullptr)
        return nullptr;
    Build b = {};
    b.progs = progs;
    b.n = n;
    b.mem = mem;
    b.budget = budget;
    b.scratchLimit = budget > SIZE_MAX / kScratchPerBudget
                         ? SIZE_MAX
                         : std::max(kScratchFloor, budget * kScratchPerBudget);
    b.workLimit = UINT64_MAX;
    b.totalLimit = RE_SET_BUILD_WORK + RE_SET_BUILD_WORK_PER_PROGRAM * static_cast<uint64_t>(n);
    Grow info = {nullptr, 0}, keep = {nullptr, 0}, in = {nullptr, 0}, cand = {nullptr, 0};
    RegExpSet *kept = nullptr;
    const size_t bytes = static_cast<size_t>(n) + 1;
    // The candidates, then their risk weights, in one block.
    if (reserve(b, info, bytes) && reserve(b, keep, bytes) && reserve(b, in, bytes) &&
        reserve(b, cand, bytes * (sizeof(int32_t) + sizeof(uint16_t)))) {
        Choice c = {info.data, keep.data, in.data, as<int32_t>(cand), 0};
        auto *weight = reinterpret_cast<uint16_t *>(cand.data + bytes * sizeof(int32_t));
        const unsigned char *&words = b.words;
        for (int32_t p = 0; p < n; ++p) {
            unsigned char f = p < kMaxPatterns && progs[p] != nullptr ? survey(progs[p]) : kPlain;
            if ((f & kWordTest) != 0) {
                // Word tests read the word set: one set for the whole automaton.
                if (words == nullptr)
                    words = progs[p]->chrtyp;
                else if (memcmp(words, progs[p]->chrtyp, VEK_RE_SET_SIZE) != 0)
                    f = kPlain;
            }
            c.info[p] = f;
            if ((f & kEmptyProgram) != 0)
                c.keep[p] = 1; // never matches: held from the start
            else if ((f & (kPlain | kRisky)) == 0)
                as<int32_t>(cand)[c.m++] = p;
        }
        // The risky candidates after the others, each group in list order.
        const int32_t safe = c.m;
        for (int32_t p = 0; p < n; ++p)
            if ((c.info[p] & (kPlain | kRisky)) == kRisky) {
                weight[c.m] = static_cast<uint16_t>(
                    std::min(riskWeight(progs[p]), static_cast<unsigned>(kGroupWeight + 1)));
                as<int32_t>(cand)[c.m++] = p;
            }
        kept = fitTiers(b, c, safe, weight, budget);
    }
    if (kept != nullptr) {
        // The first block holds the totals of the whole chain.
        kept->builds = b.builds;
        kept->work = b.work;
        if (kept->gate != nullptr)
            kept->bytes += kGateBytes;
        for (const RegExpSet *t = kept->next; t != nullptr; t = t->next) {
            kept->bytes += t->bytes;
            kept->states += t->states;
            kept->patterns += t->patterns;
            ++kept->automata;
        }
        for (int32_t p = 0; p < n; ++p)
            plain[p] = keep.data[p] != 0 ? 0 : 1;
    }
    drop(b, info);
    drop(b, keep);
    drop(b, in);
    drop(b, cand);
    return kept;
}

void reSetFree(RegExpSet *set, const RegExpSetMemory *mem) {
    if (set == nullptr || mem == nullptr || mem->release == nullptr)
        return;
    if (set->gate != nullptr)
        mem->release(set->gate);
    while (set != nullptr) {
        RegExpSet *next = set->next;
        mem->release(set);
        set = next;
    }
}

namespace {

// A byte costs one lookup and one add: cells hold byte offsets of rows.
template <typename Cell> inline Cell cellAt(const unsigned char *rows, uint32_t offset) {
    return *reinterpret_cast<const Cell *>(rows + offset);
}

// Shift is 0 for cells that hold byte offsets, else the state numbers' shift.
template <typename Cell, unsigned Shift>
int32_t findIn(const RegExpSet *set, const unsigned char *s) {
    const auto *rows = static_cast<const unsigned char *>(set->rows);
    const uint32_t emitAt = set->classes * sizeof(Cell), endAt = emitAt + sizeof(Cell);
    const Cell none = static_cast<Cell>(~Cell{0});
    uint32_t at = 0;
    Cell best = none;
    for (unsigned i = 0;; ++i) {
        unsigned char c = s[i];
        if (c == '\0')
            break;
        if (i == RE_SET_MAX_SUBJECT)
            return RE_SET_UNDECIDED;
        at = static_cast<uint32_t>(cellAt<Cell>(rows, at + set->classOffset[c])) << Shift;
        best = std::min(best, cellAt<Cell>(rows, at + emitAt));
    }
    best = std::min(best, cellAt<Cell>(rows, at + endAt));
    return best == none ? RE_SET_NONE : static_cast<int32_t>(best);
}

int32_t findOne(const RegExpSet *set, const unsigned char *s) {
    if (set->cellBytes == 4)
        return findIn<uint32_t, 0>(set, s);
    switch (set->stateShift) {
    case 0: return findIn<uint16_t, 0>(set, s);
    case 3: return findIn<uint16_t, 3>(set, s);
    case 4: return findIn<uint16_t, 4>(set, s);
    case 5: return findIn<uint16_t, 5>(set, s);
    case 6: return findIn<uint16_t, 6>(set, s);
    case 7: return findIn<uint16_t, 7>(set, s);
    case 8: return findIn<uint16_t, 8>(set, s);
    default: return findIn<uint16_t, 9>(set, s); // 257 cells at most: a shift of 9
    }
}

} // namespace

namespace {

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
        best[k] = 0xFFFF;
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
        found = lower(found, best[k] == 0xFFFF ? RE_SET_NONE : best[k]);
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

int32_t reSetFind(const RegExpSet *set, const char *subject, ReSetQuery *report) {
    assert(subject != nullptr);
    ReSetQuery local;
    ReSetQuery &q = report != nullptr ? *report : local;
    q = ReSetQuery{0, 0};
    if (set == nullptr)
        return RE_SET_NONE;
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    int32_t best = findOne(set, s);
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
        q.lookups += 2 * len;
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
