// Which programs the banned-list automata hold: the survey of every program,
// the first automaton of those that cannot multiply threads, the risky ones in
// small groups chained behind it with a gate of strings their matches need,
// all within the memory budget and the bound of work; what does
// not fit stays plain. Also the release of the chain.
#include <assert.h>
#include <string.h>

#include <algorithm>

#include "regexp/set_internal.h"

namespace reset {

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
            // A run's share of the work shrinks each time: after one that ran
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

// The first automaton and those behind it, in list order of their lowest
// program, and the gate that tells which of the later ones a subject needs.
struct Chain {
    RegExpSet *tail;
    size_t bytes;    // of every block in the chain, the gate's included
    uint32_t behind; // automata after the first
    uint64_t *gate;  // kGateSlots masks, or null
    uint64_t always; // automata that every subject runs
};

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

} // namespace reset

using namespace reset;

RegExpSet *reSetBuild(const RegExpDfa *const progs[], int32_t n, size_t budget,
                      const RegExpSetMemory *mem, unsigned char plain[]) {
    assert(n >= 0 && (n == 0 || (progs != nullptr && plain != nullptr)));
    assert(mem != nullptr && mem->alloc != nullptr && mem->release != nullptr);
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
    b.totalLimit = RE_SET_BUILD_WORK;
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
            // Each program's items add to the bound: a longer file may take longer.
            unsigned items = 1;
            unsigned char f =
                p < kMaxPatterns && progs[p] != nullptr ? survey(progs[p], items) : kPlain;
            b.totalLimit += RE_SET_BUILD_WORK_PER_ITEM * items;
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
        kept->workLimit = b.totalLimit;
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
