// The list matcher's build: each program's survey and prefilter, the twins
// (a program that an earlier one already has, whose answer is that one's),
// the classes of equal prefilters (checked once a cue), the automata, and
// the index with its lookup, and the scratch's stamps. Every block comes from
// the caller's allocator.
#include <string.h>

#include "regexp/list_internal.h"

namespace {

// Whether a program has a back reference (those are tried after all the
// others, so that their work cannot change what the others decide), and its
// items up to the END or the first damage: what a matcher call's check of the
// program reads before any step.
void survey(ReListProgram *p) {
    p->backRef = 0;
    p->items = 0;
    ReItem it;
    for (unsigned pc = 0; reDecode(p->prog->dfa, pc, &it) == nullptr && it.op != END;
         pc += it.length) {
        ++p->items;
        if (it.op == REF)
            p->backRef = 1;
    }
}

// From this many programs on, the index alone holds what it decides.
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

uint64_t programHash(const ReListProgram *p) {
    return hashBytes(hashBytes(kHashSeed, p->prog->dfa, programBytes(*p->prog)), p->prog->chrtyp,
                     VEK_RE_SET_SIZE);
}
bool sameProgram(const ReListProgram *a, const ReListProgram *b) {
    return memcmp(a->prog->dfa, b->prog->dfa, VEK_RE_DFA_SIZE) == 0 &&
           memcmp(a->prog->chrtyp, b->prog->chrtyp, VEK_RE_SET_SIZE) == 0;
}
// A prefilter is zero-filled before it is made: equal fields, equal bytes.
uint64_t prefilterHash(const ReListProgram *p) {
    return hashBytes(kHashSeed, prefilterOf(p), sizeof(RegExpPrefilter));
}
bool samePrefilter(const ReListProgram *a, const ReListProgram *b) {
    return memcmp(prefilterOf(a), prefilterOf(b), sizeof(RegExpPrefilter)) == 0;
}

// The build's table for finding equals: a power of two of slots, at least twice n.
size_t tableSlots(int32_t n) {
    size_t slots = 16;
    while (slots < 2 * static_cast<size_t>(n))
        slots <<= 1;
    return slots;
}

// For each program, the first one of the list equal to it (itself for the
// first of its kind), through an open-addressed table of `slots` entries.
template <typename Hash, typename Same, typename Mark>
void firstEqual(ReListProgram *list, ReListProgram **table, size_t slots, Hash hash, Same same,
                Mark mark) {
    memset(table, 0, sizeof(ReListProgram *) * slots);
    const size_t mask = slots - 1;
    for (ReListProgram *p = list; p != nullptr; p = p->next) {
        size_t h = static_cast<size_t>(hash(p)) & mask;
        ReListProgram *first = p;
        for (; table[h] != nullptr; h = (h + 1) & mask)
            if (same(table[h], p)) {
                first = table[h];
                break;
            }
        if (table[h] == nullptr)
            table[h] = p;
        mark(p, first);
    }
}

// Twins and prefilter classes, through a table in the block given (`slots`
// entries). Without the block (refused), only a program equal to the one
// before it is found: a run of one line still counts once.
void markEquals(ReListProgram *list, ReListProgram **table, size_t slots) {
    if (table != nullptr) {
        firstEqual(
            list, table, slots, programHash, sameProgram,
            [](ReListProgram *p, const ReListProgram *first) { p->twin = first != p ? 1 : 0; });
        firstEqual(
            list, table, slots, prefilterHash, samePrefilter,
            [](ReListProgram *p, const ReListProgram *first) { p->preClass = first->number - 1; });
        return;
    }
    const ReListProgram *before = nullptr;
    for (ReListProgram *p = list; p != nullptr; before = p, p = p->next) {
        const bool twin = before != nullptr && sameProgram(before, p);
        p->twin = twin ? 1 : 0;
        p->preClass = twin || (before != nullptr && samePrefilter(before, p)) ? before->preClass
                                                                              : p->number - 1;
    }
}

// The programs by list index and their screening words in one block, and
// the scratch's stamps, one a prefilter class, in another; false when
// either was refused (then neither is kept).
bool makeLookup(ReListMatcher *m, ReListScratch *scratch) {
    const size_t n = static_cast<size_t>(m->n);
    auto *block = static_cast<unsigned char *>(m->mem->alloc(kLookupBlockBytes * n));
    if (block == nullptr)
        return false;
    scratch->stamps = static_cast<uint32_t *>(m->mem->alloc(sizeof(uint32_t) * n));
    if (scratch->stamps == nullptr) {
        m->mem->release(block);
        return false;
    }
    m->byNumber = reinterpret_cast<ReListProgram **>(block);
    auto *screen = reinterpret_cast<uint32_t *>(block + sizeof(ReListProgram *) * n);
    m->screen = screen;
    int32_t i = 0;
    for (ReListProgram *p = m->first; p != nullptr; p = p->next, ++i) {
        m->byNumber[i] = p;
        screen[i] = static_cast<uint32_t>(p->preClass) << kScreenClassShift |
                    (p->backRef != 0 ? kScreenBackRef : 0) | (p->twin != 0 ? kScreenTwin : 0);
    }
    return true;
}

// The programs for the builds, a pointer each; first the table of markEquals.
size_t progsBytes(int32_t n) { return sizeof(ReListProgram *) * tableSlots(n); }

void dropLookup(ReListMatcher *m, ReListScratch *scratch) {
    if (m->byNumber != nullptr)
        m->mem->release(m->byNumber);
    if (scratch->stamps != nullptr)
        m->mem->release(scratch->stamps);
    m->byNumber = nullptr;
    m->screen = nullptr;
    scratch->stamps = nullptr;
}

// Which programs are left to the matcher calls, chained in list order.
void chainPlain(ReListMatcher *m, const unsigned char *plain) {
    int32_t i = 0;
    m->plainCount = 0;
    ReListProgram **lastPlain = &m->plainList;
    for (ReListProgram *p = m->first; p != nullptr; p = p->next, ++i) {
        p->plain = p->twin != 0 ? 0 : m->set != nullptr && plain != nullptr ? plain[i] : 1;
        p->nextPlain = nullptr;
        if (p->plain != 0) {
            *lastPlain = p;
            lastPlain = &p->nextPlain;
        }
        m->plainCount += p->plain;
    }
}

} // namespace

size_t reListBytesAtMost(int32_t n, size_t budget) {
    const size_t count = static_cast<size_t>(n);
    return count * (RE_LIST_LOOKUP_BYTES + 1) + progsBytes(n) + budget + reIndexBytesAtMost(n);
}

// One automaton for every program that it can hold; the rest, and all of
// them when the build finds no memory, stay on the plain path.
int reListBuild(ReListMatcher *m, ReListProgram *first, int32_t n, size_t budget,
                const RegExpSetMemory *mem, ReListScratch *scratch) {
    *m = ReListMatcher{};
    m->first = first;
    m->n = n;
    m->mem = mem;
    int32_t number = 0;
    for (ReListProgram *p = first; p != nullptr; p = p->next) {
        rePrefilterMake(p->prog, prefilterOf(p));
        survey(p);
        p->number = ++number;
    }
    scratch->stamps = nullptr;
    scratch->epoch = 0;
    if (n == 0)
        return 1;
    void *progsBlock = mem->alloc(progsBytes(n));
    auto *plain = static_cast<unsigned char *>(mem->alloc(static_cast<size_t>(n)));
    markEquals(first, static_cast<ReListProgram **>(progsBlock), tableSlots(n));
    auto *progs = static_cast<const RegExpDfa **>(progsBlock);
    bool whole = progs != nullptr && plain != nullptr;
    if (whole) {
        // In a long list, what the index decides alone goes to the index,
        // whose cost follows the cue and not the list: the automata hold the
        // rest, and fewer automata run on each cue. A twin is held by no one.
        int32_t i = 0;
        for (ReListProgram *p = first; p != nullptr; p = p->next)
            progs[i++] = p->twin != 0 || (n >= kIndexAloneFrom && reIndexDecides(p->prog))
                             ? nullptr
                             : p->prog;
        m->set = reSetBuild(progs, n, budget, mem, plain);
        whole = m->set != nullptr;
        i = 0;
        for (ReListProgram *p = first; p != nullptr; p = p->next)
            progs[i++] = p->prog;
    }
    chainPlain(m, plain);
    // The plain ones by a string that their matches hold: a cue tries only those
    // it can match. Without the index, the walk takes every plain program.
    if (progs != nullptr && plain != nullptr && m->plainCount > 0) {
        int32_t i = 0;
        for (ReListProgram *p = first; p != nullptr; p = p->next, ++i)
            plain[i] = p->plain;
        if (makeLookup(m, scratch))
            m->index = reIndexBuild(progs, n, plain, mem);
        whole = whole && m->index != nullptr && m->index->walkRefused == 0;
    }
    if (m->index == nullptr)
        dropLookup(m, scratch); // without the index, the plain walk reads the records themselves
    if (progs != nullptr)
        mem->release(progs);
    if (plain != nullptr)
        mem->release(plain);
    return whole ? 1 : 0;
}

void reListFree(ReListMatcher *m, ReListScratch *scratch) {
    if (m->mem != nullptr) {
        reSetFree(m->set, m->mem);
        reIndexFree(m->index, m->mem);
        dropLookup(m, scratch);
    }
    *m = ReListMatcher{};
    scratch->stamps = nullptr;
    scratch->epoch = 0;
}

size_t reListBytes(const ReListMatcher *m) {
    size_t bytes = 0;
    if (m->byNumber != nullptr)
        bytes += RE_LIST_LOOKUP_BYTES * static_cast<size_t>(m->n);
    if (m->set != nullptr)
        bytes += m->set->bytes;
    if (m->index != nullptr)
        bytes += m->index->bytes + (m->index->walk != nullptr ? m->index->walk->bytes : 0);
    return bytes;
}

const ReListProgram *reListProgramAt(const ReListMatcher *m, int32_t i) {
    if (i < 0 || i >= m->n)
        return nullptr;
    if (m->byNumber != nullptr)
        return m->byNumber[i];
    const ReListProgram *p = m->first;
    for (int32_t k = 0; p != nullptr && k < i; ++k)
        p = p->next;
    return p;
}

void reListReport(const ReListMatcher *m, ReListReport *report) {
    *report = ReListReport{};
    if (const RegExpSet *set = m->set; set != nullptr) {
        report->automataHeld = set->patterns;
        report->automata = set->automata;
        report->states = set->states;
        report->automataBytes = set->bytes;
        report->buildWork = set->work;
    }
    report->plainCount = m->plainCount;
    report->indexBytes =
        m->index == nullptr
            ? 0
            : m->index->bytes + (m->index->walk != nullptr ? m->index->walk->bytes : 0);
}

void reListKinds(const ReListMatcher *m, unsigned char kinds[]) {
    int32_t i = 0;
    for (const ReListProgram *p = m->first; p != nullptr && i < m->n; p = p->next, ++i)
        kinds[i] = static_cast<unsigned char>((p->plain != 0 ? RE_LIST_PLAIN : 0) |
                                              (p->backRef != 0 ? RE_LIST_BACK_REFERENCE : 0));
    if (const ReIndex *ix = m->index; ix != nullptr)
        for (uint32_t e = 0; e < ix->keyedCount; ++e) {
            const int32_t ref = ix->entries[e].ref;
            if ((ix->entries[e].flags & RE_INDEX_EXACT) != 0 && ref >= 0 && ref < m->n &&
                (kinds[ref] & RE_LIST_PLAIN) != 0)
                kinds[ref] |= RE_LIST_DECIDED;
        }
}
