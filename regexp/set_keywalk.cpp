// The index's key automaton: Aho-Corasick over the keys as a full table, so
// that a cue's keys are found with one dependent load a byte, whatever the
// list's size. A cell holds the byte offset of the next row (a load and an
// add); the states where some key ends are numbered last, so that "a key
// ends here" is a compare beside the chain. Each such state names its key's
// entries, contiguous and in list order, and the next shorter key that ends
// there too. An entry's literal window bytes are compared with the cue's at
// once, as a 16-byte value and mask; its classes, anchors and gap only when
// they agree. Lists whose table would pass the cap cut their keys to three,
// then two bytes (the window holds the whole key); past that the hashed
// query answers alone.
#include <assert.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "regexp/set_internal.h"

using namespace reset;

namespace {

// The table's cap: 4 MiB, what the first automaton may take too. The
// project's 20,000 syllable names take about a third of it with whole keys;
// a list of keys over many distinct bytes cuts them instead of growing
// without bound (a state's row has a cell for each byte that keys hold).
constexpr size_t kWalkTableCap = size_t{4} << 20;
constexpr unsigned kWholeKey = 4, kShortestKey = 2;
constexpr uint32_t kNoOutput = UINT32_MAX;
constexpr uint32_t kNoKey = UINT32_MAX;
// The cue sits this far into its padded copy: an entry's window may start
// up to 15 bytes before its key, and its 16 bytes end past the cue.
constexpr size_t kPad = 16;
constexpr size_t kCopyBytes = kPad + RE_CUE_LENGTH + 1 + kPad;
static_assert(RE_INDEX_WINDOW == 16, "a window is one 16-byte compare");

size_t roundUp(size_t n) { return (n + 7) & ~size_t{7}; }

// One entry by its automaton key: the key's bytes from the first (its
// length in the low byte), then the list order.
struct Sorted {
    uint64_t key; // bytes left-aligned in bits 63..32, length in bits 7..0
    int32_t ref;
    uint32_t entry;
};

inline uint32_t keyByte(uint64_t key, unsigned j) {
    return static_cast<uint32_t>(key >> (56 - 8 * j)) & 0xFF;
}
inline unsigned keyLength(uint64_t key) { return static_cast<unsigned>(key & 0xFF); }

// Everything the build holds while it works: the entries by key, the trie
// as state numbers + 1 (0: no edge yet), then each state's failure, own key,
// dictionary link and new number, and the breadth-first order.
struct WalkBuild {
    const ReIndex *ix;
    const RegExpSetMemory *mem;
    Sorted *sorted;
    uint32_t keys;      // distinct automaton keys
    uint32_t *keyFirst; // by key: its first entry in sorted; one more at the end
    unsigned classes;   // the keys' bytes, and class 0 for every other byte
    unsigned char classOf[256];
    uint32_t states;
    uint32_t *trie;
    uint32_t *fail, *own, *dict, *order, *renumber;
    bool refused; // a block was refused
};

// The entries sorted by their key cut to `cut` bytes; the distinct keys.
void sortByKey(WalkBuild &w, unsigned cut) {
    const ReIndex *ix = w.ix;
    for (uint32_t e = 0; e < ix->keyedCount; ++e) {
        const unsigned len = ix->entries[e].keyLength, kept = std::min(len, cut);
        const uint64_t bytes = uint64_t{ix->keys[e] >> 8 * (len - kept)} << (32 + 8 * (4 - kept));
        w.sorted[e] = {bytes | kept, ix->entries[e].ref, e};
    }
    std::sort(w.sorted, w.sorted + ix->keyedCount, [](const Sorted &a, const Sorted &b) {
        return a.key != b.key ? a.key < b.key : a.ref < b.ref;
    });
    w.keys = 0;
    for (uint32_t e = 0; e < ix->keyedCount; ++e)
        if (e == 0 || w.sorted[e].key != w.sorted[e - 1].key)
            w.keyFirst[w.keys++] = e;
    w.keyFirst[w.keys] = ix->keyedCount;
}

// The classes of the keys' bytes and the trie's states: in sorted order,
// each key adds the bytes past what it shares with the one before.
void countStates(WalkBuild &w) {
    bool used[256] = {};
    w.states = 1;
    for (uint32_t k = 0; k < w.keys; ++k) {
        const uint64_t key = w.sorted[w.keyFirst[k]].key;
        const unsigned len = keyLength(key);
        unsigned shared = 0;
        if (k > 0) {
            const uint64_t before = w.sorted[w.keyFirst[k - 1]].key;
            while (shared < std::min(len, keyLength(before)) &&
                   keyByte(key, shared) == keyByte(before, shared))
                ++shared;
        }
        w.states += len - shared;
        for (unsigned j = 0; j < len; ++j)
            used[keyByte(key, j)] = true;
    }
    w.classes = 1;
    for (unsigned c = 0; c < 256; ++c)
        w.classOf[c] = static_cast<unsigned char>(used[c] ? w.classes++ : 0);
}

// A row: a cell by class, then the keys that end there.
constexpr unsigned kOutputCells = sizeof(ReKeyOutput) / sizeof(uint32_t);
size_t tableBytes(uint32_t states, unsigned classes) {
    return size_t{states} * (classes + kOutputCells) * sizeof(uint32_t);
}

// The trie of the keys: each state's own key, kNoKey for none.
void insertKeys(WalkBuild &w) {
    uint32_t next = 1;
    for (uint32_t s = 0; s < w.states; ++s)
        w.own[s] = kNoKey;
    for (uint32_t k = 0; k < w.keys; ++k) {
        const uint64_t key = w.sorted[w.keyFirst[k]].key;
        uint32_t s = 0;
        for (unsigned j = 0; j < keyLength(key); ++j) {
            uint32_t &cell = w.trie[size_t{s} * w.classes + w.classOf[keyByte(key, j)]];
            if (cell == 0)
                cell = 1 + next++; // a new state, as its number + 1
            s = cell - 1;
        }
        w.own[s] = k;
    }
    assert(next == w.states);
}

// Breadth first: each state's failure (its longest proper suffix that is a
// state), the missing edges filled from the failure's row, and the nearest
// suffix state where a key ends (its dictionary link).
void linkStates(WalkBuild &w) {
    const unsigned C = w.classes;
    uint32_t head = 0, tail = 0;
    w.order[tail++] = 0;
    w.fail[0] = 0;
    w.dict[0] = kNoOutput;
    while (head < tail) {
        const uint32_t u = w.order[head++];
        uint32_t *row = w.trie + size_t{u} * C;
        const uint32_t *failRow = w.trie + size_t{w.fail[u]} * C;
        for (unsigned c = 0; c < C; ++c) {
            if (row[c] == 0) {
                row[c] = u == 0 ? 1 : failRow[c];
                continue;
            }
            const uint32_t v = row[c] - 1;
            const uint32_t f = u == 0 ? 0 : failRow[c] - 1;
            w.fail[v] = f;
            w.dict[v] = w.own[f] != kNoKey ? f : w.dict[f];
            w.order[tail++] = v;
        }
    }
}

bool isOutput(const WalkBuild &w, uint32_t s) {
    return w.own[s] != kNoKey || w.dict[s] != kNoOutput;
}

// The entry's literal window bytes from the key's start less keyAt: all of
// them, or for a gap member those of the stretch that holds the key.
void laneOf(const ReIndexEntry &e, ReKeyWalkEntry &lane) {
    lane.keyAt = e.keyAt;
    lane.windowLength = e.windowLength;
    lane.flags = e.flags;
    lane.classes = e.classMask != 0 ? 1 : 0;
    unsigned from = 0, to = e.windowLength;
    if ((e.flags & RE_INDEX_GAP) != 0) {
        from = e.keyAt < e.gapAt ? 0 : e.gapAt;
        to = e.keyAt < e.gapAt ? e.gapAt : e.windowLength;
    }
    for (unsigned j = from; j < to; ++j)
        if ((e.classMask >> j & 1) == 0) {
            lane.value[j] = e.window[j];
            lane.mask[j] = 0xFF;
        }
}

// The walk's block: the record, the rows, the entries.
ReKeyWalk *writeWalk(WalkBuild &w, unsigned cut) {
    const unsigned C = w.classes;
    uint32_t outputs = 0;
    for (uint32_t s = 0; s < w.states; ++s)
        outputs += isOutput(w, s) ? 1 : 0;
    const size_t rowsAt = roundUp(sizeof(ReKeyWalk)), rowsBytes = tableBytes(w.states, C);
    const size_t entriesAt = rowsAt + roundUp(rowsBytes);
    const size_t bytes = entriesAt + sizeof(ReKeyWalkEntry) * w.ix->keyedCount;
    auto *block = static_cast<unsigned char *>(w.mem->alloc(bytes));
    w.refused = block == nullptr;
    if (block == nullptr)
        return nullptr;
    auto *walk = reinterpret_cast<ReKeyWalk *>(block);
    auto *rows = reinterpret_cast<uint32_t *>(block + rowsAt);
    auto *entries = reinterpret_cast<ReKeyWalkEntry *>(block + entriesAt);
    const uint32_t firstOutput = w.states - outputs;
    uint32_t plain = 0, outs = firstOutput;
    for (uint32_t s = 0; s < w.states; ++s) // the root stays first: no key is empty
        w.renumber[s] = isOutput(w, s) ? outs++ : plain++;
    const uint32_t rowBytes = (C + kOutputCells) * sizeof(uint32_t);
    for (uint32_t s = 0; s < w.states; ++s) {
        uint32_t *row = rows + size_t{w.renumber[s]} * (C + kOutputCells);
        for (unsigned c = 0; c < C; ++c)
            row[c] = w.renumber[w.trie[size_t{s} * C + c] - 1] * rowBytes;
        if (!isOutput(w, s))
            continue;
        const uint32_t k = w.own[s];
        ReKeyOutput out = {};
        out.first = k != kNoKey ? w.keyFirst[k] : 0;
        out.end = k != kNoKey ? w.keyFirst[k + 1] : 0;
        out.keyLength = k != kNoKey ? keyLength(w.sorted[w.keyFirst[k]].key) : 0;
        out.next = w.dict[s] != kNoOutput ? w.renumber[w.dict[s]] * rowBytes : kNoOutput;
        memcpy(row + C, &out, sizeof out);
    }
    for (uint32_t e = 0; e < w.ix->keyedCount; ++e) {
        ReKeyWalkEntry &lane = entries[e];
        lane.ref = w.sorted[e].ref;
        lane.entry = w.sorted[e].entry;
        laneOf(w.ix->entries[lane.entry], lane);
    }
    walk->bytes = bytes;
    walk->states = w.states;
    walk->classes = C;
    walk->keyBytes = cut;
    walk->rowBytes = rowBytes;
    walk->outputAt = firstOutput * rowBytes;
    walk->outputs = outputs;
    for (unsigned c = 0; c < 256; ++c)
        walk->classOffset[c] = static_cast<uint16_t>(w.classOf[c] * sizeof(uint32_t));
    walk->rows = rows;
    walk->entries = entries;
    return walk;
}

// The scratch of a build of `keyed` entries and at most `states` states of
// `classes` classes.
size_t scratchBytes(uint32_t keyed, uint32_t states, unsigned classes) {
    return roundUp(sizeof(Sorted) * keyed) + roundUp(sizeof(uint32_t) * (size_t{keyed} + 1)) +
           roundUp(size_t{states} * classes * sizeof(uint32_t)) +
           5 * roundUp(sizeof(uint32_t) * size_t{states});
}

// The automaton over keys cut to `cut` bytes, within the cap; null when it
// does not fit or a block is refused.
ReKeyWalk *buildCut(WalkBuild &w, unsigned cut, unsigned char *scratch) {
    sortByKey(w, cut);
    countStates(w);
    if (tableBytes(w.states, w.classes) > kWalkTableCap)
        return nullptr;
    auto *at = scratch + roundUp(sizeof(Sorted) * w.ix->keyedCount) +
               roundUp(sizeof(uint32_t) * (size_t{w.ix->keyedCount} + 1));
    w.trie = reinterpret_cast<uint32_t *>(at);
    const size_t trieBytes = size_t{w.states} * w.classes * sizeof(uint32_t);
    memset(w.trie, 0, trieBytes);
    uint32_t *lists = reinterpret_cast<uint32_t *>(at + roundUp(trieBytes));
    const size_t stride = roundUp(sizeof(uint32_t) * size_t{w.states}) / sizeof(uint32_t);
    w.fail = lists;
    w.own = lists + stride;
    w.dict = lists + 2 * stride;
    w.order = lists + 3 * stride;
    w.renumber = lists + 4 * stride;
    insertKeys(w);
    linkStates(w);
    return writeWalk(w, cut);
}

// The most states keys cut to `cut` bytes make, and their classes.
uint32_t statesAtMost(uint32_t keyed, unsigned cut) { return 1 + keyed * cut; }

} // namespace

ReKeyWalk *reset::buildKeyWalk(const ReIndex *ix, const RegExpSetMemory *mem, bool &refused) {
    refused = false;
    if (ix->keyedCount == 0)
        return nullptr;
    // Scratch for the whole keys' worst case within the cap: the cut ones
    // take less.
    const uint32_t states = statesAtMost(ix->keyedCount, kWholeKey);
    const unsigned classes = std::min<uint32_t>(256, ix->keyedCount * kWholeKey) + 1;
    const size_t cells = std::min(size_t{states} * classes, kWalkTableCap / sizeof(uint32_t));
    const size_t bytes =
        scratchBytes(ix->keyedCount, states, 0) + roundUp(cells * sizeof(uint32_t));
    auto *scratch = static_cast<unsigned char *>(mem->alloc(bytes));
    if (scratch == nullptr) {
        refused = true;
        return nullptr;
    }
    WalkBuild w = {};
    w.ix = ix;
    w.mem = mem;
    w.sorted = reinterpret_cast<Sorted *>(scratch);
    w.keyFirst = reinterpret_cast<uint32_t *>(scratch + roundUp(sizeof(Sorted) * ix->keyedCount));
    ReKeyWalk *walk = nullptr;
    for (unsigned cut = kWholeKey; walk == nullptr && !w.refused && cut >= kShortestKey; --cut)
        walk = buildCut(w, cut, scratch);
    refused = w.refused;
    mem->release(scratch);
    return walk;
}

size_t reset::keyWalkBytesAtMost(int32_t n) {
    const auto keyed = static_cast<uint32_t>(std::max(n, 0));
    const uint32_t states = statesAtMost(keyed, kWholeKey);
    const size_t classes = std::min<uint32_t>(256, keyed * kWholeKey) + 1;
    const size_t table =
        std::min(tableBytes(states, static_cast<unsigned>(classes)), kWalkTableCap);
    const size_t block =
        roundUp(sizeof(ReKeyWalk)) + roundUp(table) + sizeof(ReKeyWalkEntry) * keyed;
    return block + scratchBytes(keyed, states, 0) + roundUp(table);
}

namespace {

// Whether the cue's 16 bytes at p agree with the lane's literal bytes.
inline bool literalsAgree(const ReKeyWalkEntry &lane, const unsigned char *p) {
#if defined(__SSE2__)
    const __m128i cue = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane.value));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane.mask));
    const __m128i differ = _mm_and_si128(_mm_xor_si128(cue, value), mask);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    uint64_t c[2], v[2], m[2];
    memcpy(c, p, 16);
    memcpy(v, lane.value, 16);
    memcpy(m, lane.mask, 16);
    return (((c[0] ^ v[0]) & m[0]) | ((c[1] ^ v[1]) & m[1])) == 0;
#endif
}

// Whether an entry whose literal bytes agree holds where its key lies at
// `at`: its bounds and anchors, and only with classes or a gap its record.
inline bool laneHolds(const IndexQuery &q, const ReKeyWalkEntry &lane, size_t at) {
    if (lane.classes != 0 || (lane.flags & RE_INDEX_GAP) != 0)
        return entryHolds(q, q.ix->entries[lane.entry], at);
    if (lane.keyAt > at)
        return false;
    const size_t from = at - lane.keyAt, m = lane.windowLength;
    return m <= q.length - from && ((lane.flags & RE_INDEX_AT_START) == 0 || from == 0) &&
           ((lane.flags & RE_INDEX_AT_END) == 0 || from + m == q.length);
}

// The entries of one key that ends at `last`: false when the query ends.
bool confirmKey(IndexQuery &q, const ReKeyOutput &o, size_t last, const unsigned char *copy) {
    ReIndexAnswer &a = *q.a;
    const ReKeyWalkEntry *entries = q.ix->walk->entries;
    ++a.slotsRead;
    if (q.work + 1 + o.end - o.first > kScanLimit) {
        ++q.work;       // the key's bounds only
        a.overflow = 1; // crowded keys: every member, without reading them all
        return false;
    }
    q.work += 1 + o.end - o.first;
    const size_t at = last + 1 - o.keyLength;
    for (uint32_t i = o.first; i < o.end; ++i) {
        const ReKeyWalkEntry &lane = entries[i];
        if (lane.ref > q.lowestDecided)
            break;
        ++a.windowsChecked;
        // The key starts at `at`, its window keyAt (at most 15) before.
        if (!literalsAgree(lane, copy + kPad + at - lane.keyAt) || !laneHolds(q, lane, at))
            continue;
        if (!keepFound(q, lane.ref, lane.flags))
            return false;
    }
    return true;
}

} // namespace

void reset::walkKeys(const ReKeyWalk *walk, const unsigned char *s, size_t length,
                     ReKeyHits &hits) {
    assert(length <= RE_CUE_LENGTH);
    const KeyChain chain = keyChainOf(walk);
    unsigned count = 0;
    size_t at = 0;
    for (unsigned i = 0; i < length; ++i)
        at = stepKeys(chain, at, s[i], i, hits, count);
    hits.walked = 1;
    hits.count = count;
    hits.length = static_cast<uint32_t>(length);
}

void reset::confirmHits(IndexQuery &q, const ReKeyHits &hits) {
    const ReKeyWalk *walk = q.ix->walk;
    assert(walk != nullptr && hits.walked != 0 && hits.length == q.length);
    // A padded copy: no compare reads past the cue's own buffer.
    alignas(16) unsigned char copy[kCopyBytes] = {};
    memcpy(copy + kPad, q.s, q.length);
    const auto *rows = reinterpret_cast<const unsigned char *>(walk->rows);
    const uint32_t outputCell = walk->classes * sizeof(uint32_t);
    q.a->walkLoads = hits.length;
    q.work += hits.length;
    for (unsigned h = 0; h < hits.count; ++h) {
        ReKeyOutput o;
        for (uint32_t row = hits.row[h]; row != kNoOutput; row = o.next) {
            memcpy(&o, rows + row + outputCell, sizeof o);
            if (o.keyLength != 0 && !confirmKey(q, o, hits.at[h], copy))
                return;
        }
    }
}

void reset::walkQuery(IndexQuery &q) {
    ReKeyHits hits;
    walkKeys(q.ix->walk, q.s, q.length, hits);
    confirmHits(q, hits);
}
