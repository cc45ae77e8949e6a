// The plain programs' index: each program keyed by two to four bytes of its
// longest run of CHR items, a string that every match holds (of the run's
// strings of that length, the one fewest programs of the list hold), so that
// a subject's candidates are the programs whose key occurs in it and those
// without a key. A query passes each of the subject's positions whose two
// bytes begin no key with one look at a bitmap, looks up the strings of the
// others, keeps the programs whose key is that very string and whose window
// the subject holds there, and sorts them; the walk then merges them with the
// keyless ones in list order. A program that is its window alone, or one
// closure between two stretches of it, is decided in the query. What a cue
// costs follows what it can match, not the list's length; a cue with more
// candidates than the query keeps makes every indexed program a candidate,
// which is exact too.
#include <assert.h>
#include <string.h>

#include <algorithm>

#include "regexp/set_internal.h"

using namespace reset;

namespace {

// Slots: one per program or more, within 2^10 and 2^20; a slot's programs are
// compared by their key, so a shared slot costs a comparison, not a candidate.
constexpr unsigned kMinBits = 10, kMaxBits = 20;
// The filter's bits per slot: 2^3, one byte.
constexpr unsigned kFineBits = 3;
static_assert(kMaxBits + kFineBits <= 32, "a slot and its eighth in one word");

unsigned slotBits(int32_t n) {
    unsigned bits = kMinBits;
    while (bits < kMaxBits && (size_t{1} << bits) < static_cast<size_t>(n))
        ++bits;
    return bits;
}

// A key: two to kKeyBytes bytes of a run, as one word of its bytes; its
// length is kept beside it, and both name its slot.
constexpr unsigned kKeyBytes = 4;
inline uint32_t keyWord(const unsigned char *p, unsigned len) {
    uint32_t w = 0;
    for (unsigned j = 0; j < len; ++j)
        w = w << 8 | p[j];
    return w;
}
inline uint32_t keySlot(uint32_t word, unsigned len, unsigned bits) {
    return static_cast<uint32_t>((uint64_t{len} << 32 | word) * 0x9E3779B97F4A7C15u >> (64 - bits));
}

size_t roundUp(size_t n) { return (n + 7) & ~size_t{7}; }

constexpr size_t kClassBytes = size_t{RE_INDEX_CLASSES} * RE_INDEX_CLASS_BYTES;
constexpr size_t kLine = 64;
// One bit for each pair of bytes that some key begins with: a subject's
// position whose pair has none is passed with one look, in 8 KiB.
constexpr size_t kPairBytes = 65536 / 8;
static_assert(sizeof(ReIndexEntry) == 32, "two entries to a cache line");

// The build's scratch: each program's slot and key, how many runs hold each
// slot's strings, then each program's run of bytes (its length last), its
// window, and the class table.
size_t scratchSize(int32_t n, size_t slots) {
    return 3 * sizeof(uint32_t) * (size_t(n) + 1) + sizeof(uint32_t) * slots +
           roundUp((kRunBytes + 2) * size_t(n)) + sizeof(Window) * size_t(n) + kClassBytes;
}

// The index's one block.
size_t blockSize(size_t slots, uint32_t keyed, uint32_t keyless, uint32_t members) {
    return roundUp(sizeof(ReIndex)) + roundUp(sizeof(uint32_t) * (slots + 1)) +
           roundUp(slots) + /* the filter: 8 bits a slot */
           kPairBytes +     /* the keys' first two bytes */
           kLine + sizeof(ReIndexEntry) * keyed + kClassBytes +
           roundUp(sizeof(uint32_t) * keyed) + /* the keys alone */
           roundUp(sizeof(int32_t) * keyless) + roundUp(sizeof(int32_t) * members);
}

// Whether byte c takes item j of entry e's window.
inline bool windowTakes(const ReIndex *ix, const ReIndexEntry &e, unsigned j, unsigned char c) {
    return (e.classMask >> j & 1) != 0 ? itemTakes(ix->classes[e.window[j]], c) : c == e.window[j];
}

// Whether the subject's bytes from s on take items [from, to) of entry e's
// window, which fit.
bool windowHolds(const ReIndex *ix, const ReIndexEntry &e, unsigned from, unsigned to,
                 const unsigned char *s) {
    for (unsigned j = from; j < to; ++j, ++s)
        if (!windowTakes(ix, e, j, *s))
            return false;
    return true;
}

// Whether entry e, a gap member (RE_INDEX_GAP), matches the subject s of
// `length` bytes where its key lies at `at`. The stretch that holds the key is
// fixed there; the other one is looked for across each run of the closure's
// bytes beside it, at most the subject's length.
bool gapHolds(const ReIndex *ix, const ReIndexEntry &e, const unsigned char *s, size_t length,
              size_t at) {
    const unsigned before = e.gapAt, after = e.windowLength - e.gapAt;
    const unsigned char *gap = ix->classes[e.gapClass];
    const bool atStart = (e.flags & RE_INDEX_AT_START) != 0;
    const bool atEnd = (e.flags & RE_INDEX_AT_END) != 0;
    if (e.keyAt < before) { // the key in the first stretch: its start is fixed
        const size_t i = at - e.keyAt;
        if (before > length - i || (atStart && i != 0) || !windowHolds(ix, e, 0, before, s + i))
            return false;
        for (size_t j = i + before;; ++j) {
            if (after <= length - j && (!atEnd || j + after == length) &&
                (after == 0 || windowTakes(ix, e, before, s[j])) &&
                windowHolds(ix, e, before, before + after, s + j))
                return true;
            if (j == length || !itemTakes(gap, s[j]))
                return false;
        }
    }
    const size_t k = at - (e.keyAt - before); // the second stretch's start
    if (after > length - k || (atEnd && k + after != length) ||
        !windowHolds(ix, e, before, before + after, s + k))
        return false;
    for (size_t g = k;; --g) { // the first stretch ends at g
        if (g >= before && (!atStart || g == before) &&
            windowHolds(ix, e, 0, before, s + g - before))
            return true;
        if (g == 0 || !itemTakes(gap, s[g - 1]))
            return false;
    }
}

// The first entry of the sorted v[0..len) at or after from, or -1; at is where
// the last one was found, so that a walk with growing `from` reads each once.
int32_t nextFrom(const int32_t *v, uint32_t len, uint32_t &at, int32_t from) {
    while (at < len && v[at] < from)
        ++at;
    return at < len ? v[at] : -1;
}

} // namespace

ReIndex *reIndexBuild(const RegExpDfa *const progs[], int32_t n, const unsigned char use[],
                      const RegExpSetMemory *mem) {
    assert(n >= 0 && (n == 0 || (progs != nullptr && use != nullptr)));
    assert(mem != nullptr && mem->alloc != nullptr && mem->release != nullptr);
    if (n < 0 || (n > 0 && (progs == nullptr || use == nullptr)) || mem == nullptr)
        return nullptr;
    const unsigned bits = slotBits(n);
    const size_t slots = size_t{1} << bits;
    // Scratch: each program's slot and key, how many runs hold each slot's
    // strings, then each program's run of bytes (its length last).
    const size_t scratchBytes = scratchSize(n, slots);
    auto *slotOf = static_cast<uint32_t *>(mem->alloc(scratchBytes));
    if (slotOf == nullptr)
        return nullptr;
    uint32_t *keyOf = slotOf + n + 1;
    uint32_t *fineOf = keyOf + n + 1;
    uint32_t *held = fineOf + n + 1;
    auto *runs = reinterpret_cast<unsigned char *>(held + slots);
    unsigned char *bestOf = runs + (kRunBytes + 1) * size_t(n); // where each key starts
    auto *windows = reinterpret_cast<Window *>(runs + roundUp((kRunBytes + 2) * size_t(n)));
    ClassTable table = {reinterpret_cast<unsigned char(*)[RE_INDEX_CLASS_BYTES]>(windows + n), 0};
    // The slot of the string of a run at i, two to kKeyBytes bytes; with
    // kFineBits more bits, its eighth of the slot, for the filter.
    auto slotAt = [bits](const unsigned char *r, unsigned i, unsigned len) {
        return keySlot(keyWord(r + i, len), len, bits);
    };
    for (int32_t p = 0; p < n; ++p) {
        unsigned char *r = runs + (kRunBytes + 1) * size_t(p);
        const unsigned len = use[p] != 0 ? requiredRun(progs[p], r) : 0;
        r[kRunBytes] = static_cast<unsigned char>(len);
        if (len >= 2)
            for (unsigned i = 0; i + std::min(len, kKeyBytes) <= len; ++i)
                ++held[slotAt(r, i, std::min(len, kKeyBytes))];
    }
    constexpr uint32_t kNoKey = UINT32_MAX;
    uint32_t keyed = 0, members = 0, keyLengths = 0;
    for (int32_t p = 0; p < n; ++p) {
        members += use[p] != 0 ? 1 : 0;
        const unsigned char *r = runs + (kRunBytes + 1) * size_t(p);
        const unsigned len = r[kRunBytes];
        slotOf[p] = kNoKey;
        if (len < 2)
            continue;
        // Of the run's strings, the one that the fewest runs of the list hold:
        // the candidates of a cue spread over the list's rarest strings.
        // The longest key the run gives: the longer, the fewer programs
        // share it.
        const unsigned k = std::min(len, kKeyBytes);
        unsigned best = 0;
        for (unsigned i = 1; i + k <= len; ++i)
            if (held[slotAt(r, i, k)] < held[slotAt(r, best, k)])
                best = i;
        slotOf[p] = slotAt(r, best, k);
        fineOf[p] = keySlot(keyWord(r + best, k), k, bits + kFineBits);
        keyOf[p] = keyWord(r + best, k);
        keyLengths |= 1u << k;
        bestOf[p] = static_cast<unsigned char>(best);
        chooseWindow(progs[p], r, len, table, windows[p]);
        ++keyed;
    }
    const uint32_t keyless = members - keyed;
    const size_t bytes = blockSize(slots, keyed, keyless, members);
    auto *block = static_cast<unsigned char *>(mem->alloc(bytes));
    if (block == nullptr) {
        mem->release(slotOf);
        return nullptr;
    }
    auto *ix = reinterpret_cast<ReIndex *>(block);
    unsigned char *at = block + roundUp(sizeof(ReIndex));
    auto carve = [&at](size_t size) {
        unsigned char *p = at;
        at += roundUp(size);
        return p;
    };
    ix->slotAt = reinterpret_cast<uint32_t *>(carve(sizeof(uint32_t) * (slots + 1)));
    ix->filter = carve(slots);
    ix->pairs = carve(kPairBytes);
    // Entries on cache-line bounds: one entry, one line.
    at += (kLine - reinterpret_cast<uintptr_t>(at) % kLine) % kLine;
    ix->entries = reinterpret_cast<ReIndexEntry *>(at);
    at += sizeof(ReIndexEntry) * keyed;
    at = block + roundUp(static_cast<size_t>(at - block));
    ix->classes = reinterpret_cast<unsigned char(*)[RE_INDEX_CLASS_BYTES]>(carve(kClassBytes));
    ix->keys = reinterpret_cast<uint32_t *>(carve(sizeof(uint32_t) * keyed));
    memcpy(ix->classes, table.items, kClassBytes);
    ix->classCount = table.count;
    ix->keyless = reinterpret_cast<int32_t *>(carve(sizeof(int32_t) * keyless));
    ix->members = reinterpret_cast<int32_t *>(carve(sizeof(int32_t) * members));
    ix->bytes = bytes;
    ix->n = n;
    ix->bits = bits;
    ix->keyedCount = keyed;
    ix->keyLengths = keyLengths;
    ix->keylessCount = keyless;
    ix->memberCount = members;
    // Counts by slot, then where each slot starts, then the programs in list order.
    for (int32_t p = 0; p < n; ++p)
        if (slotOf[p] != kNoKey)
            ++ix->slotAt[slotOf[p] + 1];
    for (size_t s = 0; s < slots; ++s)
        ix->slotAt[s + 1] += ix->slotAt[s];
    uint32_t kl = 0, mb = 0;
    for (int32_t p = 0; p < n; ++p) {
        if (use[p] == 0)
            continue;
        ix->members[mb++] = p;
        if (slotOf[p] == kNoKey) {
            ix->keyless[kl++] = p;
            continue;
        }
        // slotAt[s] counts up to its final value, the start of slot s + 1.
        const uint32_t e = ix->slotAt[slotOf[p]];
        const Window &w = windows[p];
        ReIndexEntry &entry = ix->entries[e];
        memcpy(entry.window, w.at, kWindow);
        entry.classMask = w.classes;
        entry.windowLength = w.length;
        entry.keyAt = static_cast<unsigned char>(w.runAt + bestOf[p]);
        entry.flags = w.flags;
        entry.gapAt = w.gapAt;
        entry.gapClass = w.gapClass;
        ix->keys[e] = keyOf[p];
        const unsigned runLength = runs[(kRunBytes + 1) * size_t(p) + kRunBytes];
        entry.keyLength = static_cast<unsigned char>(std::min(runLength, kKeyBytes));
        entry.ref = p;
        ++ix->slotAt[slotOf[p]];
        ix->filter[fineOf[p] >> 3] =
            static_cast<unsigned char>(ix->filter[fineOf[p] >> 3] | 1u << (fineOf[p] & 7));
        const uint32_t pair = keyOf[p] >> 8 * (entry.keyLength - 2);
        ix->pairs[pair >> 3] = static_cast<unsigned char>(ix->pairs[pair >> 3] | 1u << (pair & 7));
    }
    for (size_t s = slots; s > 0; --s)
        ix->slotAt[s] = ix->slotAt[s - 1];
    ix->slotAt[0] = 0;
    mem->release(slotOf);
    bool refused = false;
    ix->walk = buildKeyWalk(ix, mem, refused); // without it, the hashed query answers alike
    ix->walkRefused = refused ? 1 : 0;
    return ix;
}

bool reset::entryHolds(const IndexQuery &q, const ReIndexEntry &e, size_t at) {
    if (e.keyAt > at)
        return false;
    const size_t from = at - e.keyAt, m = e.windowLength, length = q.length;
    const unsigned f = e.flags;
    if ((f & RE_INDEX_GAP) != 0)
        return gapHolds(q.ix, e, q.s, length, at);
    return m <= length - from && windowHolds(q.ix, e, 0, m, q.s + from) &&
           ((f & RE_INDEX_AT_START) == 0 || from == 0) &&
           ((f & RE_INDEX_AT_END) == 0 || from + m == length);
}

bool reset::keepFound(IndexQuery &q, int32_t ref, unsigned flags) {
    ReIndexAnswer &a = *q.a;
    if (a.foundCount == RE_INDEX_CANDIDATES) {
        a.overflow = 1;
        return false;
    }
    // The program and, in the low bit, whether the index decided it.
    const bool exact = (flags & RE_INDEX_EXACT) != 0;
    if (exact) {
        q.lowestDecided = ref;
        a.decided = 1;
        q.stop = (q.flags & RE_INDEX_ANY) != 0;
    }
    a.found[a.foundCount++] = ref * 2 + (exact ? 1 : 0);
    return !q.stop;
}

uint64_t reset::settle(IndexQuery &q) {
    ReIndexAnswer &a = *q.a;
    if (a.overflow != 0)
        return q.work + q.ix->memberCount;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < a.foundCount; ++i)
        if (a.found[i] / 2 <= q.lowestDecided)
            a.found[kept++] = a.found[i];
    a.foundCount = kept;
    // A string that occurs twice marks its programs twice.
    std::sort(a.found, a.found + a.foundCount);
    a.foundCount = static_cast<uint32_t>(std::unique(a.found, a.found + a.foundCount) - a.found);
    return q.work + uint64_t{a.foundCount} * 2 + q.ix->keylessCount;
}

namespace {

// Only the programs whose key is the string itself, not those that share
// its slot, and of those the ones whose whole run lies around it in the
// subject; a program that is its run alone is decided here and never read.
// Each key compared is a unit. The keys alone first: a crowded slot costs a
// line of them, and only the entries of the very key are read. A slot's
// entries are in list order: none past the lowest decided one counts.
void scanSlot(IndexQuery &q, uint32_t slot, uint32_t key, unsigned keyLength, size_t at) {
    const ReIndex *ix = q.ix;
    ReIndexAnswer &a = *q.a;
    ++a.slotsRead;
    const uint32_t end = ix->slotAt[slot + 1];
    if (q.work + 1 + end - ix->slotAt[slot] > kScanLimit) {
        ++q.work;       // the slot's bounds only
        a.overflow = 1; // crowded slots: every member, without reading them all
        return;
    }
    q.work += 1 + end - ix->slotAt[slot];
    const uint32_t *keys = ix->keys;
    for (uint32_t i = ix->slotAt[slot]; i < end; ++i) {
        if (keys[i] != key)
            continue;
        const ReIndexEntry &e = ix->entries[i];
        if (e.ref > q.lowestDecided)
            break;
        if (e.keyLength != keyLength)
            continue;
        ++a.windowsChecked;
        if (entryHolds(q, e, at) && !keepFound(q, e.ref, e.flags))
            return;
    }
}

// Each of the subject's positions whose two bytes begin some key (one look
// at a bitmap): its strings of a length some key has, hashed. A slot's
// programs are read only when the filter's bit of the key's eighth of the
// slot is set: 8 bits a slot stay in the cache where the slots do not. Each
// string looked up is a unit.
void hashedQuery(IndexQuery &q) {
    const ReIndex *ix = q.ix;
    const unsigned char *s = q.s;
    const size_t length = q.length;
    const unsigned char *filter = ix->filter;
    const unsigned fineBits = ix->bits + kFineBits;
    const uint32_t lengths = ix->keyLengths;
    q.work += length > 0 ? length - 1 : 0; // the pairs
    const unsigned char *pairs = ix->pairs;
    for (size_t i = 0; i + 1 < length && q.a->overflow == 0 && !q.stop; ++i) {
        uint32_t word = s[i];
        const uint32_t pair = word << 8 | s[i + 1];
        if ((pairs[pair >> 3] >> (pair & 7) & 1) == 0)
            continue;
        for (unsigned k = 2; k <= kKeyBytes && i + k <= length; ++k) {
            word = word << 8 | s[i + k - 1];
            if ((lengths >> k & 1) == 0)
                continue;
            ++q.work;
            const uint32_t fine = keySlot(word, k, fineBits);
            if ((filter[fine >> kFineBits] >> (fine & 7) & 1) == 0)
                continue;
            scanSlot(q, fine >> kFineBits, word, k, i);
            if (q.a->overflow != 0 || q.stop)
                break;
        }
    }
}

void startAnswer(ReIndexAnswer &a) {
    a.foundCount = 0;
    a.overflow = 0;
    a.slotsRead = 0;
    a.decided = 0;
    a.walkLoads = 0;
    a.windowsChecked = 0;
}

} // namespace

uint64_t reIndexQuery(const ReIndex *ix, const char *subject, unsigned flags,
                      ReIndexAnswer *answer) {
    assert(ix != nullptr && subject != nullptr && answer != nullptr);
    startAnswer(*answer);
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    const size_t length = strnlen(subject, RE_CUE_LENGTH + 1);
    IndexQuery q = {ix, s, length, flags, answer, INT32_MAX, false, 0};
    if (ix->walk != nullptr && (flags & RE_INDEX_HASHED) == 0 && length <= RE_CUE_LENGTH) {
        walkQuery(q);
        return settle(q);
    }
    q.length = length + strlen(subject + length);
    hashedQuery(q);
    return settle(q);
}

uint64_t reIndexQueryHits(const ReIndex *ix, const char *subject, unsigned flags,
                          const ReKeyHits *hits, ReIndexAnswer *answer) {
    assert(ix != nullptr && subject != nullptr && hits != nullptr && answer != nullptr);
    if (ix->walk == nullptr || hits->walked == 0 || (flags & RE_INDEX_HASHED) != 0)
        return reIndexQuery(ix, subject, flags, answer);
    startAnswer(*answer);
    IndexQuery q = {ix,           reinterpret_cast<const unsigned char *>(subject),
                    hits->length, flags,
                    answer,       INT32_MAX,
                    false,        0};
    confirmHits(q, *hits);
    return settle(q);
}

int32_t reIndexNext(const ReIndex *ix, const ReIndexAnswer *answer, ReIndexWalk *walk,
                    int32_t from) {
    assert(ix != nullptr && answer != nullptr && walk != nullptr && from >= 0);
    walk->matched = 0;
    if (answer->overflow != 0)
        return nextFrom(ix->members, ix->memberCount, walk->found, from);
    // found holds program * 2 + decided, so its order is the programs'.
    const int32_t a = nextFrom(answer->found, answer->foundCount, walk->found, from * 2);
    const int32_t b = nextFrom(ix->keyless, ix->keylessCount, walk->keyless, from);
    if (a < 0 || (b >= 0 && b < a / 2))
        return b;
    walk->matched = static_cast<uint32_t>(a & 1);
    return a / 2;
}

size_t reIndexBytesAtMost(int32_t n) {
    const size_t slots = size_t{1} << slotBits(n);
    const auto count = static_cast<uint32_t>(n);
    return scratchSize(n, slots) + blockSize(slots, count, 0, count) + keyWalkBytesAtMost(n);
}

void reIndexFree(ReIndex *ix, const RegExpSetMemory *mem) {
    if (ix == nullptr || mem == nullptr || mem->release == nullptr)
        return;
    if (ix->walk != nullptr)
        mem->release(ix->walk);
    mem->release(ix);
}
