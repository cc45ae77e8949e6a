// The simulation of a program without REF: every path of the backtracking
// search runs in step over the subject, one byte at a time, as threads.
//
// Threads stand on items that consume a byte, in the order in which
// backtracking would try them: a closure's longer run before its shorter ones,
// an earlier attempt before a later one. Two threads on one item at one
// position have the same future, since without REF nothing that a path wrote
// is read again; only the first of them is kept. So the first thread to reach
// the END is backtracking's first success, each position costs at most one
// visit per item, and the whole search costs subject x program.
//
// Each thread carries the subject positions that its path wrote (the attempt's
// start and the group entries of the program). When they do not all fit the
// arena for every item, the search runs again for the next part of them: the
// winning thread is the same each time.
#include <string.h>

#include "regexp/check.h"
#include "regexp/exec.h"

namespace {

// A hand-made program may hold an item in every byte; the stop item besides.
constexpr unsigned kMaxItems = VEK_RE_DFA_SIZE + 1;
// The attempt's start, then bopat and eopat of groups 1 to 9.
constexpr unsigned kMaxSlots = 1 + 2 * (VEK_RE_NGROUPS - 1);
constexpr unsigned kNoSlot = UINT8_MAX; // an entry that the program never writes
static_assert(kMaxSlots < kNoSlot, "slot numbers fit a byte beside the sentinel");
// Positions kept by the threads of one list.
constexpr unsigned kListPositions = 2048;

struct ThreadList {
    unsigned count;
    uint16_t item[kMaxItems];
    const char *pos[kListPositions]; // width entries a thread
};

struct Sim {
    const ReChecked *prog;
    const unsigned char *dfa;
    const unsigned char *chrtyp;
    const char *bol;
    const char *limit; // no byte at or past it is taken; null: none
    unsigned items;
    uint16_t itemAt[kMaxItems];              // where item i starts; itemAt[items] is the stop
    unsigned char slotOf[2][VEK_RE_NGROUPS]; // [0] bopat n, [1] eopat n
    unsigned slots;
    unsigned lo, width;       // this run keeps slots lo .. lo + width - 1
    uint32_t seen[kMaxItems]; // the generation of the position that last visited item i
    uint32_t gen;
    const char *path[kMaxSlots]; // the positions of the path being followed
    const char *won[kMaxSlots];  // those of the first thread that reached the END
    const char *wonEnd;
    bool matched, cut, damaged;
    unsigned long long steps;
};

void layOut(Sim &s) {
    memset(s.slotOf, kNoSlot, sizeof s.slotOf);
    s.slots = 1;
    unsigned i = 0;
    ReItem it;
    for (unsigned ap = 0; ap < s.prog->stop; ap += it.length) {
        reItemAt(s.dfa, ap, &it); // before the stop every item runs
        s.itemAt[i++] = static_cast<uint16_t>(ap);
        if (it.op == BOT || it.op == EOT) {
            unsigned char &slot = s.slotOf[it.op == EOT][it.operand];
            if (slot == kNoSlot)
                slot = static_cast<unsigned char>(s.slots++);
        }
    }
    s.items = i;
    s.itemAt[i] = static_cast<uint16_t>(s.prog->stop);
}

void newPosition(Sim &s) {
    if (++s.gen == 0) {
        memset(s.seen, 0, (s.items + 1) * sizeof s.seen[0]);
        s.steps += clearWork((s.items + 1) * sizeof s.seen[0]);
        s.gen = 1;
    }
}

inline void keep(Sim &s, unsigned slot, const char *p) {
    if (slot - s.lo < s.width)
        s.path[slot - s.lo] = p;
}

void push(Sim &s, ThreadList &to, unsigned i) {
    memcpy(to.pos + size_t{to.count} * s.width, s.path, s.width * sizeof s.path[0]);
    to.item[to.count++] = static_cast<uint16_t>(i);
}

// The path from item i at position p, up to the items that consume a byte
// (queued on to) or the stop. A closure queues its next byte first and then
// goes on with the rest: its longer run has priority.
void follow(Sim &s, ThreadList &to, unsigned i, const char *p) {
    ReItem it;
    for (;; ++i) {
        ++s.steps;
        if (s.seen[i] == s.gen)
            return; // a thread of higher priority went on from here
        s.seen[i] = s.gen;
        if (i == s.items) {
            if (s.prog->damage != nullptr) {
                s.damaged = true;
            } else {
                // Every thread still running has priority over the last winner.
                memcpy(s.won, s.path, s.width * sizeof s.path[0]);
                s.wonEnd = p;
                s.matched = true;
            }
            s.cut = true; // threads of lower priority are dropped
            return;
        }
        reItemAt(s.dfa, s.itemAt[i], &it);
        switch (it.op) {
        case CLOSURE: push(s, to, i); break;
        case BOL:
        case EOL:
        case BOW:
        case EOW: {
            bool atStart = p == s.bol;
            unsigned char c = static_cast<unsigned char>(*p);
            bool wordBefore = !atStart && setHas(s.chrtyp, static_cast<unsigned char>(p[-1]));
            if (!reHolds(it.op, atStart, wordBefore, c == '\0', setHas(s.chrtyp, c)))
                return;
            break;
        }
        case BOT: keep(s, s.slotOf[0][it.operand], p); break;
        case EOT: keep(s, s.slotOf[1][it.operand], p); break;
        case CHR:
        case ANY:
        case CCL:
        case NCL:
        case END:
        case REF: push(s, to, i); return; // the consumers: END and REF never reach here
        }
    }
}

void attempt(Sim &s, ThreadList &to, const char *p) {
    for (unsigned k = 0; k < s.width; ++k)
        s.path[k] = nullptr;
    keep(s, 0, p);
    follow(s, to, 0, p);
}

// One step: the threads of from that take the byte at p go on at p + 1 into to.
void advance(Sim &s, const ThreadList &from, ThreadList &to, const char *p) {
    unsigned char c = static_cast<unsigned char>(*p);
    to.count = 0;
    s.cut = false;
    for (unsigned t = 0; t < from.count && !s.cut; ++t) {
        ++s.steps;
        unsigned i = from.item[t];
        ReItem it;
        reItemAt(s.dfa, s.itemAt[i], &it);
        if (!itemTakes(it, c))
            continue;
        memcpy(s.path, from.pos + size_t{t} * s.width, s.width * sizeof s.path[0]);
        follow(s, to, it.op == CLOSURE ? i : i + 1, p + 1);
    }
}

// One search over the subject for the slots lo .. lo + width - 1.
void run(Sim &s, ThreadList *cur, ThreadList *next, const char *first, bool bolOnly) {
    s.matched = s.damaged = false;
    const char *p = first;
    cur->count = 0;
    newPosition(s);
    attempt(s, *cur, p);
    while (!s.damaged) {
        if (cur->count == 0) {
            // Nothing runs: on to the next start, if a later one may still win.
            if (s.matched || bolOnly || *p == '\0' ||
                (p = reNextAttempt(s.prog, p + 1, &s.steps)) == nullptr)
                return;
            newPosition(s);
            attempt(s, *cur, p);
            continue;
        }
        if (*p == '\0' || p == s.limit)
            return; // no thread takes the end
        newPosition(s);
        advance(s, *cur, *next, p);
        ++p;
        if (!s.matched && !bolOnly && *p != '\0' &&
            reMayStart(s.prog, static_cast<unsigned char>(*p)))
            attempt(s, *next, p);
        ThreadList *t = cur;
        cur = next;
        next = t;
    }
}

void report(const Sim &s, RegExpMatchesPtr matches) {
    for (unsigned n = 1; n < VEK_RE_NGROUPS; ++n)
        for (unsigned e = 0; e < 2; ++e) {
            unsigned slot = s.slotOf[e][n];
            if (slot != kNoSlot && slot - s.lo < s.width)
                (e == 0 ? matches->bopat : matches->eopat)[n] = s.won[slot - s.lo];
        }
}

} // namespace

__attribute__((noinline)) void reSimulate(const ReChecked *prog, const unsigned char *chrtyp,
                                          const char *bol, const char *first, bool bolOnly,
                                          const char *limit, unsigned slotsPerRun,
                                          RegExpMatchesPtr matches, ReSimResult *out) {
    Sim s;
    ThreadList lists[2];
    s.prog = prog;
    s.dfa = prog->dfa;
    s.chrtyp = chrtyp;
    s.bol = bol;
    s.limit = limit;
    s.gen = 0;
    s.steps = 1;
    layOut(s);
    // Only the items of this program are ever seen.
    memset(s.seen, 0, (s.items + 1) * sizeof s.seen[0]);
    s.steps += s.items + clearWork((s.items + 1) * sizeof s.seen[0]);
    // Invariant: consumers x width positions fit a list.
    unsigned fit = kListPositions / (prog->consumers > 0 ? prog->consumers : 1);
    if (fit > kMaxSlots)
        fit = kMaxSlots;
    if (slotsPerRun > 0 && slotsPerRun < fit)
        fit = slotsPerRun;
    *out = ReSimResult{nullptr, nullptr, 0, 0, false};
    for (s.lo = 0; s.lo < s.slots; s.lo += s.width) {
        s.width = s.slots - s.lo < fit ? s.slots - s.lo : fit;
        run(s, &lists[0], &lists[1], first, bolOnly);
        ++out->runs;
        if (s.damaged || !s.matched) {
            out->damaged = s.damaged;
            break;
        }
        if (s.lo == 0) {
            // matched: a thread reached the END and its positions went to won.
            out->begin = s.won[0]; // NOLINT(clang-analyzer-core.uninitialized.Assign)
            out->end = s.wonEnd;
        }
        report(s, matches);
    }
    out->steps = s.steps;
}
