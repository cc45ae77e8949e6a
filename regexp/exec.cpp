// The pattern matcher: a leftmost search that backtracks through closures,
// longest run first, bounded in cost whatever the program and the subject.
//
// Each item of the program is checked once per call, at the start for a short
// program, else when a path first reaches it (ReChecked): where the program
// stops, at its END or at the first item that cannot run, and which bytes can
// start a match. Then:
//
// - A program without REF backtracks plainly while its steps stay within a
//   bound linear in subject and program; past it the search starts over in
//   the simulation (simulate.cpp), which runs all paths in step and finds the
//   same first success in time proportional to subject x program.
// - A program with REF backtracks with remembered failures (memo.h) and a step
//   budget; over the budget the call fails with kReBudgetExceeded.
//
// Backtracking is exponential in the number of closures; every subject is text
// that any user types, and the host's only thread runs the search.
#include <string.h>

#include "regexp/check.h"
#include "regexp/exec.h"
#include "regexp/set.h"

// The automaton answers exactly the subjects that a cue can carry.
static_assert(RE_SET_MAX_SUBJECT == kReCueLength, "one bound for the cue and the automaton");

// The end of the longest run at lp of a closure's item, looking at no more
// than cap bytes.
const char *reRunEnd(const ReItem &it, const char *lp, size_t cap) {
    size_t n = 0;
    switch (it.item) {
    case CHR:
        while (n < cap && lp[n] != '\0' && static_cast<unsigned char>(lp[n]) == it.operand)
            ++n;
        break;
    case CCL:
        while (n < cap && lp[n] != '\0' && setHas(it.set, static_cast<unsigned char>(lp[n])))
            ++n;
        break;
    case NCL:
        while (n < cap && lp[n] != '\0' && !setHas(it.set, static_cast<unsigned char>(lp[n])))
            ++n;
        break;
    case ANY:
    case END:
    case BOL:
    case EOL:
    case BOT:
    case EOT:
    case BOW:
    case EOW:
    case REF:
    case CLOSURE: n = strnlen(lp, cap); break; // ANY: a closure holds no other item
    }
    return lp + n;
}

namespace {

// Steps per subject byte and program item that plain backtracking may take
// before a program without REF moves to the simulation. Items beyond the
// first kSwitchItems earn no more: a long program that backtracks much would
// otherwise spend, on a long subject, as many steps as the whole simulation
// before it even starts (a 1023-byte program on 64 KiB: 60 million).
constexpr unsigned long long kSwitchFactor = 2;
constexpr unsigned long long kSwitchItems = 16;
// A short program's required byte is looked for in the first kEagerScan
// bytes before any attempt.
constexpr size_t kEagerScan = 256;
// The subject length assumed until a search first needs more steps.
constexpr unsigned long long kShortSubject = 32;
// From this subject length on, a costly search of a program without REF goes
// to the lazy automaton (linear whatever the closures) after a few steps a
// byte; a shorter one to the simulation. (Backtracking that scans the subject
// a few times, for its length, a run and the required byte, stays below it.)
constexpr size_t kLazyFrom = 1024;
constexpr unsigned long long kLazyItems = 3;
// A program of more closures goes at once: its backtracking is the costly kind.
constexpr unsigned kLazyClosures = 2;

enum Halt : unsigned char { kGoing, kDamage, kSwitch, kBudget, kNoMatch };

// Steps before the first look at the subject's length and the whole program.
constexpr unsigned long long kFirstLimit = kSwitchFactor * (kShortSubject + 1) * 4;

struct Backtrack {
    ReChecked *prog;
    RegExpDfaPtr comp;
    const char *bol;
    const char *first; // the first attempt
    RegExpMatchesPtr matches;
    unsigned long long steps;
    unsigned long long limit;
    unsigned long long budget;
    bool switchable; // over the limit: the simulation takes over; else the budget ran out
    bool sized;      // the program is known whole and the limit follows the subject
    bool withRefs;   // the budget applies, and remembered failures where wanted
    bool refReached; // some path ran a REF
    Halt halt;
    FailureMemo *memo;      // null: no remembered failures
    FailureMemo *memoStore; // where they go once wanted
    bool memoOn;            // rows planned, after the first failed try
    unsigned char *memoBits;
    size_t memoBytes;
    size_t length; // of the subject from bol, once lengthKnown
    bool lengthKnown;
    bool wholeChecked;    // checkWhole has run
    bool requiredScanned; // scanRequired has run
    bool scanLater;       // the eager scan waits for the first attempt to fail
};

// Bytes a scan may look at: one past what the limit leaves, so that a long run
// cannot overshoot the budget; all once a search that may switch is sized.
size_t scanCap(const Backtrack &b) {
    if (b.switchable && b.sized)
        return SIZE_MAX;
    unsigned long long room = b.steps < b.limit ? b.limit - b.steps : 0;
    return room < SIZE_MAX ? static_cast<size_t>(room) + 1 : SIZE_MAX;
}

// The subject's length, measured once a call (a unit per byte).
size_t subjectLength(Backtrack &b) {
    if (!b.lengthKnown) {
        b.length = strlen(b.bol);
        b.lengthKnown = true;
        b.steps += b.length + 1;
    }
    return b.length;
}

bool withinLimit(Backtrack &b);

// The whole program, once a search gets costly.
void checkWhole(Backtrack &b) {
    if (!b.wholeChecked) {
        b.wholeChecked = true;
        b.steps += checkAll(b.prog);
    }
}

// Once the whole program is checked: a subject without the byte that every
// match needs is answered at once. The scan looks at no more bytes than the
// limit leaves (past it the search halts over the limit). False on a halt.
bool scanRequired(Backtrack &b) {
    if (!b.prog->hasRequired || b.requiredScanned)
        return true;
    b.requiredScanned = true;
    size_t cap = b.prog->required == '\0' ? 0 : scanCap(b);
    size_t len = strnlen(b.first, cap);
    const void *at = memchr(b.first, b.prog->required, len);
    if (at != nullptr) {
        b.steps += static_cast<unsigned long long>(static_cast<const char *>(at) - b.first) + 1;
        return b.steps <= b.limit || withinLimit(b);
    }
    b.steps += len + 1;
    if (len < cap || cap == 0) {
        b.halt = kNoMatch;
        return false;
    }
    return b.steps <= b.limit || withinLimit(b);
}

// A program with REF: the budget instead of the simulation.
bool useRefs(Backtrack &b) {
    b.withRefs = true;
    if (b.switchable) {
        b.switchable = false;
        b.limit = b.budget;
    }
    if (b.memoBytes > 0 && b.memoStore != nullptr)
        b.memo = b.memoStore;
    checkWhole(b);
    if (!scanRequired(b))
        return false;
    if (b.steps <= b.limit)
        return true;
    b.halt = kBudget;
    return false;
}

// Over the limit: raises it once to the subject's real length, or halts.
bool withinLimit(Backtrack &b) {
    if (!b.sized) {
        b.sized = true;
        checkWhole(b);
        if (b.prog->hasRef && !b.withRefs)
            return useRefs(b);
        if (b.switchable) {
            unsigned long long n = subjectLength(b);
            const bool many = b.prog->closures > kLazyClosures;
            unsigned long long most = n < kLazyFrom ? kSwitchItems : many ? 0 : kLazyItems;
            unsigned long long items = b.prog->items < most ? b.prog->items : most;
            unsigned long long limit = kSwitchFactor * (n + 1) * (items + 1);
            if (limit > b.limit)
                b.limit = limit;
        }
        if (!scanRequired(b))
            return false;
        if (b.steps <= b.limit)
            return true;
    }
    b.halt = b.switchable ? kSwitch : kBudget;
    return false;
}

inline bool step(Backtrack &b, unsigned long long n = 1) {
    b.steps += n;
    return b.steps <= b.limit || withinLimit(b);
}

// The end of the longest run at lp of a closure's item, a unit per byte, in
// pieces that fit the limit; null when the search halts.
const char *run(Backtrack &b, const ReItem &item, const char *lp) {
    for (;;) {
        size_t cap = scanCap(b);
        const char *end = reRunEnd(item, lp, cap);
        size_t got = static_cast<size_t>(end - lp);
        if (!step(b, got))
            return nullptr;
        lp = end;
        if (got < cap)
            return lp;
    }
}

// The first failed try: plan the rows (false: none fit, never again).
bool startMemo(Backtrack &b) {
    b.steps += checkAll(b.prog);
    // Rows fit only a subject shorter than the bitmap's bits: no need to
    // measure further.
    size_t n = b.memoBytes * 8;
    if (b.lengthKnown) {
        n = b.length < n ? b.length : n;
    } else {
        n = strnlen(b.bol, n);
        b.steps += n + 1;
    }
    b.memoOn = memoStart(b.memo, b.prog->dfa, b.prog->stop, b.memoBits, b.memoBytes, n);
    b.steps += memoTakeWork(b.memo);
    if (!b.memoOn)
        b.memo = nullptr;
    return b.memoOn;
}

const char *pmatch(Backtrack &b, const char *lp, unsigned ap, unsigned ord);

// No byte at all: beyond every unsigned char.
constexpr unsigned kNoByte = 256;

// Closure ord + 1, it at ap: the rest of the program after it, at each run
// length from the longest down.
const char *closure(Backtrack &b, const char *lp, unsigned ap, const ReItem it, unsigned ord) {
    const char *are = lp;
    if ((lp = run(b, it, lp)) == nullptr)
        return nullptr;
    ap += it.length;
    ++ord;
    // A rest that starts with CHR c fails at once where the byte is not c.
    // (A CHR within the program runs whether checked yet or not.)
    const unsigned want =
        reChrRun(b.prog->dfa, ap, ap + 1) > 0 ? reChrByte(b.prog->dfa, ap, 0) : kNoByte;
    for (;; --lp) {
        if (want != kNoByte && static_cast<unsigned char>(*lp) != want) {
            const void *at = memrchr(are, static_cast<int>(want), static_cast<size_t>(lp - are));
            if (at == nullptr)
                return nullptr;
            lp = static_cast<const char *>(at);
        }
        unsigned char *row = nullptr;
        if (b.memoOn) {
            if (memoHasScoped(b.memo, ord))
                memoNewTry(b.memo, ord);
            row = memoRow(b.memo, ord);
            b.steps += memoTakeWork(b.memo);
        }
        if (!step(b))
            return nullptr;
        size_t at = static_cast<size_t>(lp - b.bol);
        if (row == nullptr || !memoFailed(row, at)) {
            const char *e = pmatch(b, lp, ap, ord);
            if (e != nullptr || b.halt != kGoing)
                return e;
            if (row == nullptr && b.memo != nullptr && !b.memoOn && startMemo(b)) {
                row = memoRow(b.memo, ord);
                b.steps += memoTakeWork(b.memo);
            }
            if (row != nullptr)
                memoSetFailed(row, at);
        }
        if (lp == are)
            return nullptr;
    }
}

// REF n at ap: the group's text again at lp; the position after it, or null.
// The program is linear: when BOT n and EOT n both stand before this REF,
// both have run on this path in this attempt. Otherwise (a group that encloses
// the reference) the entries may be stale: no match.
const char *reference(Backtrack &b, const char *lp, unsigned ap, unsigned n) {
    if (!b.withRefs && !useRefs(b))
        return nullptr;
    b.refReached = true;
    if (b.prog->botAt[n] >= ap || b.prog->eotAt[n] >= ap)
        return nullptr;
    const char *bp = b.matches->bopat[n];
    const char *ep = b.matches->eopat[n];
    if (bp >= ep)
        return lp;
    // A unit per byte compared; the budget stops a comparison that would run
    // past it, so that no call overshoots by a group's length.
    unsigned long long len = static_cast<unsigned long long>(ep - bp);
    unsigned long long room = b.steps < b.limit ? b.limit - b.steps : 0;
    unsigned long long upTo = len < room ? len : room;
    unsigned long long k = 0;
    while (k < upTo && lp[k] == bp[k]) // the group holds no NUL: stops at the end
        ++k;
    if (!step(b, k < upTo ? k + 1 : k))
        return nullptr;
    if (k < len && (k < upTo || !step(b)))
        return nullptr;
    return lp + len;
}

// Runs the program from ap at lp up to its END; the position after the matched
// text, or null. ord counts the closures before ap.
const char *pmatch(Backtrack &b, const char *lp, unsigned ap, unsigned ord) {
    ReChecked &prog = *b.prog;
    ReItem it;
    for (;;) {
        if (!step(b))
            return nullptr;
        if (ap == prog.checked) {
            if (!checkItem(&prog, &it)) {
                if (prog.damage == nullptr)
                    return lp;
                b.comp->error = prog.damage;
                b.halt = kDamage; // no path gets past it: the call fails
                return nullptr;
            }
        } else {
            reItemAt(prog.dfa, ap, &it); // checked: it runs
            if (it.op == CHR) {
                // Checked literal bytes in a row, a step each as they are
                // tried (a step after this one left for each but the first).
                unsigned long long room = b.limit - b.steps; // within it after a step
                unsigned end = room < VEK_RE_DFA_SIZE
                                   ? ap + kReChrLength * (static_cast<unsigned>(room) + 1)
                                   : VEK_RE_DFA_SIZE;
                bool refused;
                unsigned k =
                    reChrTake(prog.dfa, ap, end < prog.checked ? end : prog.checked, lp, &refused);
                if (refused) {
                    b.steps += k;
                    return nullptr;
                }
                b.steps += k - 1;
                lp += k;
                ap += kReChrLength * k;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(*lp);
        switch (it.op) {
        case CHR:
        case ANY:
        case CCL:
        case NCL:
            if (c == '\0' || !itemTakes(it, c))
                return nullptr;
            ++lp;
            break;
        case BOL:
        case EOL:
        case BOW:
        case EOW: {
            const unsigned char *chrtyp = b.comp->chrtyp;
            bool atStart = lp == b.bol;
            bool words = it.op == BOW || it.op == EOW;
            bool wordBefore =
                words && !atStart && setHas(chrtyp, static_cast<unsigned char>(lp[-1]));
            if (!reHolds(it.op, atStart, wordBefore, c == '\0', words && setHas(chrtyp, c)))
                return nullptr;
            break;
        }
        case BOT: b.matches->bopat[it.operand] = lp; break;
        case EOT: b.matches->eopat[it.operand] = lp; break;
        case REF:
            if ((lp = reference(b, lp, ap, it.operand)) == nullptr)
                return nullptr;
            break;
        case CLOSURE: return closure(b, lp, ap, it, ord); // all that is left runs inside
        case END: return lp; // not reached: checkItem ends the program at its END
        }
        ap += it.length;
    }
}

// The offset of the first byte c within the first kEagerScan bytes of s, or
// of its NUL, or kEagerScan.
size_t eagerScan(const char *s, unsigned char c) {
    size_t len = strnlen(s, kEagerScan);
    const void *at = c == '\0' ? nullptr : memchr(s, c, len);
    return at != nullptr ? static_cast<size_t>(static_cast<const char *>(at) - s) : len;
}

// The scan of a short program's required byte c from the first attempt on,
// a unit a byte (the NUL or the byte found included) added to *steps;
// false when the subject has no match. *found: the byte is there.
bool scanEager(const char *first, unsigned char c, unsigned long long *steps, bool *found) {
    size_t at = eagerScan(first, c);
    *steps += at + 1;
    *found = at < kEagerScan && first[at] != '\0';
    return *found || at == kEagerScan;
}

// The scan that waits for the first attempt to fail (scanLater).
bool scanLater(Backtrack &b) {
    b.scanLater = false;
    return b.requiredScanned || scanEager(b.first, b.prog->required, &b.steps, &b.requiredScanned);
}

// The attempts from b.first on (only that one when bolOnly); the start of the
// first one that succeeds, with its end in *end, or null.
const char *search(Backtrack &b, bool bolOnly, const char **end) {
    const ReChecked &prog = *b.prog;
    for (const char *s = b.first; s != nullptr;) {
        if (b.memoOn && memoHasScoped(b.memo, 0)) {
            memoNewTry(b.memo, 0);
            b.steps += memoTakeWork(b.memo);
        }
        if ((*end = pmatch(b, s, 0, 0)) != nullptr)
            return s;
        if (b.halt != kGoing || bolOnly || (b.scanLater && !scanLater(b)))
            return nullptr;
        const char *next = s + 1;
        if (!b.refReached && prog.hasLead) {
            // Every try of a later start inside this run has failed already:
            // while no path reads a group, a try depends on its position only.
            const char *e = run(b, prog.lead, s);
            if (e == nullptr)
                return nullptr;
            if (*e == '\0')
                return nullptr;
            next = e + 1 > next ? e + 1 : next;
        }
        s = reNextAttempt(&prog, next, &b.steps);
    }
    return nullptr;
}

// Backtracking, with its frames and bitmap apart from the simulation's.
__attribute__((noinline)) const char *backtrack(Backtrack &b, const ReExecOptions &opt,
                                                bool bolOnly, const char **end) {
    FailureMemo memo;
    unsigned char bits[kMemoBytes];
    b.memoBytes = opt.memoBytes < kMemoBytes ? opt.memoBytes : kMemoBytes;
    b.memoStore = &memo;
    b.memoBits = bits;
    if (opt.engine == reEngineBacktrack && opt.memoWithoutRef && b.memoBytes > 0)
        b.memo = &memo;
    const char *begin = search(b, bolOnly, end);
    if (b.memoOn)
        b.steps += memoTakeWork(&memo);
    // The memo lives in this frame only: nothing may point at it afterwards.
    b.memo = nullptr;
    b.memoStore = nullptr;
    b.memoBits = nullptr;
    return begin;
}

} // namespace

int reExecFull(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
               const ReExecOptions *opt, ReExecReport *report) {
    *report = ReExecReport{0, false, false, 0, false};
    if (opt == nullptr)
        opt = &kReDefaultOptions;
    for (auto &b : matches->bopat)
        b = nullptr;
    // END, BOL and CHR need no check at the program's start: they fit it.
    ReItem head;
    reItemAt(comp->dfa, 0, &head);
    const bool headRuns = head.op == END || head.op == BOL || head.op == CHR;
    if (head.op == END)
        return 0; // the empty program that a failed compile leaves

    // The set-up counts too: the start, a unit per leading item checked and
    // per byte scanned for the first attempt.
    unsigned long long setup = 1;
    const bool bolOnly = headRuns && head.op == BOL;
    const bool leadingChr = headRuns && head.op == CHR;
    const char *first = lp;
    if (leadingChr) {
        // A leading CHR is its own start filter: a subject without it gets no
        // attempt at all (and CHR 0 none either: it never matches).
        first = strchrnul(lp, static_cast<char>(head.operand));
        setup += static_cast<unsigned long long>(first - lp) + 1;
        if (*first == '\0') {
            report->steps = setup;
            return 0;
        }
    }
    ReChecked prog;
    startCheck(comp->dfa, &prog);
    if (leadingChr) {
        prog.filter = reFilterByte; // the CHR is checked with the items after it
        prog.filterByte = head.operand;
    } else if (!bolOnly) {
        startFilter(&prog);
        first = reNextAttempt(&prog, lp, &setup);
        if (first == nullptr) {
            report->steps = setup + prog.items;
            return 0;
        }
    }
    setup += prog.items;
    setup += checkEager(&prog);

    // A short program is checked whole at once: a subject without the byte
    // that every match needs is answered before any attempt; or once the
    // first attempt fails when that attempt is cheap (no closure: a step an
    // item at most) and can change nothing that the caller sees (no REF and
    // no group, and the simulation would take over a costly search). Within
    // the first kEagerScan bytes: a longer subject is left to the search,
    // whose scans the budget bounds.
    const bool eager = prog.complete && prog.hasRequired;
    const bool later = eager && opt->engine == reEngineAuto && prog.closures == 0 && !prog.hasRef &&
                       !prog.hasGroups;
    bool found = false;
    if (eager && !later && !scanEager(first, prog.required, &setup, &found)) {
        report->steps = setup; // CHR 0 is in no subject
        return 0;
    }

    Backtrack b{};
    b.prog = &prog;
    b.comp = comp;
    b.bol = lp;
    b.first = first;
    b.matches = matches;
    b.steps = setup;
    b.requiredScanned = found;
    b.scanLater = later;
    b.budget = opt->budget;
    b.switchable = opt->engine != reEngineBacktrack;
    b.limit = b.switchable ? kFirstLimit : opt->budget;

    const char *begin = nullptr, *end = nullptr;
    bool simulate = false, lazy = false;
    if (opt->engine == reEngineSimulate || opt->engine == reEngineAutomaton) {
        b.steps += checkAll(&prog);
        simulate = !prog.hasRef;
        lazy = simulate && opt->engine == reEngineAutomaton;
    }
    report->steps = b.steps;
    if (!simulate) {
        // A program known whole without REF wants no remembered failures
        // unless they are asked for: it needs no bitmap.
        const bool plain = prog.complete && !prog.hasRef &&
                           !(opt->engine == reEngineBacktrack && opt->memoWithoutRef);
        begin = plain ? search(b, bolOnly, &end) : backtrack(b, *opt, bolOnly, &end);
        report->steps = b.steps;
        if (b.halt == kBudget) {
            comp->error = kReBudgetExceeded;
            report->overBudget = true;
            return 0;
        }
        simulate = b.halt == kSwitch;
        lazy = simulate && b.length >= kLazyFrom;
    }
    if (lazy) {
        ReLazyResult z;
        reLazySearch(&prog, comp->chrtyp, lp, first, bolOnly, opt->slotsPerRun, matches, &z);
        report->steps += z.steps;
        report->automaton = true;
        report->simulated = z.simulated;
        report->runs = z.runs;
        if (z.damaged)
            comp->error = prog.damage;
        begin = z.begin;
        end = z.end;
    } else if (simulate) {
        ReSimResult r;
        reSimulate(&prog, comp->chrtyp, lp, first, bolOnly, nullptr, opt->slotsPerRun, matches, &r);
        report->steps += r.steps;
        report->simulated = true;
        report->runs = r.runs;
        if (r.damaged)
            comp->error = prog.damage;
        begin = r.begin;
        end = r.end;
    }
    if (begin == nullptr)
        return 0;
    matches->bopat[0] = begin;
    matches->eopat[0] = end;
    return 1;
}
