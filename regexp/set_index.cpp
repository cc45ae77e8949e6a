// The plain programs' index: each program keyed by the first two or three bytes
// of its longest run of CHR items, a string that every match holds (the gate
// key of the automata), so that a subject's candidates are the programs whose
// key occurs in it and those without a key. A query marks them in a map of one
// bit per program, which then yields them in list order: the walk over the
// plain programs costs what the subject can match, not the length of the list.
#include <assert.h>
#include <string.h>

#include "regexp/set_internal.h"

using namespace reset;

namespace {

// Slots: eight per program, so that the 59 strings of a cue meet few keys by
// chance, within 2^12 and 2^20.
constexpr unsigned kMinBits = 12, kMaxBits = 20;

unsigned slotBits(int32_t n) {
    unsigned bits = kMinBits;
    while (bits < kMaxBits && (size_t{1} << bits) < static_cast<size_t>(n) * 8)
        ++bits;
    return bits;
}

// A key as one word: its bytes and its length, so that two keys are equal
// only when the strings are.
inline uint32_t packed2(unsigned a, unsigned b) { return 2u << 24 | a << 8 | b; }
inline uint32_t packed3(unsigned a, unsigned b, unsigned c) {
    return 3u << 24 | a << 16 | b << 8 | c;
}

size_t roundUp(size_t n) { return (n + 7) & ~size_t{7}; }

} // namespace

ReIndex *reIndexBuild(const RegExpDfa *const progs[], int32_t n, const unsigned char use[],
                      const RegExpSetMemory *mem) {
    assert(n >= 0 && (n == 0 || (progs != nullptr && use != nullptr)));
    assert(mem != nullptr && mem->alloc != nullptr && mem->release != nullptr);
    if (n < 0 || (n > 0 && (progs == nullptr || use == nullptr)) || mem == nullptr)
        return nullptr;
    const uint32_t words = static_cast<uint32_t>((static_cast<size_t>(n) + 63) / 64);
    const unsigned bits = slotBits(n);
    const size_t slots = size_t{1} << bits;
    // Slots and keys first: the block holds the offsets, the programs by slot
    // and the two maps.
    // Scratch: each program's slot, then its key.
    auto *slotOf = static_cast<uint32_t *>(mem->alloc(2 * sizeof(uint32_t) * (size_t(n) + 1)));
    if (slotOf == nullptr)
        return nullptr;
    uint32_t *keyOf = slotOf + n + 1;
    int32_t keyed = 0;
    constexpr uint32_t kNoKey = UINT32_MAX;
    for (int32_t p = 0; p < n; ++p) {
        unsigned char key[3];
        const unsigned len = use[p] != 0 ? requiredKey(progs[p], key) : 0;
        slotOf[p] = len == 3   ? keySlot3(key[0], key[1], key[2], bits)
                    : len == 2 ? keySlot2(key[0], key[1], bits)
                               : kNoKey;
        keyOf[p] = len == 3 ? packed3(key[0], key[1], key[2]) : packed2(key[0], key[1]);
        keyed += len != 0 ? 1 : 0;
    }
    const size_t bytes = roundUp(sizeof(ReIndex)) + roundUp(sizeof(uint32_t) * (slots + 1)) +
                         2 * roundUp(sizeof(int32_t) * static_cast<size_t>(keyed)) +
                         2 * sizeof(uint64_t) * words;
    auto *block = static_cast<unsigned char *>(mem->alloc(bytes));
    if (block == nullptr) {
        mem->release(slotOf);
        return nullptr;
    }
    auto *ix = reinterpret_cast<ReIndex *>(block);
    unsigned char *at = block + roundUp(sizeof(ReIndex));
    ix->slotAt = reinterpret_cast<uint32_t *>(at);
    at += roundUp(sizeof(uint32_t) * (slots + 1));
    ix->refs = reinterpret_cast<int32_t *>(at);
    at += roundUp(sizeof(int32_t) * static_cast<size_t>(keyed));
    ix->keys = reinterpret_cast<uint32_t *>(at);
    at += roundUp(sizeof(uint32_t) * static_cast<size_t>(keyed));
    ix->always = reinterpret_cast<uint64_t *>(at);
    ix->map = ix->always + words;
    ix->bytes = bytes;
    ix->bits = bits;
    ix->n = n;
    ix->words = words;
    ix->keyed = keyed;
    ix->keyless = 0;
    // Counts by slot, then offsets, then the programs in list order.
    for (int32_t p = 0; p < n; ++p)
        if (slotOf[p] != kNoKey)
            ++ix->slotAt[slotOf[p] + 1];
    for (size_t s = 0; s < slots; ++s)
        ix->slotAt[s + 1] += ix->slotAt[s];
    for (int32_t p = 0; p < n; ++p) {
        if (slotOf[p] != kNoKey) {
            // slotAt[s] counts up to its final value, the start of slot s + 1.
            ix->keys[ix->slotAt[slotOf[p]]] = keyOf[p];
            ix->refs[ix->slotAt[slotOf[p]]++] = p;
        } else if (use[p] != 0) {
            ix->always[p >> 6] |= uint64_t{1} << (p & 63);
            ++ix->keyless;
        }
    }
    for (size_t s = slots; s > 0; --s)
        ix->slotAt[s] = ix->slotAt[s - 1];
    ix->slotAt[0] = 0;
    mem->release(slotOf);
    return ix;
}

uint64_t reIndexQuery(ReIndex *ix, const char *subject) {
    assert(ix != nullptr && subject != nullptr);
    memcpy(ix->map, ix->always, sizeof(uint64_t) * ix->words);
    uint64_t work = ix->words;
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    // Only the programs whose key is the string itself: not those that share its slot.
    auto mark = [&](uint32_t slot, uint32_t key) {
        for (uint32_t i = ix->slotAt[slot]; i < ix->slotAt[slot + 1]; ++i)
            if (ix->keys[i] == key)
                ix->map[ix->refs[i] >> 6] |= uint64_t{1} << (ix->refs[i] & 63);
        work += 1 + ix->slotAt[slot + 1] - ix->slotAt[slot];
    };
    for (size_t i = 0; s[i] != '\0' && s[i + 1] != '\0'; ++i) {
        mark(keySlot2(s[i], s[i + 1], ix->bits), packed2(s[i], s[i + 1]));
        if (s[i + 2] != '\0')
            mark(keySlot3(s[i], s[i + 1], s[i + 2], ix->bits), packed3(s[i], s[i + 1], s[i + 2]));
    }
    return work;
}

int32_t reIndexNext(const ReIndex *ix, int32_t from) {
    assert(ix != nullptr && from >= 0);
    if (from >= ix->n)
        return -1;
    uint32_t w = static_cast<uint32_t>(from) >> 6;
    uint64_t bits = ix->map[w] & (~uint64_t{0} << (from & 63));
    for (;;) {
        if (bits != 0)
            return static_cast<int32_t>(w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)));
        if (++w >= ix->words)
            return -1;
        bits = ix->map[w];
    }
}

void reIndexFree(ReIndex *ix, const RegExpSetMemory *mem) {
    if (ix != nullptr && mem != nullptr && mem->release != nullptr)
        mem->release(ix);
}
