// What the banned-list automata read of a program, all of it through the one
// decoder of an item (reDecode) and the one test of the zero-width items
// (reHolds): the survey that keeps anything unusual on the plain path, the
// byte classes, the step of one thread over one position, a risky program's
// weight and the gate key. Only surveyed programs reach the step, so it never
// meets damage.
#include <string.h>

#include <algorithm>

#include "regexp/set_internal.h"

namespace reset {

namespace {

// Where the item that runs starts: a closure's closed item is one byte in.
inline const unsigned char *runsAt(const unsigned char *d, unsigned pc, const ReItem &it) {
    return d + pc + (it.op == CLOSURE ? 1 : 0);
}

bool accepts(const Build &b, const unsigned char *item, unsigned k) {
    if (k == kEndClass)
        return false;
    return itemTakes(item, b.rep[k]);
}

// Splits the classes of the 128 low-seven-bit values by membership in set.
void refine(unsigned char cls7[128], unsigned &count, const unsigned char *set) {
    constexpr uint16_t kFresh = 0xFFFF; // no class split off yet
    uint16_t inside[128] = {}, total[128] = {}, fresh[128];
    for (unsigned v = 0; v < 128; ++v) {
        ++total[cls7[v]];
        if (setHas(set, static_cast<unsigned char>(v)))
            ++inside[cls7[v]];
        fresh[v] = kFresh;
    }
    for (unsigned v = 0; v < 128; ++v) {
        unsigned c = cls7[v];
        if (!setHas(set, static_cast<unsigned char>(v)) || inside[c] == total[c])
            continue;
        if (fresh[c] == kFresh)
            fresh[c] = static_cast<uint16_t>(count++);
        cls7[v] = static_cast<unsigned char>(fresh[c]);
    }
}

// True when the program's END follows pc with nothing to test on the way:
// only group marks and closures, which may run no time. Each item walked is
// charged; false with b.overflow set when the work runs out.
bool endsFreely(Build &b, const unsigned char *d, unsigned pc) {
    ReItem it;
    for (;; pc += it.length) {
        if (!charge(b, 1))
            return false;
        reDecode(d, pc, &it);
        switch (it.op) {
        case END: return true;
        case BOT:
        case EOT:
        case CLOSURE: continue;
        case CHR:
        case ANY:
        case CCL:
        case NCL:
        case BOL:
        case EOL:
        case BOW:
        case EOW:
        case REF: return false;
        }
        return false; // no opcode
    }
}

inline void takeClass(Run &r, unsigned k, uint32_t next, bool matched, int32_t p) {
    if (matched)
        r.bucketMatch[k] = std::min(r.bucketMatch[k], p);
    else
        as<uint64_t>(r.pairs)[r.pairCount++] = static_cast<uint64_t>(k) << 32 | next;
}

// The classes among those of word-ness w whose bytes `item` takes: each gets
// thread `next`, or a match of program p when the program has matched. Each
// class tested is charged (a CHR tests one).
bool takeItem(Run &r, const unsigned char *item, const ReItem &it, unsigned w, uint32_t next,
              bool matched, int32_t p) {
    Build &b = *r.b;
    if (!charge(b, it.item == CHR ? 1 : b.byWordCount[w]))
        return false;
    if (!reserve(b, r.pairs,
                 (static_cast<size_t>(r.pairCount) + b.byWordCount[w]) * sizeof(uint64_t)))
        return false;
    if (it.item == CHR) {
        unsigned k = b.classOf[it.operand];
        if (b.wordOf[k] == (w == 1))
            takeClass(r, k, next, matched, p);
        return true;
    }
    for (unsigned i = 0; i < b.byWordCount[w]; ++i)
        if (accepts(b, item, b.byWord[w][i]))
            takeClass(r, b.byWord[w][i], next, matched, p);
    return true;
}

} // namespace

// Walks a program up to its END. kPlain for a back reference and for anything
// that the compiler does not write: those are left to the matcher itself.
// items: the items walked, the END or the one it stopped at included.
unsigned char survey(const RegExpDfa *r, unsigned &items) {
    const unsigned char *d = r->dfa;
    items = 1;
    if (d[0] == END)
        return kEmptyProgram;
    unsigned char flags = d[0] == BOL ? kAnchored : 0;
    bool wide = false;
    ReItem it;
    for (unsigned pc = 0;; pc += it.length, ++items) {
        // Items live in dfa[0..1022], a closure's END included.
        if (pc >= kProgramEnd || reDecode(d, pc, &it) != nullptr || pc + it.length > kProgramEnd)
            return kPlain;
        if (it.op == END)
            return flags;
        if (reConsumes(it.item)) {
            if (wide)
                flags |= kRisky;
            wide |= it.item != CHR;
        }
        if ((it.item == CHR && it.operand == 0) || it.op == REF ||
            (it.op == CLOSURE && d[pc + it.length - 1] != END))
            return kPlain;
        if (it.op == BOW || it.op == EOW)
            flags |= kWordTest;
    }
}

// Byte classes of the bytes 1..255 that no test of the surveyed programs tells
// apart: CHR compares the exact byte, classes and the word set the low seven bits.
// Only the programs of the run (in) count: a small automaton gets small rows.
// Each item read is charged, a class's split as kRefineWork; false with
// b.overflow set when the work runs out.
bool partition(Build &b, const unsigned char *in, const unsigned char *info) {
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
        ReItem it;
        for (unsigned pc = 0; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
            if (!charge(b, it.item == CHR || it.set == nullptr ? 1 : kRefineWork))
                return false;
            if (it.item == CHR)
                single[it.operand] = true;
            else if (it.set != nullptr)
                refine(cls7, count7, it.set);
        }
    }
    constexpr uint16_t kUnseen = 0xFFFF; // no class for this key yet
    uint16_t idOf[128 + 256];
    for (uint16_t &id : idOf)
        id = kUnseen;
    b.classes = 0;
    for (unsigned c = 1; c < 256; ++c) {
        unsigned key = single[c] ? 128 + c : cls7[c & 0x7F];
        if (idOf[key] == kUnseen) {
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
    return true;
}

// Runs thread t at one position, with ctx before it and a byte of class k at
// it (kEndClass for the NUL). The threads it becomes at the next position go
// to the work list, which has room for kStepFanout more. True when the program
// matches here or right after this byte: then it adds no thread, since a
// program that has matched can lower no result any more. Each item walked is
// charged: false with b.overflow set when the work runs out.
bool stepThread(Run &r, uint32_t t, unsigned ctx, unsigned k) {
    Build &b = *r.b;
    const unsigned char *d = b.progs[patternOf(t)]->dfa;
    uint32_t *out = as<uint32_t>(r.out);
    const uint32_t base = t & ~kPcMask;
    const uint32_t before = r.outLen;
    const bool atStart = ctx == kAtStart, wordBefore = ctx == kAfterWord;
    const bool atEnd = k == kEndClass;
    const bool wordAt = atEnd ? b.endWord : b.wordOf[k];
    ReItem it;
    for (unsigned pc = t & kPcMask;; pc += it.length) {
        if (!charge(b, 1))
            return false;
        reDecode(d, pc, &it);
        switch (it.op) {
        case END: r.outLen = before; return true;
        case CHR:
        case ANY:
        case CCL:
        case NCL:
            if (!accepts(b, d + pc, k))
                return false;
            if (endsFreely(b, d, pc + it.length)) {
                r.outLen = before;
                return true;
            }
            out[r.outLen++] = base | (pc + it.length);
            return false;
        case CLOSURE:
            if (accepts(b, d + pc + 1, k))
                out[r.outLen++] = base | pc;
            break;
        case BOT:
        case EOT: break; // only marks
        case BOL:
        case EOL:
        case BOW:
        case EOW:
        case REF:
            if (!reHolds(it.op, atStart, wordBefore, atEnd, wordAt))
                return false;
            break;
        }
    }
}

// Thread t at one position for all classes whose bytes are word bytes (w) or
// not: one walk, its outputs spread over the classes that take them. Threads
// of a program that matched are left for the caller to drop. Each item
// walked is charged. False when the room for them cannot be had or the work
// runs out.
bool walkAll(Run &r, uint32_t t, unsigned ctx, unsigned w) {
    Build &b = *r.b;
    const unsigned char *d = b.progs[patternOf(t)]->dfa;
    const int32_t p = patternOf(t);
    const uint32_t base = t & ~kPcMask;
    const bool atStart = ctx == kAtStart, wordBefore = ctx == kAfterWord;
    ReItem it;
    for (unsigned pc = t & kPcMask;; pc += it.length) {
        if (!charge(b, 1))
            return false;
        reDecode(d, pc, &it);
        switch (it.op) {
        case END:
            if (!charge(b, b.byWordCount[w]))
                return false;
            for (unsigned i = 0; i < b.byWordCount[w]; ++i)
                r.bucketMatch[b.byWord[w][i]] = std::min(r.bucketMatch[b.byWord[w][i]], p);
            return true;
        case CHR:
        case ANY:
        case CCL:
        case NCL: {
            const unsigned next = pc + it.length;
            const bool ends = endsFreely(b, d, next);
            return !b.overflow && takeItem(r, d + pc, it, w, base | next, ends, p);
        }
        case CLOSURE:
            if (!takeItem(r, runsAt(d, pc, it), it, w, base | pc, false, p))
                return false;
            break;
        case BOT:
        case EOT: break;
        case BOL:
        case EOL:
        case BOW:
        case EOW:
        case REF:
            // A byte follows: never the end.
            if (!reHolds(it.op, atStart, wordBefore, false, w == 1))
                return true;
            break;
        }
    }
}

// How much a risky program can multiply the states of an automaton, in half
// bits: each item that takes many bytes and has a byte test after it can keep
// a thread alive while others come and go. A closure, `.` or a negated class
// doubles the states for as long as it lasts; a short class (fa[r0-9]t) only
// for the bytes it takes, which few other threads share. Stops at damage.
unsigned riskWeight(const RegExpDfa *r) {
    const unsigned char *d = r->dfa;
    unsigned weight = 0, pending = 0;
    ReItem it;
    for (unsigned pc = 0; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (!reConsumes(it.item))
            continue;
        weight += pending; // a byte test follows the wide items before it
        pending = 0;
        if (it.op == CLOSURE)
            pending = kClosureWeight;
        else if (it.item == ANY || it.item == NCL)
            pending = 2;
        else if (it.item == CCL)
            pending = 1;
    }
    return std::max(weight, 1u);
}

namespace {

// The first of the longest runs of CHR items (group marks may lie between),
// each run counted up to cap bytes (at most kRunBytes): its first bytes into
// best, and their count, 0 for none. Stops at damage.
unsigned longestRun(const RegExpDfa *r, unsigned cap, unsigned char *best) {
    const unsigned char *d = r->dfa;
    unsigned bestLen = 0, runLen = 0;
    unsigned char run[kRunBytes];
    ReItem it;
    for (unsigned pc = 0; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (it.op == CHR) {
            if (runLen < cap) {
                run[runLen++] = it.operand;
                if (runLen > bestLen) {
                    bestLen = runLen;
                    memcpy(best, run, runLen);
                }
            }
        } else if (it.op != BOT && it.op != EOT) {
            runLen = 0;
        }
    }
    return bestLen;
}

} // namespace

// A string that every match of the program holds: the first three bytes of
// its first run of CHR items that has three (group marks may lie between),
// or of its first longest run when none has; its length, 0 when that run is
// shorter than two. Stops at damage.
unsigned requiredKey(const RegExpDfa *r, unsigned char key[3]) {
    const unsigned len = longestRun(r, 3, key);
    return len >= 2 ? len : 0;
}

unsigned requiredRun(const RegExpDfa *r, unsigned char best[kRunBytes]) {
    return longestRun(r, kRunBytes, best);
}

bool gateKey(const RegExpDfa *r, uint32_t &slot) {
    unsigned char key[3];
    const unsigned len = requiredKey(r, key);
    if (len == 3)
        slot = gateOf3(key[0], key[1], key[2]);
    else if (len == 2)
        slot = gateOf2(key[0], key[1]);
    return len != 0;
}

} // namespace reset
