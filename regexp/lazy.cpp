// The search of a program without REF over a long subject: a deterministic
// automaton built lazily, state by state, in a fixed cache flushed when full.
//
// A state is an ordered list of threads (program items) in backtracking's
// order of priority, with what lies before the position (the start, a word
// byte). The forward pass adds an attempt at each position at the lowest
// priority and, once a thread reaches the END, drops the threads below it:
// the last END it meets is where backtracking's first success ends. A second
// pass runs the program backwards from that end: the smallest position from
// which the program matches up to it is the match's start, since no earlier
// position starts any match. A step is a table lookup a byte; a state costs
// its threads once, so the cost per byte does not grow with the closures.
#include <string.h>

#include "regexp/exec.h"
#include "regexp/memo.h"

namespace {

constexpr unsigned kMaxItems = VEK_RE_DFA_SIZE + 1;
// The cache: state records of 16-bit words (transitions, flags, count,
// threads). Offsets, a match bit and the unknown mark fit one word.
constexpr unsigned kArenaWords = 12288;
constexpr unsigned kHashSlots = 2048; // a power of two
constexpr uint16_t kUnknown = 0x7FFF;
constexpr uint16_t kMatchBit = 0x8000;
constexpr uint16_t kNoState = 0xFFFF;
static_assert(kArenaWords < kUnknown, "an offset is never the unknown mark");
// The byte that no consumer takes: the NUL forward, the subject's start backwards.
constexpr unsigned kEdge = 256;

// Flags of a state: what lies on the far side of its position (the start,
// or the end backwards; a word byte), and what the search has seen.
enum : uint16_t {
    kCtxEdge = 1, // forward: the subject's start; backwards: its end
    kCtxWord = 2, // the byte beyond is a word byte
    kMatched = 4, // forward: a thread has reached the END, no more attempts
    kDead = 8,    // nothing can run on
    kEdgeKnown = 16,
    kEdgeMatch = 32, // the END is reached at the edge
    kIdentity = kCtxEdge | kCtxWord | kMatched | kDead
};

struct Lazy {
    const ReChecked *prog;
    const unsigned char *chrtyp;
    bool backwards, anchored, words;
    unsigned items;
    uint16_t itemAt[kMaxItems]; // in the direction of the pass
    unsigned char classOf[256];
    unsigned char classSize[256];
    unsigned char rep[256]; // a byte of each class
    unsigned classes;       // at most 255: none is empty
    uint16_t arena[kArenaWords];
    unsigned used, states, flushes;
    uint16_t hash[kHashSlots];
    uint16_t list[kMaxItems + 1], cons[kMaxItems], next[kMaxItems];
    uint32_t seen[kMaxItems], taken[kMaxItems];
    uint32_t gen;
    bool reached; // a thread reached the END in the last closure
    unsigned long long steps;
};

// Where the state's parts lie: transitions first, a word each, for one lookup a byte.
inline unsigned flagsAt(const Lazy &z, unsigned o) { return o + z.classes; }
inline unsigned countAt(const Lazy &z, unsigned o) { return o + z.classes + 1; }
inline unsigned threadsAt(const Lazy &z, unsigned o) { return o + z.classes + 2; }

void splitOff(Lazy &z, unsigned char b) {
    unsigned k = z.classOf[b];
    if (z.classSize[k] <= 1)
        return;
    --z.classSize[k];
    z.classOf[b] = static_cast<unsigned char>(z.classes);
    z.classSize[z.classes++] = 1;
}

// Splits every class by membership in set (low seven bits, as every set): the
// members of a class that is only partly in it get a class of their own.
void splitBy(Lazy &z, const unsigned char *set) {
    unsigned char inSet[256] = {};
    unsigned char moved[256];
    z.steps += 8;
    for (unsigned b = 1; b < 256; ++b)
        inSet[z.classOf[b]] = static_cast<unsigned char>(
            inSet[z.classOf[b]] + (setHas(set, static_cast<unsigned char>(b)) ? 1 : 0));
    const unsigned before = z.classes;
    for (unsigned k = 0; k < before; ++k) {
        moved[k] = static_cast<unsigned char>(k);
        if (inSet[k] > 0 && inSet[k] < z.classSize[k]) {
            z.classSize[k] = static_cast<unsigned char>(z.classSize[k] - inSet[k]);
            z.classSize[z.classes] = inSet[k];
            moved[k] = static_cast<unsigned char>(z.classes++);
        }
    }
    for (unsigned b = 1; b < 256; ++b)
        if (setHas(set, static_cast<unsigned char>(b)))
            z.classOf[b] = moved[z.classOf[b]];
}

// The bytes 1 to 255 by the tests that tell them apart; empty classes are
// numbered away at the end.
void makeClasses(Lazy &z) {
    memset(z.classOf, 0, sizeof z.classOf);
    z.classes = 1;
    z.classSize[0] = 255;
    const unsigned char *lastSet = nullptr;
    ReItem it;
    for (unsigned i = 0; i < z.items; ++i) {
        ++z.steps;
        reItemAt(z.prog->dfa, z.itemAt[i], &it);
        if (it.item == CHR && it.operand != 0)
            splitOff(z, it.operand);
        else if (it.set != nullptr && (lastSet == nullptr || memcmp(lastSet, it.set, 16) != 0))
            splitBy(z, lastSet = it.set);
        z.words |= it.op == BOW || it.op == EOW;
    }
    if (z.words)
        splitBy(z, z.chrtyp);
    for (unsigned b = 255; b > 0; --b)
        z.rep[z.classOf[b]] = static_cast<unsigned char>(b);
    z.steps += 4;
}

void flush(Lazy &z) {
    memset(z.hash, 0xFF, sizeof z.hash);
    z.steps += clearWork(sizeof z.hash);
    z.used = z.states = 0;
    ++z.flushes;
}

unsigned hashOf(const uint16_t *threads, unsigned count, unsigned flags) {
    uint32_t h = 2166136261u ^ flags;
    for (unsigned i = 0; i < count; ++i)
        h = (h ^ threads[i]) * 16777619u;
    return (h ^ (h >> 15)) & (kHashSlots - 1);
}

// The state of these threads and flags: found in the cache or added to it
// (after a flush when it is full). Returns its offset.
unsigned stateOf(Lazy &z, const uint16_t *threads, unsigned count, unsigned flags) {
    z.steps += count + 1;
    unsigned size = z.classes + 2 + count;
    for (;;) {
        unsigned h = hashOf(threads, count, flags);
        for (unsigned probe = 0; probe < kHashSlots; ++probe, h = (h + 1) & (kHashSlots - 1)) {
            unsigned o = z.hash[h];
            if (o == kNoState)
                break;
            if ((z.arena[flagsAt(z, o)] & kIdentity) == flags && z.arena[countAt(z, o)] == count &&
                memcmp(z.arena + threadsAt(z, o), threads, count * sizeof threads[0]) == 0)
                return o;
        }
        if (z.used + size <= kArenaWords && z.states < kHashSlots / 2) {
            unsigned o = z.used;
            z.used += size;
            ++z.states;
            for (unsigned k = 0; k < z.classes; ++k)
                z.arena[o + k] = kUnknown;
            z.arena[flagsAt(z, o)] = static_cast<uint16_t>(flags);
            z.arena[countAt(z, o)] = static_cast<uint16_t>(count);
            memcpy(z.arena + threadsAt(z, o), threads, count * sizeof threads[0]);
            z.hash[h] = static_cast<uint16_t>(o);
            return o;
        }
        flush(z);
    }
}

void newGeneration(Lazy &z) {
    if (++z.gen == 0) {
        memset(z.seen, 0, sizeof z.seen);
        memset(z.taken, 0, sizeof z.taken);
        z.steps += clearWork(sizeof z.seen + sizeof z.taken);
        z.gen = 1;
    }
}

// What lies around the position: on the near side the byte c (kEdge: none), on
// the far side what the state's flags say.
struct Around {
    bool atStart, wordBefore, atEnd, wordAt;
};

Around around(const Lazy &z, unsigned flags, unsigned c) {
    bool edge = (flags & kCtxEdge) != 0, word = (flags & kCtxWord) != 0;
    bool near = c != kEdge && setHas(z.chrtyp, static_cast<unsigned char>(c));
    if (z.backwards)
        return {c == kEdge, near, edge, word};
    return {edge, word, c == kEdge, c == kEdge ? setHas(z.chrtyp, '\0') : near};
}

// The path from thread i at the position up to the items that take a byte
// (queued on cons) or the END; false once the END is reached forward, where
// every thread below it is dropped.
bool follow(Lazy &z, unsigned i, const Around &a, unsigned *ncons) {
    ReItem it;
    for (;; ++i) {
        ++z.steps;
        if (z.seen[i] == z.gen)
            return true;
        z.seen[i] = z.gen;
        if (i == z.items) {
            z.reached = true;
            return z.backwards;
        }
        reItemAt(z.prog->dfa, z.itemAt[i], &it);
        switch (it.op) {
        case CLOSURE: z.cons[(*ncons)++] = static_cast<uint16_t>(i); break;
        case CHR:
        case ANY:
        case CCL:
        case NCL: z.cons[(*ncons)++] = static_cast<uint16_t>(i); return true;
        case BOL:
        case EOL:
        case BOW:
        case EOW:
            if (!reHolds(it.op, a.atStart, a.wordBefore, a.atEnd, a.wordAt))
                return true;
            break;
        case BOT:
        case EOT: break;
        case END:              // only at the stop, which is i == items
        case REF: return true; // none in a program searched here
        }
    }
}

// The closure of the state at o on the byte c (kEdge at the edge): its
// consumers on cons; z.reached tells whether the END was reached.
unsigned closeOver(Lazy &z, unsigned o, unsigned c) {
    unsigned flags = z.arena[flagsAt(z, o)], count = z.arena[countAt(z, o)];
    memcpy(z.list, z.arena + threadsAt(z, o), count * sizeof z.list[0]);
    if (!z.anchored && (flags & kMatched) == 0 && c != kEdge)
        z.list[count++] = 0; // the attempt at this position, last in priority
    newGeneration(z);
    z.reached = false;
    Around a = around(z, flags, c);
    unsigned ncons = 0;
    for (unsigned t = 0; t < count; ++t)
        if (!follow(z, z.list[t], a, &ncons))
            break;
    return ncons;
}

// The transition of the state at o on the class k: the next state's offset,
// with kMatchBit when the END was reached before the byte.
uint16_t transition(Lazy &z, unsigned o, unsigned k) {
    const unsigned char c = z.rep[k];
    unsigned flags = z.arena[flagsAt(z, o)];
    unsigned ncons = closeOver(z, o, c);
    const bool reached = z.reached;
    unsigned count = 0;
    ReItem it;
    for (unsigned j = 0; j < ncons; ++j) {
        ++z.steps;
        unsigned i = z.cons[j];
        reItemAt(z.prog->dfa, z.itemAt[i], &it);
        unsigned to = it.op == CLOSURE ? i : i + 1;
        if (itemTakes(it, c) && z.taken[to] != z.gen) {
            z.taken[to] = z.gen;
            z.next[count++] = static_cast<uint16_t>(to);
        }
    }
    unsigned matched = z.backwards ? 0 : (flags & kMatched) | (reached ? kMatched : 0);
    unsigned nextFlags = matched | (z.words && setHas(z.chrtyp, c) ? kCtxWord : 0);
    if (count == 0 && (z.anchored || matched != 0))
        nextFlags |= kDead;
    const unsigned flushes = z.flushes;
    unsigned to = stateOf(z, z.next, count, nextFlags);
    uint16_t v = static_cast<uint16_t>(to | (reached ? kMatchBit : 0));
    if (z.flushes == flushes) // the state at o is still there
        z.arena[o + k] = v;
    return v;
}

// Whether the END is reached at the edge from the state at o.
bool edgeMatch(Lazy &z, unsigned o) {
    unsigned flags = z.arena[flagsAt(z, o)];
    if ((flags & kEdgeKnown) == 0) {
        closeOver(z, o, kEdge);
        flags |= kEdgeKnown | (z.reached ? kEdgeMatch : 0);
        z.arena[flagsAt(z, o)] = static_cast<uint16_t>(flags);
    }
    return (flags & kEdgeMatch) != 0;
}

void setUp(Lazy &z, const ReChecked *prog, const unsigned char *chrtyp, bool backwards,
           bool anchored) {
    z.prog = prog;
    z.chrtyp = chrtyp;
    z.backwards = backwards;
    z.anchored = anchored;
    z.words = false;
    unsigned n = 0;
    ReItem it;
    for (unsigned ap = 0; ap < prog->stop; ap += it.length) {
        reItemAt(prog->dfa, ap, &it); // before the stop every item runs
        z.itemAt[n++] = static_cast<uint16_t>(ap);
    }
    z.items = n;
    if (backwards)
        for (unsigned i = 0; i < n / 2; ++i) {
            uint16_t t = z.itemAt[i];
            z.itemAt[i] = z.itemAt[n - 1 - i];
            z.itemAt[n - 1 - i] = t;
        }
    z.steps += n;
    makeClasses(z);
    z.gen = 0;
    z.flushes = 0;
    memset(z.seen, 0, sizeof z.seen);
    memset(z.taken, 0, sizeof z.taken);
    z.steps += clearWork(sizeof z.seen + sizeof z.taken);
    flush(z);
}

unsigned contextAt(const Lazy &z, bool edge, unsigned char c) {
    return edge ? kCtxEdge : (z.words && setHas(z.chrtyp, c) ? kCtxWord : 0);
}

// Forward from first: where the first success ends, or null (damaged: the
// damaged item was reached).
const char *forward(Lazy &z, const char *bol, const char *first, bool *damaged) {
    const char *p = first;
    unsigned flags = contextAt(z, p == bol, p == bol ? 0 : static_cast<unsigned char>(p[-1]));
    uint16_t start = 0;
    unsigned o = stateOf(z, &start, z.anchored ? 1 : 0, flags);
    const char *last = nullptr;
    const char *scanned = p;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0') {
            if (edgeMatch(z, o))
                last = p;
            break;
        }
        unsigned k = z.classOf[c];
        uint16_t v = z.arena[o + k];
        if (v == kUnknown)
            v = transition(z, o, k);
        if ((v & kMatchBit) != 0) {
            last = p;
            if (z.prog->damage != nullptr)
                break;
        }
        o = v & ~kMatchBit;
        ++p;
        unsigned f = z.arena[flagsAt(z, o)];
        if ((f & kDead) != 0)
            break;
        if (z.arena[countAt(z, o)] == 0 && (f & kMatched) == 0 && z.prog->filter != reFilterAll) {
            // Nothing runs: on to the next byte an attempt may start on.
            z.steps += static_cast<unsigned long long>(p - scanned);
            if ((p = reNextAttempt(z.prog, p, &z.steps)) == nullptr)
                return nullptr; // no match so far, and no attempt left
            scanned = p;
            o = stateOf(z, &start, 0, contextAt(z, false, static_cast<unsigned char>(p[-1])));
        }
    }
    z.steps += static_cast<unsigned long long>(p - scanned) + 1;
    *damaged = last != nullptr && z.prog->damage != nullptr;
    return *damaged ? nullptr : last;
}

// Backwards from end: the smallest position from which the program matches
// exactly up to end.
const char *backward(Lazy &z, const char *bol, const char *end) {
    const char *p = end;
    uint16_t start = 0;
    unsigned char at = static_cast<unsigned char>(*p);
    unsigned flags = (at == '\0' ? kCtxEdge : 0) | (z.words && setHas(z.chrtyp, at) ? kCtxWord : 0);
    unsigned o = stateOf(z, &start, 1, flags);
    const char *least = nullptr;
    for (; p > bol; --p) {
        unsigned k = z.classOf[static_cast<unsigned char>(p[-1])];
        uint16_t v = z.arena[o + k];
        if (v == kUnknown)
            v = transition(z, o, k);
        if ((v & kMatchBit) != 0)
            least = p;
        o = v & ~kMatchBit;
        if ((z.arena[flagsAt(z, o)] & kDead) != 0)
            break;
    }
    z.steps += static_cast<unsigned long long>(end - p) + 1;
    if (p == bol && edgeMatch(z, o))
        least = p;
    return least;
}

// The search alone, with its cache apart from the simulation's frames.
__attribute__((noinline)) void search(const ReChecked *prog, const unsigned char *chrtyp,
                                      const char *bol, const char *first, bool bolOnly,
                                      ReLazyResult *out) {
    Lazy z;
    z.steps = 1;
    setUp(z, prog, chrtyp, false, bolOnly);
    const char *end = forward(z, bol, first, &out->damaged);
    if (end != nullptr) {
        out->end = end;
        if (bolOnly) {
            out->begin = first;
        } else {
            setUp(z, prog, chrtyp, true, true);
            out->begin = backward(z, bol, end);
        }
    }
    out->steps += z.steps;
}

} // namespace

void reLazySearch(const ReChecked *prog, const unsigned char *chrtyp, const char *bol,
                  const char *first, bool bolOnly, unsigned slotsPerRun, RegExpMatchesPtr matches,
                  ReLazyResult *out) {
    *out = ReLazyResult{nullptr, nullptr, 0, 0, false, false};
    search(prog, chrtyp, bol, first, bolOnly, out);
    if (out->begin == nullptr || !prog->hasGroups)
        return;
    // The winning path takes no byte past the match's end: no path that
    // does can succeed before it, so the simulation over the stretch finds it.
    ReSimResult r;
    reSimulate(prog, chrtyp, bol, out->begin, true, out->end, slotsPerRun, matches, &r);
    out->steps += r.steps;
    out->runs = r.runs;
    out->simulated = true;
}
