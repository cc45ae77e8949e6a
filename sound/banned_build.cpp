// What screens the loaded banned list: each pattern's survey and prefilter,
// the twins (a program that an earlier pattern already has, whose answer is
// that one's), the classes of equal prefilters (checked once a cue), the
// automata, and the index with its arrays. Every block comes from the host.
#include <string.h>

#include "banned_internal.h"
#include "regexp/engine.h"

namespace {

// Whether a program has a back reference (those are tried after all the
// others, so that their work cannot change what the others decide), and its
// items up to the END or the first damage: what a matcher call's check of the
// program reads before any step.
void survey(REList *node) {
    node->backRef = 0;
    node->items = 0;
    ReItem it;
    for (unsigned pc = 0; reDecode(node->dfa.dfa, pc, &it) == nullptr && it.op != END;
         pc += it.length) {
        ++node->items;
        if (it.op == REF)
            node->backRef = 1;
    }
}

// From this many patterns on, the index alone holds what it decides.
constexpr int32_t kIndexAloneFrom = 200;

// Bytes of a program that decide what it matches: up to its END, all of them
// when it is damaged before one.
size_t programBytes(const RegExpDfa &d) {
    ReItem it;
    for (unsigned pc = 0; reDecode(d.dfa, pc, &it) == nullptr; pc += it.length)
        if (it.op == END)
            return pc + 1;
    return VEK_RE_DFA_SIZE;
}

uint64_t hashBytes(uint64_t h, const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 0x100000001B3u;
    return h;
}
constexpr uint64_t kHashSeed = 0xCBF29CE484222325u;

uint64_t programHash(const REList *node) {
    return hashBytes(hashBytes(kHashSeed, node->dfa.dfa, programBytes(node->dfa)), node->dfa.chrtyp,
                     VEK_RE_SET_SIZE);
}
bool sameProgram(const REList *a, const REList *b) {
    return memcmp(a->dfa.dfa, b->dfa.dfa, VEK_RE_DFA_SIZE) == 0 &&
           memcmp(a->dfa.chrtyp, b->dfa.chrtyp, VEK_RE_SET_SIZE) == 0;
}
// A prefilter is zero-filled before it is made: equal fields, equal bytes.
uint64_t prefilterHash(const REList *node) {
    return hashBytes(kHashSeed, &node->pre, sizeof node->pre);
}
bool samePrefilter(const REList *a, const REList *b) {
    return memcmp(&a->pre, &b->pre, sizeof a->pre) == 0;
}

// The load's table for finding equals: a power of two of slots, at least twice n.
size_t tableSlots(int32_t n) {
    size_t slots = 16;
    while (slots < 2 * static_cast<size_t>(n))
        slots <<= 1;
    return slots;
}

// For each node, the first node of the list equal to it (itself for the
// first of its kind), through an open-addressed table of `slots` entries.
template <typename Hash, typename Same, typename Mark>
void firstEqual(REList *list, REList **table, size_t slots, Hash hash, Same same, Mark mark) {
    memset(table, 0, sizeof(REList *) * slots);
    const size_t mask = slots - 1;
    for (REList *node = list; node != nullptr; node = node->next) {
        size_t h = static_cast<size_t>(hash(node)) & mask;
        REList *first = node;
        for (; table[h] != nullptr; h = (h + 1) & mask)
            if (same(table[h], node)) {
                first = table[h];
                break;
            }
        if (table[h] == nullptr)
            table[h] = node;
        mark(node, first);
    }
}

// Twins and prefilter classes, through a table in the block given (`slots`
// entries). Without the block (refused), only a node equal to the one before
// it is found: a run of one line still counts once.
void markEquals(REList *list, REList **table, size_t slots) {
    if (table != nullptr) {
        firstEqual(list, table, slots, programHash, sameProgram,
                   [](REList *node, const REList *first) { node->twin = first != node ? 1 : 0; });
        firstEqual(list, table, slots, prefilterHash, samePrefilter,
                   [](REList *node, const REList *first) { node->preClass = first->number - 1; });
        return;
    }
    const REList *before = nullptr;
    for (REList *node = list; node != nullptr; before = node, node = node->next) {
        const bool twin = before != nullptr && sameProgram(before, node);
        node->twin = twin ? 1 : 0;
        node->preClass = twin || (before != nullptr && samePrefilter(before, node))
                             ? before->preClass
                             : node->number - 1;
    }
}

// The nodes by number and their screening words, with room for a stamp a
// prefilter class, in one block; false when it was refused.
bool makeLookup(MyState *state, int32_t n) {
    auto *block = static_cast<unsigned char *>(NewPtrClear(kLookupBytesPerNode * size_t(n)));
    if (block == nullptr)
        return false;
    state->nodes = reinterpret_cast<REList **>(block);
    state->listScreen = reinterpret_cast<uint32_t *>(block + sizeof(REList *) * size_t(n));
    state->listStamps = state->listScreen + n;
    state->listEpoch = 0;
    int32_t i = 0;
    for (REList *node = state->reList; node != nullptr; node = node->next, ++i) {
        state->nodes[i] = node;
        state->listScreen[i] = static_cast<uint32_t>(node->preClass) << kScreenClassShift |
                               (node->backRef != 0 ? kScreenBackRef : 0) |
                               (node->twin != 0 ? kScreenTwin : 0);
    }
    return true;
}

// The programs for the builds, a pointer each; first the table of markEquals.
size_t progsBytes(int32_t n) { return sizeof(REList *) * tableSlots(n); }

void dropLookup(MyState *state) {
    if (state->nodes != nullptr)
        DisposePtr(state->nodes);
    state->nodes = nullptr;
    state->listScreen = nullptr;
    state->listStamps = nullptr;
}

} // namespace

size_t bannedLoadBytesAtMost(int32_t n) {
    const size_t count = static_cast<size_t>(n);
    return count * (sizeof(REList) + kLookupBytesPerNode + 1) + progsBytes(n) +
           RE_SET_DEFAULT_BUDGET + reIndexBytesAtMost(n);
}

// One automaton for every pattern that it can hold; the rest, and all of
// them when the build finds no memory, stay on the plain path.
bool bannedBuild(MyState *state) {
    state->listBudgetLogged = 0;
    state->listOverBudget = 0;
    state->listWork = 0;
    int32_t n = 0;
    for (REList *node = state->reList; node != nullptr; node = node->next) {
        rePrefilterMake(&node->dfa, &node->pre);
        survey(node);
        node->number = ++n;
    }
    if (n == 0)
        return true;
    void *progsBlock = NewPtrClear(progsBytes(n));
    auto *plain = static_cast<unsigned char *>(NewPtrClear(static_cast<size_t>(n)));
    markEquals(state->reList, static_cast<REList **>(progsBlock), tableSlots(n));
    auto *progs = static_cast<const RegExpDfa **>(progsBlock);
    bool whole = progs != nullptr && plain != nullptr;
    if (whole) {
        // In a long list, what the index decides alone goes to the index,
        // whose cost follows the cue and not the list: the automata hold the
        // rest, and fewer automata run on each cue. A twin is held by no one.
        int32_t i = 0;
        for (REList *node = state->reList; node != nullptr; node = node->next)
            progs[i++] = node->twin != 0 || (n >= kIndexAloneFrom && reIndexDecides(&node->dfa))
                             ? nullptr
                             : &node->dfa;
        state->reSet = reSetBuild(progs, n, RE_SET_DEFAULT_BUDGET, &kHostMemory, plain);
        whole = state->reSet != nullptr;
        i = 0;
        for (REList *node = state->reList; node != nullptr; node = node->next)
            progs[i++] = &node->dfa;
    }
    int32_t i = 0;
    state->plainCount = 0;
    REList **lastPlain = &state->plainList;
    for (REList *node = state->reList; node != nullptr; node = node->next, ++i) {
        node->plain = node->twin != 0                               ? 0
                      : state->reSet != nullptr && plain != nullptr ? plain[i]
                                                                    : 1;
        node->nextPlain = nullptr;
        if (node->plain != 0) {
            *lastPlain = node;
            lastPlain = &node->nextPlain;
        }
        state->plainCount += node->plain;
    }
    // The plain ones by a string that their matches hold: a cue tries only those
    // it can match. Without the index, the walk takes every plain pattern.
    if (progs != nullptr && plain != nullptr && state->plainCount > 0) {
        if (!makeLookup(state, n))
            whole = false;
        i = 0;
        for (REList *node = state->reList; node != nullptr; node = node->next, ++i)
            plain[i] = node->plain;
        if (state->nodes != nullptr)
            state->reIndex = reIndexBuild(progs, n, plain, &kHostMemory);
        whole = whole && state->reIndex != nullptr;
    }
    if (state->reIndex == nullptr)
        dropLookup(state); // without the index, the plain walk reads the nodes themselves
    if (progs != nullptr)
        DisposePtr(progs);
    if (plain != nullptr)
        DisposePtr(plain);
    return whole;
}
