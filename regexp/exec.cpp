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

void checkAll(ReChecked *p) {
    while (checkItem(p)) {
    }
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
const char *runEnd(const unsigned char *item, const char *lp) {
    if (item[0] == ANY)
        return lp + strlen(lp);
    while (*lp != '\0' && itemTakes(item, static_cast<unsigned char>(*lp)))
        ++lp;
    return lp;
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
};

// The whole program, once a search gets costly: a subject without the byte
// that every match needs is answered at once.
bool checkWhole(Backtrack &b) {
    checkAll(b.prog);
    if (b.prog->hasRequired && (b.prog->required == '\0' ||
                                strchr(b.first, static_cast<char>(b.prog->required)) == nullptr)) {
        b.halt = kNoMatch;
        return false;
    }
    return true;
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
    if (!checkWhole(b))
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
        if (!checkWhole(b))
            return false;
        if (b.prog->hasRef && !b.withRefs)
            return useRefs(b);
        if (b.switchable) {
            unsigned long long n = strlen(b.bol);
            unsigned long long items = b.prog->items < kSwitchItems ? b.prog->items : kSwitchItems;
            unsigned long long limit = kSwitchFactor * (n + 1) * (items + 1);
            if (limit > b.limit)
                b.limit = limit;
            if (b.steps <= b.limit)
                return true;
        }
    }
    b.halt = b.switchable ? kSwitch : kBudget;
    return false;
}

inline bool step(Backtrack &b, unsigned long long n = 1) {
    b.steps += n;
    return b.steps <= b.limit || withinLimit(b);
}

// The first failed try: plan the rows (false: none fit, never again).
bool startMemo(Backtrack &b) {
    checkAll(b.prog);
    b.memoOn = memoStart(b.memo, b.prog->dfa, b.prog->stop, b.memoBits, b.memoBytes, strlen(b.bol));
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
    lp = runEnd(dfa + ap + 1, lp);
    if (!step(b, static_cast<unsigned long long>(lp - are)))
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
        if (!step(b))
            return nullptr;
        unsigned char *row = nullptr;
        if (b.memoOn) {
            if (memoHasScoped(b.memo, ord))
                memoNewTry(b.memo, ord);
            row = memoRow(b.memo, ord);
        }
        size_t at = static_cast<size_t>(lp - b.bol);
        if (row == nullptr || !memoFailed(row, at)) {
            const char *e = pmatch(b, lp, ap, ord);
            if (e != nullptr || b.halt != kGoing)
                return e;
            if (row == nullptr && b.memo != nullptr && !b.memoOn && startMemo(b))
                row = memoRow(b.memo, ord);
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
            for (; bp < ep; ++bp, ++lp)
                if (*lp != *bp)
                    return nullptr; // the group holds no NUL, so lp stops at the end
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
            const char *e = runEnd(prog.dfa + lead + 1, s);
            if (!step(b, static_cast<unsigned long long>(e - s)))
                return nullptr;
            if (*e == '\0')
                return nullptr;
            next = e + 1 > next ? e + 1 : next;
        }
        s = reNextAttempt(&prog, next);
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

const char *reNextAttempt(const ReChecked *prog, const char *s) {
    switch (prog->filter) {
    case reFilterByte: {
        const char *at = strchr(s, static_cast<char>(prog->filterByte));
        return at == nullptr || *at == '\0' ? nullptr : at;
    }
    case reFilterSet:
        for (; *s != '\0'; ++s)
            if (setHas(prog->filterSet, static_cast<unsigned char>(*s)))
                return s;
        return nullptr;
    default: return *s == '\0' ? nullptr : s;
    }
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

    const bool bolOnly = comp->dfa[0] == BOL;
    const char *first = lp;
    if (comp->dfa[0] == CHR) {
        // A leading CHR is its own start filter: a subject without it gets no
        // attempt at all (and CHR 0 none either: it never matches).
        first = strchr(lp, static_cast<char>(comp->dfa[1]));
        if (first == nullptr || *first == '\0')
            return 0;
    }
    ReChecked prog;
    startCheck(comp->dfa, &prog);
    if (comp->dfa[0] == CHR) {
        checkItem(&prog);
        prog.filter = reFilterByte;
        prog.filterByte = comp->dfa[1];
    } else if (!bolOnly) {
        startFilter(&prog);
        if ((first = reNextAttempt(&prog, lp)) == nullptr)
            return 0;
    }

    const char *begin = nullptr, *end = nullptr;
    bool simulate = false;
    if (opt->engine == reEngineSimulate) {
        checkAll(&prog);
        simulate = !prog.hasRef;
    }
    if (!simulate) {
        Backtrack b{};
        b.prog = &prog;
        b.comp = comp;
        b.bol = lp;
        b.first = first;
        b.matches = matches;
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
