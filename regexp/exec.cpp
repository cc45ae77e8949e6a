// The pattern matcher: a leftmost search that backtracks through closures,
// longest run first, bounded in cost whatever the program and the subject.
//
// Each item of the program is checked once per call, when a path first
// reaches it (ReChecked): where the program stops, at its END or at the first
// item that cannot run, and which bytes can start a match. Then:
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

#include "regexp/exec.h"

namespace {

// Steps per subject byte and program item that plain backtracking may take
// before a program without REF moves to the simulation. Items beyond the
// first kSwitchItems earn no more: a long program that backtracks much would
// otherwise spend, on a long subject, as many steps as the whole simulation
// before it even starts (a 1023-byte program on 64 KiB: 60 million).
constexpr unsigned long long kSwitchFactor = 2;
constexpr unsigned long long kSwitchItems = 16;
// The subject length assumed until a search first needs more steps.
constexpr unsigned long long kShortSubject = 32;

// The length of what stands at ap (a whole closure for CLOSURE), or 0 with the
// damage text when it cannot run: no opcode, a closure over anything but
// CHR/ANY/CCL/NCL, a group number of 0 or beyond 9, or bytes past the 1024 of
// the program.
inline unsigned inspect(const unsigned char *dfa, unsigned ap, const char **damage) {
    if (ap >= VEK_RE_DFA_SIZE) {
        *damage = kReBadDfa;
        return 0;
    }
    unsigned char op = dfa[ap];
    unsigned len = itemLength(op);
    bool sound = len > 0 && ap + len <= VEK_RE_DFA_SIZE;
    switch (op) {
    case BOT:
    case EOT:
    case REF: sound = sound && dfa[ap + 1] != 0 && dfa[ap + 1] < VEK_RE_NGROUPS; break;
    case CLOSURE:
        if (ap + 1 >= VEK_RE_DFA_SIZE)
            break;
        len = closureLength(dfa[ap + 1]);
        if (len == 0) {
            *damage = kReBadClosure;
            return 0;
        }
        // The END behind the closed item is stepped over, not read.
        sound = ap + len - 1 <= VEK_RE_DFA_SIZE;
        break;
    default: break;
    }
    *damage = sound ? nullptr : kReBadDfa;
    return sound ? len : 0;
}

void setUnion(unsigned char *to, const unsigned char *from, bool complement) {
    for (unsigned i = 0; i < VEK_RE_SET_SIZE; ++i)
        to[i] = static_cast<unsigned char>(to[i] | (complement ? ~from[i] : from[i]));
}

// The start filter, item by item while the items so far may match the empty
// text: a byte that an attempt can start on passes one of them. Returns
// whether later items still count. The filter stays reFilterAll until a
// closure adds its set.
bool narrowStart(ReChecked *p, unsigned ap) {
    const unsigned char *dfa = p->dfa;
    bool closed = dfa[ap] == CLOSURE;
    unsigned char item = closed ? dfa[ap + 1] : dfa[ap];
    const unsigned char *operand = dfa + ap + (closed ? 2 : 1);
    switch (item) {
    case CHR:
        if (!closed && p->filter != reFilterSet) {
            p->filter = reFilterByte;
            p->filterByte = operand[0];
            return false;
        }
        setAdd(p->filterSet, operand[0]);
        break;
    case CCL: setUnion(p->filterSet, operand, false); break;
    case NCL: setUnion(p->filterSet, operand, true); break;
    case BOT:
    case EOT:
    case BOL:
    case BOW:
    case EOW: return true;
    case EOL: p->filter = reFilterSet; return false; // no attempt gets past it at a byte
    default: p->filter = reFilterAll; return false;  // ANY, REF
    }
    p->filter = reFilterSet;
    return closed;
}

// Lengths of the items that need no more than their length checked; 0 for
// END, group items, closures and bytes that are no item.
constexpr unsigned char kPlainLength[16] = {
    0, 2, 1, 1 + VEK_RE_SET_SIZE, 1 + VEK_RE_SET_SIZE, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0};
// Lengths of the items that pmatch steps over (all but END and CLOSURE).
constexpr unsigned char kStepLength[16] = {
    0, 2, 1, 1 + VEK_RE_SET_SIZE, 1 + VEK_RE_SET_SIZE, 1, 1, 2, 2, 1, 1, 2, 0, 0, 0, 0};
constexpr unsigned kConsumerItems = 1u << CHR | 1u << ANY | 1u << CCL | 1u << NCL;

// The items with more to note than their length: closures, group items.
void noteItem(ReChecked *p, unsigned ap) {
    const unsigned char *dfa = p->dfa;
    switch (dfa[ap]) {
    case CLOSURE:
        ++p->closures;
        ++p->consumers;
        break;
    case BOT:
        if (p->botAt[dfa[ap + 1]] == kReNowhere)
            p->botAt[dfa[ap + 1]] = static_cast<uint16_t>(ap);
        break;
    case EOT:
        if (p->eotAt[dfa[ap + 1]] == kReNowhere)
            p->eotAt[dfa[ap + 1]] = static_cast<uint16_t>(ap);
        break;
    case REF: p->hasRef = true; break;
    default: break;
    }
}

// Nothing checked yet.
void startCheck(const unsigned char *dfa, ReChecked *p) {
    p->dfa = dfa;
    p->checked = 0;
    p->complete = false;
    p->stop = 0;
    p->damage = nullptr;
    p->items = p->closures = p->consumers = 0;
    p->lastChr = kReNowhere;
    p->hasRef = p->hasRequired = false;
    p->required = 0;
    memset(p->botAt, 0xFF, sizeof p->botAt);
    memset(p->eotAt, 0xFF, sizeof p->eotAt);
}

// The item at p->checked when it is no plain one: see checkItem.
bool checkOther(ReChecked *p) {
    if (p->complete)
        return false;
    const unsigned char *dfa = p->dfa;
    unsigned ap = p->checked;
    unsigned len = inspect(dfa, ap, &p->damage);
    if (len == 0 || dfa[ap] == END) {
        p->complete = true;
        p->stop = ap;
        // The last CHR must be met at or after the start; damage must be met
        // as before, so then there is none.
        p->hasRequired = p->lastChr != kReNowhere && p->damage == nullptr;
        p->required = p->hasRequired ? dfa[p->lastChr + 1] : 0;
        return false;
    }
    noteItem(p, ap);
    ++p->items;
    p->checked = ap + len;
    return true;
}

// Checks the item at p->checked: true when it runs (checked moves past it);
// false at the stop, the END or the damage, which completes the check.
inline bool checkItem(ReChecked *p) {
    unsigned ap = p->checked;
    unsigned char op = ap < VEK_RE_DFA_SIZE ? p->dfa[ap] : static_cast<unsigned char>(END);
    unsigned len = op < 16 ? kPlainLength[op] : 0;
    if (len == 0 || ap + len > VEK_RE_DFA_SIZE)
        return checkOther(p);
    // The common items: no operand to check, no record to keep.
    p->consumers += (kConsumerItems >> op) & 1;
    if (op == CHR)
        p->lastChr = ap;
    ++p->items;
    p->checked = ap + len;
    return true;
}

// Checks every item left; returns how many it checked (a unit of work each).
unsigned checkAll(ReChecked *p) {
    unsigned before = p->items;
    while (checkItem(p)) {
    }
    return p->items - before + 1;
}

// The start filter from the leading items, checking them.
void startFilter(ReChecked *p) {
    p->filter = reFilterAll;
    memset(p->filterSet, 0, sizeof p->filterSet);
    for (unsigned ap = 0;; ap = p->checked) {
        if (ap == p->checked && !checkItem(p)) {
            p->filter = reFilterAll; // the END or the damage is reached at any byte
            return;
        }
        if (!narrowStart(p, ap))
            return;
    }
}

// The end of the longest run at lp of the item that a closure holds.
// The end of the longest run at lp of the item that a closure holds, looking
// at no more than cap bytes.
const char *runEnd(const unsigned char *item, const char *lp, size_t cap) {
    if (item[0] == ANY)
        return lp + strnlen(lp, cap);
    const char *end = lp;
    while (static_cast<size_t>(end - lp) < cap && *end != '\0' &&
           itemTakes(item, static_cast<unsigned char>(*end)))
        ++end;
    return end;
}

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
    if (b.memoBytes > 0)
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
            unsigned long long items = b.prog->items < kSwitchItems ? b.prog->items : kSwitchItems;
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
const char *run(Backtrack &b, const unsigned char *item, const char *lp) {
    for (;;) {
        size_t cap = scanCap(b);
        const char *end = runEnd(item, lp, cap);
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

inline bool isWord(const Backtrack &b, char c) {
    return setHas(b.comp->chrtyp, static_cast<unsigned char>(c));
}

const char *pmatch(Backtrack &b, const char *lp, unsigned ap, unsigned ord);

// Closure ord + 1 at ap: the rest of the program after it, at each run length
// from the longest down.
const char *closure(Backtrack &b, const char *lp, unsigned ap, unsigned ord) {
    const unsigned char *dfa = b.prog->dfa;
    const char *are = lp;
    if ((lp = run(b, dfa + ap + 1, lp)) == nullptr)
        return nullptr;
    ap += closureLength(dfa[ap + 1]);
    ++ord;
    // A rest that starts with CHR c fails at once where the byte is not c.
    // (A CHR within the program runs whether checked yet or not.)
    const int want = ap + 2 <= VEK_RE_DFA_SIZE && dfa[ap] == CHR ? dfa[ap + 1] : -1;
    for (;; --lp) {
        if (want >= 0) {
            while (lp > are && static_cast<unsigned char>(*lp) != want)
                --lp;
            if (static_cast<unsigned char>(*lp) != want)
                return nullptr;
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

// Runs the program from ap at lp up to its END; the position after the matched
// text, or null. ord counts the closures before ap.
const char *pmatch(Backtrack &b, const char *lp, unsigned ap, unsigned ord) {
    ReChecked &prog = *b.prog;
    const unsigned char *dfa = prog.dfa;
    for (;;) {
        if (!step(b))
            return nullptr;
        if (ap == prog.checked && !checkItem(&prog)) {
            if (prog.damage == nullptr)
                return lp;
            b.comp->error = prog.damage;
            b.halt = kDamage; // no path gets past it: the call fails
            return nullptr;
        }
        unsigned char op = dfa[ap];
        unsigned char c = static_cast<unsigned char>(*lp);
        switch (op) {
        case CHR:
        case ANY:
        case CCL:
        case NCL:
            if (c == '\0' || !itemTakes(dfa + ap, c))
                return nullptr;
            ++lp;
            break;
        case BOL:
            if (lp != b.bol)
                return nullptr;
            break;
        case EOL:
            if (c != '\0')
                return nullptr;
            break;
        case BOT: b.matches->bopat[dfa[ap + 1]] = lp; break;
        case EOT: b.matches->eopat[dfa[ap + 1]] = lp; break;
        case BOW:
            if (!((lp == b.bol || !isWord(b, lp[-1])) && isWord(b, *lp)))
                return nullptr;
            break;
        case EOW:
            if (lp == b.bol || !isWord(b, lp[-1]) || isWord(b, *lp))
                return nullptr;
            break;
        case REF: {
            // The program is linear: when BOT n and EOT n both stand before this
            // REF, both have run on this path in this attempt. Otherwise (a group
            // that encloses the reference) the entries may be stale: no match.
            if (!b.withRefs && !useRefs(b))
                return nullptr;
            b.refReached = true;
            unsigned n = dfa[ap + 1];
            if (prog.botAt[n] >= ap || prog.eotAt[n] >= ap)
                return nullptr;
            const char *bp = b.matches->bopat[n];
            const char *ep = b.matches->eopat[n];
            if (bp >= ep)
                break;
            // A unit per byte compared; the budget stops a comparison that
            // would run past it, so that no call overshoots by a group's length.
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
            lp += len;
            break;
        }
        default: return closure(b, lp, ap, ord); // CLOSURE: all that is left runs inside
        }
        ap += kStepLength[op];
    }
}

// Where the first item that is no BOT or EOT stands when it is a closure
// already checked, or kReNowhere.
unsigned leadingClosure(const ReChecked &prog) {
    unsigned ap = 0;
    while (ap < prog.checked && (prog.dfa[ap] == BOT || prog.dfa[ap] == EOT))
        ap += 2;
    return ap < prog.checked && prog.dfa[ap] == CLOSURE ? ap : kReNowhere;
}

// The attempts from b.first on (only that one when bolOnly); the start of the
// first one that succeeds, with its end in *end, or null.
const char *search(Backtrack &b, bool bolOnly, const char **end) {
    const ReChecked &prog = *b.prog;
    for (const char *s = b.first; s != nullptr;) {
        if (b.memoOn && memoHasScoped(b.memo, 0))
            memoNewTry(b.memo, 0);
        if ((*end = pmatch(b, s, 0, 0)) != nullptr)
            return s;
        if (b.halt != kGoing || bolOnly)
            return nullptr;
        const char *next = s + 1;
        unsigned lead = b.refReached ? kReNowhere : leadingClosure(prog);
        if (lead != kReNowhere) {
            // Every try of a later start inside this run has failed already:
            // while no path reads a group, a try depends on its position only.
            const char *e = run(b, prog.dfa + lead + 1, s);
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
    // The memo lives in this frame only: nothing may point at it afterwards.
    b.memo = nullptr;
    b.memoStore = nullptr;
    b.memoBits = nullptr;
    return begin;
}

} // namespace

const char *reNextAttempt(const ReChecked *prog, const char *s, unsigned long long *scanned) {
    const char *at = s;
    switch (prog->filter) {
    case reFilterByte: at = strchrnul(s, static_cast<char>(prog->filterByte)); break;
    case reFilterSet:
        while (*at != '\0' && !setHas(prog->filterSet, static_cast<unsigned char>(*at)))
            ++at;
        break;
    default: break;
    }
    *scanned += static_cast<unsigned long long>(at - s) + 1;
    return *at == '\0' ? nullptr : at;
}

int reExec(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches, const ReExecOptions *opt,
           ReExecReport *report) {
    ReExecReport unused;
    if (report == nullptr)
        report = &unused;
    *report = ReExecReport{0, false, false, 0};
    if (opt == nullptr)
        opt = &kReDefaultOptions;
    for (auto &b : matches->bopat)
        b = nullptr;
    if (comp->dfa[0] == END)
        return 0;

    // The set-up counts too: the start, a unit per leading item checked and
    // per byte scanned for the first attempt.
    unsigned long long setup = 1;
    const bool bolOnly = comp->dfa[0] == BOL;
    const char *first = lp;
    if (comp->dfa[0] == CHR) {
        // A leading CHR is its own start filter: a subject without it gets no
        // attempt at all (and CHR 0 none either: it never matches).
        first = strchrnul(lp, static_cast<char>(comp->dfa[1]));
        setup += static_cast<unsigned long long>(first - lp) + 1;
        if (*first == '\0') {
            report->steps = setup;
            return 0;
        }
    }
    ReChecked prog;
    startCheck(comp->dfa, &prog);
    if (comp->dfa[0] == CHR) {
        checkItem(&prog);
        prog.filter = reFilterByte;
        prog.filterByte = comp->dfa[1];
    } else if (!bolOnly) {
        startFilter(&prog);
        first = reNextAttempt(&prog, lp, &setup);
        if (first == nullptr) {
            report->steps = setup + prog.items;
            return 0;
        }
    }
    setup += prog.items;

    const char *begin = nullptr, *end = nullptr;
    bool simulate = false;
    if (opt->engine == reEngineSimulate) {
        setup += checkAll(&prog);
        simulate = !prog.hasRef;
    }
    report->steps = setup;
    if (!simulate) {
        Backtrack b{};
        b.prog = &prog;
        b.comp = comp;
        b.bol = lp;
        b.first = first;
        b.matches = matches;
        b.steps = setup;
        b.budget = opt->budget;
        b.switchable = opt->engine != reEngineBacktrack;
        b.limit = b.switchable ? kFirstLimit : opt->budget;
        begin = backtrack(b, *opt, bolOnly, &end);
        report->steps = b.steps;
        if (b.halt == kBudget) {
            comp->error = kReBudgetExceeded;
            report->overBudget = true;
            return 0;
        }
        simulate = b.halt == kSwitch;
    }
    if (simulate) {
        ReSimResult r;
        reSimulate(&prog, comp->chrtyp, lp, first, bolOnly, opt->slotsPerRun, matches, &r);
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

extern "C" HUSHWARDEN_EXPORT int vek_re_exec(RegExpDfaPtr comp, const char *lp,
                                             RegExpMatchesPtr matches) {
    return reExec(comp, lp, matches, nullptr, nullptr);
}
