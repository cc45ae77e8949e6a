// One automaton of the banned list: a subset construction over the threads of
// the programs marked for a run, cut at the depth that a sound cue and its NUL
// reach, written into one block of the caller's memory.
//
// A thread is (program, item offset), the item not yet run at the current
// position. The matcher starts an attempt of every program not anchored by BOL
// at each position before the NUL. Those fresh threads are implied by the tag
// instead of being stored in each state: a tag is (context before the byte,
// class of the byte), its start threads and their next step on every class are
// worked out once, and a state keeps only the threads that the tag does not
// imply. States are made breadth first; each records the lowest program that
// matched on entering it and the lowest that matches if the NUL follows.
#include <string.h>

#include <algorithm>
#include <bit>

#include "regexp/set_internal.h"

namespace reset {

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
        if (r.b->overflow) {
            ok = false;
            return match;
        }
    }
    return match;
}

bool isSorted(const uint32_t *v, uint32_t len);

// Steps `count` threads from the arena at off over every class: the buckets.
bool stepAll(Run &r, uint32_t off, uint32_t count, unsigned ctx) {
    Build &b = *r.b;
    const unsigned classes = b.classes;
    for (unsigned k = 0; k < classes; ++k) {
        r.bucketLen[k] = 0;
        r.bucketMatch[k] = kNone;
    }
    r.pairCount = 0;
    // Each walk charges the items it reads and the classes it tests; a pair
    // it writes costs no more than that to bucket below.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t t = as<uint32_t>(r.arena)[off + i];
        for (unsigned w = 0; w < 2; ++w)
            if (b.byWordCount[w] != 0 && !walkAll(r, t, ctx, w))
                return false;
    }
    if (!charge(b, count) ||
        !reserve(b, r.buckets, (static_cast<size_t>(r.pairCount) + 1) * sizeof(uint32_t)))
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
    // Sorting the successors is work too (programs of many closures make
    // long, unsorted buckets on every state): a sort that would pass the
    // bound is not begun.
    for (unsigned k = 0; k < classes; ++k) {
        uint32_t *v = buckets + r.bucketAt[k];
        uint32_t &len = r.bucketLen[k];
        if (isSorted(v, len))
            continue;
        if (!charge(b, uint64_t{len} * std::bit_width(len)))
            return false;
        std::sort(v, v + len);
        len = static_cast<uint32_t>(std::unique(v, v + len) - v);
    }
    return true;
}

// Whether v[0..len) rises strictly (sorted, no repeats).
bool isSorted(const uint32_t *v, uint32_t len) {
    for (uint32_t i = 1; i < len; ++i)
        if (v[i - 1] >= v[i])
            return false;
    return true;
}

// Drops from v the threads of the sorted list s: a binary search each, charged.
bool dropImplied(Build &b, uint32_t *v, uint32_t &len, const uint32_t *s, uint32_t sLen) {
    if (sLen == 0)
        return true;
    if (!charge(b, uint64_t{len} * std::bit_width(sLen)))
        return false;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < len; ++i)
        if (!std::binary_search(s, s + sLen, v[i]))
            v[kept++] = v[i];
    len = kept;
    return true;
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
        for (uint32_t i = 0; i < r.starterCount; ++i) {
            if (!roomToStep(r))
                return false;
            int32_t p = as<int32_t>(r.starters)[i];
            if (stepThread(r, threadOf(p, 0), ctx, k) && p < made.startMatch)
                made.startMatch = p;
            if (r.b->overflow)
                return false;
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
        // states are the same, and so are their rows. Hashing the threads and
        // looking at every tag is charged, and each comparison of threads.
        if (!charge(*r.b, uint64_t{made.sLen} + initTag(r)))
            return false;
        made.hash = hashThreads(as<uint32_t>(r.arena) + made.sOff, made.sLen);
        const unsigned after = contextAfter(r, tag);
        for (unsigned t = 0; t < initTag(r); ++t) {
            const Tag &o = as<Tag>(r.tags)[t];
            if (!o.ready || o.same != t || o.hash != made.hash || o.sLen != made.sLen ||
                contextAfter(r, t) != after)
                continue;
            if (!charge(*r.b, made.sLen))
                return false;
            if (made.sLen == 0 ||
                memcmp(as<uint32_t>(r.arena) + o.sOff, as<uint32_t>(r.arena) + made.sOff,
                       made.sLen * sizeof(uint32_t)) == 0) {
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
        if (!dropImplied(*r.b, out, r.bucketLen[k], as<uint32_t>(r.arena) + nt.sOff, nt.sLen))
            return false;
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
    if (n >= kNone16)
        return kLongOffsets;
    if ((static_cast<size_t>(states) << rowShift(classes)) * 2 <= 0x10000)
        return kShortOffsets;
    return states < kNone16 ? kShortStates : kLongOffsets;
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

// A table of twice the slots, every state placed again (charged).
bool growTable(Run &r) {
    if (!charge(*r.b, r.stateCount))
        return false;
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
    // Hashing the threads is charged, and each comparison of them.
    if (!charge(*r.b, 1 + uint64_t{len}))
        return false;
    uint32_t hash = hashState(tag, emit, v, len);
    uint32_t mask = r.tableCap - 1;
    uint32_t at = hash & mask;
    for (uint32_t slot; (slot = as<uint32_t>(r.table)[at]) != 0; at = (at + 1) & mask) {
        const State &s = as<State>(r.states)[slot - 1];
        if (s.hash != hash || s.tag != tag || s.emit != emit || s.rLen != len)
            continue;
        if (!charge(*r.b, len))
            return false;
        if (len == 0 || memcmp(as<uint32_t>(r.arena) + s.rOff, v, len * sizeof(uint32_t)) == 0) {
            id = slot - 1;
            return true;
        }
    }
    Build &b = *r.b;
    // Four-byte cells hold byte offsets of rows: they must stay below 2^32.
    if (r.stateCount >= (UINT32_MAX / 4 >> rowShift(b.classes)) - 1 ||
        automatonBytes(r.stateCount + 1, b.classes, b.n) > b.budget) {
        r.b->overflow = true;
        return false;
    }
    // A new state costs its row: a cell per class written, then copied to the
    // automaton, and what matches there.
    if (!charge(b, b.classes + 2))
        return false;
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
    if (!stepAll(r, st.rOff, st.rLen, ctx))
        return false;
    for (unsigned k = 0; k < classes; ++k) {
        // Empty matches at this byte depend on the byte's own tag.
        const int32_t startMatch = as<Tag>(r.tags)[ctx * classes + k].startMatch;
        const unsigned next = as<Tag>(r.tags)[ctx * classes + k].same;
        uint32_t *out = as<uint32_t>(r.buckets) + r.bucketAt[k];
        uint32_t outLen = r.bucketLen[k];
        const Tag nt = as<Tag>(r.tags)[next];
        if (!dropImplied(*r.b, out, outLen, as<uint32_t>(r.arena) + nt.sOff, nt.sLen))
            return false;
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
        if (!charge(*r.b, 1 + uint64_t{aLen} + oLen))
            return false;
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
    // The first run, which most lists fit, may spend two thirds of what the
    // build has, each later one half of what is left: all of them together
    // stay within its bound, and a run that does not fit leaves room for a
    // smaller one. The run of no pattern, the last resort, has room of its own.
    b.runOutOfWork = false;
    const uint64_t reserved = static_cast<uint64_t>(b.n) + kEmptyRunWork;
    const uint64_t room = b.totalLimit > reserved ? b.totalLimit - reserved : 0;
    if (memchr(in, 1, static_cast<size_t>(b.n)) == nullptr) {
        b.runLimit = b.totalLimit;
    } else if (b.work >= room) {
        b.overflow = b.runOutOfWork = true; // nothing left: not even the scans
        return nullptr;
    } else {
        const uint64_t left = room - b.work;
        b.runLimit = std::min(room, b.work + static_cast<uint64_t>(b.n) +
                                        (b.builds == 1 ? left / 3 * 2 : left / 2));
    }
    Run r = {};
    r.b = &b;
    RegExpSet *set = nullptr;
    int32_t patterns = 0, lowest = kNone;
    uint32_t anchored = 0;
    // The scans over the list below, and the byte classes.
    if (!charge(b, static_cast<uint64_t>(b.n)) || !partition(b, in, info))
        return nullptr;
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
    // A run that overflowed anywhere never makes an automaton of what it has.
    if (!b.overflow && !b.noMemory)
        set = finish(r, patterns, lowest);
done:
    releaseRun(r);
    return set;
}

} // namespace reset
