// The matcher's quick path: plain backtracking that checks each item as it
// runs it, for the ordinary pattern on a sound name. Nothing is set up and no
// item is checked before it runs. What it cannot finish cheaply it hands to
// the full routine (exec.cpp), which starts over: an item that cannot run (so
// that the damage text is stored as ever), a back reference (its budget and
// remembered failures), and more than a few dozen steps (heavy backtracking,
// a long subject). Backtracking's order is the full routine's, so what the
// quick path finishes has the same match and the same groups.
#include <string.h>

#include "regexp/exec.h"

namespace {

// Steps the quick path may take before the full routine takes over.
constexpr unsigned kQuickSteps = 96;
// After a failed first attempt, a program of at most kRequiredItems items
// whose every match needs a byte is answered 0 when the next kRequiredScan
// bytes of the subject (all of it) lack that byte.
constexpr unsigned kRequiredItems = 24;
constexpr size_t kRequiredScan = 256;
constexpr unsigned kNoByte = 256;
// Leading closures read for the start set, at most (each a few instructions).
constexpr unsigned kLeadClosures = 64;

struct Quick {
    const unsigned char *dfa;
    const unsigned char *chrtyp;
    const char *bol;
    unsigned steps;
    bool handOver;
    unsigned reach; // the furthest item that a failed path ran (it and all before it are read)
    unsigned marks; // bit n: bo[n] written, bit 16 + n: eo[n]
    const char *bo[VEK_RE_NGROUPS]; // the group entries, kept until a match:
    const char *eo[VEK_RE_NGROUPS]; // nothing is written on a failure
};

const char *handOver(Quick &q) {
    q.handOver = true;
    return nullptr;
}

const char *match(Quick &q, const char *lp, unsigned ap);

// A class item at ap (CCL, or NCL when negated) on the byte c.
inline bool inClass(const unsigned char *dfa, unsigned ap, unsigned char c, bool negated) {
    return c != '\0' && setHas(dfa + ap + 1, c) != negated;
}

// The end of the longest run at lp of the closed item it, a step a byte;
// null once the steps run out.
const char *run(Quick &q, const ReItem &it, const char *lp) {
    const size_t cap = kQuickSteps + 1 - (q.steps < kQuickSteps ? q.steps : kQuickSteps);
    const size_t n = static_cast<size_t>(reRunEnd(it, lp, cap) - lp);
    q.steps += static_cast<unsigned>(n);
    return q.steps > kQuickSteps ? handOver(q) : lp + n;
}

// The closure at ap: the rest after it at each run length, the longest first.
const char *closure(Quick &q, const char *lp, unsigned ap) {
    // Closed: CHR, ANY or a class, its END within reach (it is never read).
    const unsigned len = ap + 1 < VEK_RE_DFA_SIZE ? closureLength(q.dfa[ap + 1]) : 0;
    if (len == 0 || ap + len > VEK_RE_DFA_SIZE + 1)
        return handOver(q);
    ReItem it;
    reItemAt(q.dfa, ap, &it);
    const char *are = lp;
    if ((lp = run(q, it, lp)) == nullptr)
        return nullptr;
    ap += it.length;
    // A rest that starts with CHR c fails at once where the byte is not c,
    // one that starts with a class where the byte is not in it.
    const unsigned char next = ap < VEK_RE_DFA_SIZE ? q.dfa[ap] : static_cast<unsigned char>(END);
    const bool literal = next == CHR && ap + 1 < VEK_RE_DFA_SIZE;
    const bool set = (next == CCL || next == NCL) && ap + 1 + VEK_RE_SET_SIZE <= VEK_RE_DFA_SIZE;
    const unsigned char want = literal ? q.dfa[ap + 1] : 0;
    for (;; --lp) {
        if (literal && static_cast<unsigned char>(*lp) != want) {
            const void *at = memrchr(are, want, static_cast<size_t>(lp - are));
            if (at == nullptr)
                return nullptr;
            lp = static_cast<const char *>(at);
        }
        if (set) {
            while (!inClass(q.dfa, ap, static_cast<unsigned char>(*lp), next == NCL))
                if (lp-- == are)
                    return nullptr;
        }
        if (++q.steps > kQuickSteps)
            return handOver(q);
        const char *e = match(q, lp, ap);
        if (e != nullptr || q.handOver)
            return e;
        if (lp == are)
            return nullptr;
    }
}

// A zero-width test at lp (BOL, EOL, BOW, EOW).
inline bool holds(const Quick &q, unsigned char op, const char *lp) {
    const bool atStart = lp == q.bol;
    const unsigned char c = static_cast<unsigned char>(*lp);
    const bool words = op == BOW || op == EOW;
    const bool wordBefore =
        words && !atStart && setHas(q.chrtyp, static_cast<unsigned char>(lp[-1]));
    return reHolds(op, atStart, wordBefore, c == '\0', words && setHas(q.chrtyp, c));
}

// A group mark at ap: the entry of group n (1 to 9) at lp; false on damage.
inline bool mark(Quick &q, unsigned ap, const char *lp) {
    const unsigned n = q.dfa[ap + 1];
    if (ap + 2 > VEK_RE_DFA_SIZE || n - 1u >= kReMaxGroup)
        return false;
    const bool begin = q.dfa[ap] == BOT;
    (begin ? q.bo : q.eo)[n] = lp;
    q.marks |= 1u << (begin ? n : 16 + n);
    return true;
}

// A path that fails at the item at ap.
__attribute__((noinline)) const char *fail(Quick &q, unsigned ap) {
    q.reach = ap > q.reach ? ap : q.reach;
    return nullptr;
}

// Leaves a run of match over n items with its result.
inline const char *leave(Quick &q, unsigned n, const char *result) {
    q.steps += n;
    return result;
}

// A run of CHR items from *ap on the bytes from *lp, a step an item: false
// when one refuses its byte; *n counts the items tried.
inline bool literals(const unsigned char *dfa, unsigned *ap, const char **lp, unsigned *n) {
    do {
        const unsigned char c = static_cast<unsigned char>(**lp);
        ++*n;
        if (c != dfa[*ap + 1] || c == '\0')
            return false;
        ++*lp;
        *ap += 2;
    } while (*ap + 2 <= VEK_RE_DFA_SIZE && dfa[*ap] == CHR);
    return true;
}

// Runs the program from ap at lp up to its END, a step an item: the position
// after the matched text, or null (q.handOver: the full routine decides).
// Counts locally: the program's bytes may alias any store.
const char *match(Quick &q, const char *lp, unsigned ap) {
    const unsigned char *dfa = q.dfa;
    for (unsigned n = 0;;) {
        if (ap >= VEK_RE_DFA_SIZE)
            return leave(q, n + 1, handOver(q));
        const unsigned char op = dfa[ap];
        if (op == CHR && ap + 2 <= VEK_RE_DFA_SIZE) {
            if (!literals(dfa, &ap, &lp, &n))
                return leave(q, n, fail(q, ap));
            continue;
        }
        ++n;
        const unsigned char c = static_cast<unsigned char>(*lp);
        switch (op) {
        case END: return leave(q, n, lp);
        case CHR: return leave(q, n, handOver(q)); // its byte lies past the program
        case ANY:
            if (c == '\0')
                return leave(q, n, fail(q, ap));
            ++lp;
            ++ap;
            continue;
        case CCL:
        case NCL:
            if (ap + 1 + VEK_RE_SET_SIZE > VEK_RE_DFA_SIZE)
                return leave(q, n, handOver(q));
            if (!inClass(dfa, ap, c, op == NCL))
                return leave(q, n, fail(q, ap));
            ++lp;
            ap += 1 + VEK_RE_SET_SIZE;
            continue;
        case BOL:
        case EOL:
        case BOW:
        case EOW:
            if (!holds(q, op, lp))
                return leave(q, n, fail(q, ap));
            ++ap;
            continue;
        case BOT:
        case EOT:
            if (!mark(q, ap, lp))
                return leave(q, n, handOver(q));
            ap += 2;
            continue;
        case REF: return leave(q, n, handOver(q));
        case CLOSURE: q.steps += n; return closure(q, lp, ap);
        }
        return leave(q, n, handOver(q)); // no opcode
    }
}

// What every attempt takes first: a CHR or a class behind at most a few
// group marks (sound ones: a damaged mark must be reached) and word tests,
// or the union of what leading closures and the item after them take.
struct Lead {
    unsigned char op; // CHR, CCL, NCL; CLOSURE: set; END: any byte
    unsigned at;      // the item
    bool closed;      // the first item past the marks is a closure
    unsigned char set[VEK_RE_SET_SIZE];
};

inline bool consumer(unsigned char op) { return op == CHR || op == CCL || op == NCL; }

// Adds what the item at ap (CHR, CCL, NCL) takes to set, by the low seven bits.
void addTaken(const unsigned char *dfa, unsigned ap, unsigned char *set) {
    if (dfa[ap] == CHR) {
        setAdd(set, dfa[ap + 1]);
        return;
    }
    // Two words at a time: the bytes of the program and of set may alias.
    const uint64_t flip = dfa[ap] == NCL ? ~uint64_t{0} : 0;
    for (unsigned i = 0; i < VEK_RE_SET_SIZE; i += sizeof(uint64_t)) {
        uint64_t to, from;
        memcpy(&to, set + i, sizeof to);
        memcpy(&from, dfa + ap + 1 + i, sizeof from);
        to |= from ^ flip;
        memcpy(set + i, &to, sizeof to);
    }
}

// Past the marks and word tests at ap (false: a damaged mark).
bool skipMarks(const unsigned char *dfa, unsigned *ap) {
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned char op = dfa[*ap];
        if (op == BOT || op == EOT) {
            if (dfa[*ap + 1] - 1u >= kReMaxGroup)
                return false;
            *ap += 2;
        } else if (op == BOW || op == EOW) {
            *ap += 1;
        } else {
            return true;
        }
    }
    return false;
}

// Fills *l (its set only for leading closures).
void leadOf(const unsigned char *dfa, Lead *l) {
    l->op = END;
    l->at = 0;
    l->closed = false;
    unsigned ap = 0;
    if (!skipMarks(dfa, &ap))
        return;
    l->closed = dfa[ap] == CLOSURE;
    if (consumer(dfa[ap])) {
        l->op = dfa[ap];
        l->at = ap;
        return;
    }
    if (dfa[ap] != CLOSURE)
        return;
    memset(l->set, 0, sizeof l->set);
    for (unsigned k = 0; k < kLeadClosures && dfa[ap] == CLOSURE; ++k) {
        const unsigned char item = dfa[ap + 1];
        const unsigned len = closureLength(item);
        if (len == 0 || item == ANY)
            return;
        addTaken(dfa, ap + 1, l->set);
        ap += len;
        if (!skipMarks(dfa, &ap))
            return;
    }
    // Past empty runs an EOL fails at every byte.
    const bool ends = consumer(dfa[ap]) || dfa[ap] == EOL;
    if (consumer(dfa[ap]))
        addTaken(dfa, ap, l->set);
    l->op = ends ? CLOSURE : END;
}

// The first position at or after s where the lead may start an attempt, or
// the subject's NUL; the bytes passed count.
const char *nextStart(Quick &q, const Lead &lead, const char *s) {
    const char *at = s;
    if (lead.op == CHR)
        at = strchrnul(s, static_cast<char>(q.dfa[lead.at + 1]));
    else if (lead.op == CLOSURE)
        while (*at != '\0' && !setHas(lead.set, static_cast<unsigned char>(*at)))
            ++at;
    else
        while (*at != '\0' &&
               !inClass(q.dfa, lead.at, static_cast<unsigned char>(*at), lead.op == NCL))
            ++at;
    q.steps += static_cast<unsigned>(at - s);
    return at;
}

// The byte that every match of a short sound program needs (its last CHR
// outside a closure), or kNoByte; a unit of work per item that no path read.
unsigned requiredByte(Quick &q) {
    const unsigned char *dfa = q.dfa;
    unsigned byte = kNoByte;
    for (unsigned ap = 0, n = 0; n <= kRequiredItems && ap < VEK_RE_DFA_SIZE; ++n) {
        q.steps += ap > q.reach ? 1 : 0;
        const unsigned char op = dfa[ap];
        const bool closed = op == CLOSURE;
        const unsigned len =
            closed ? (ap + 1 < VEK_RE_DFA_SIZE ? closureLength(dfa[ap + 1]) : 0) : itemLength(op);
        // Damage must be met as ever: no answer for a damaged program.
        if (len == 0 || ap + len > VEK_RE_DFA_SIZE + (closed ? 1 : 0))
            return kNoByte;
        if (len == 2 && op != CHR && dfa[ap + 1] - 1u >= kReMaxGroup)
            return kNoByte;
        if (op == END)
            return byte;
        byte = op == CHR ? dfa[ap + 1] : byte;
        ap += len;
    }
    return kNoByte;
}

// Whether a match may still begin at or after s: the required byte is there,
// or lies beyond the bytes scanned.
bool mayMatch(Quick &q, const char *s) {
    const unsigned byte = requiredByte(q);
    if (byte == kNoByte)
        return true;
    size_t len = strnlen(s, kRequiredScan);
    const void *at = byte == '\0' ? nullptr : memchr(s, static_cast<int>(byte), len);
    q.steps += static_cast<unsigned>(
        (at != nullptr ? static_cast<size_t>(static_cast<const char *>(at) - s) : len) + 1);
    return at != nullptr || len == kRequiredScan;
}

// The group entries of the match: only those that marks says were written
// (the analyzer cannot follow that through the marks).
void report(const Quick &q, RegExpMatchesPtr matches) {
    if (q.marks == 0)
        return;
    for (unsigned n = 1; n < VEK_RE_NGROUPS; ++n) {
        if ((q.marks & (1u << n)) != 0)
            matches->bopat[n] = q.bo[n]; // NOLINT(clang-analyzer-core.uninitialized.Assign)
        if ((q.marks & (1u << (16 + n))) != 0)
            matches->eopat[n] = q.eo[n]; // NOLINT(clang-analyzer-core.uninitialized.Assign)
    }
}

} // namespace

__attribute__((always_inline)) inline int
reQuick(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches, unsigned long long *steps) {
    Quick q; // the entries are read only where marks says they were written
    q.dfa = comp->dfa;
    q.chrtyp = comp->chrtyp;
    q.bol = lp;
    q.steps = 1;
    q.handOver = false;
    q.reach = q.marks = 0;
    if (comp->dfa[0] == END) {
        *steps = 0;
        return 0; // the empty program that a failed compile leaves
    }
    const bool bolOnly = comp->dfa[0] == BOL;
    Lead lead; // its set is read only for leading closures
    lead.op = END;
    lead.closed = false;
    if (!bolOnly)
        leadOf(comp->dfa, &lead);
    const char *s = lead.op != END ? nextStart(q, lead, lp) : lp;
    // A program led by a closure may run far at every start: its required byte first.
    const bool dots = !bolOnly && lead.closed;
    if (dots && *s != '\0' && !mayMatch(q, s)) {
        *steps = q.steps;
        return 0;
    }
    for (bool first = !dots;; first = false) {
        if (!bolOnly && *s == '\0')
            break; // no attempt at the end
        const char *e = match(q, s, 0);
        if (e != nullptr) {
            report(q, matches);
            matches->bopat[0] = s;
            matches->eopat[0] = e;
            *steps = q.steps;
            return 1;
        }
        // A scan for the lead counts the bytes it passes; else a step a start.
        if (q.handOver || (q.steps += lead.op != END ? 0 : 1) > kQuickSteps) {
            // Before the full routine starts over: a subject without the
            // byte that every match needs has none (and no damage was met).
            *steps = q.steps;
            return kReHandOver;
        }
        if (bolOnly)
            break;
        s = lead.op != END ? nextStart(q, lead, s + 1) : s + 1;
        if (first && *s != '\0' && !mayMatch(q, s))
            break;
    }
    *steps = q.steps;
    return 0;
}

int reExec(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches, const ReExecOptions *opt,
           ReExecReport *report) {
    ReExecReport unused;
    if (report == nullptr)
        report = &unused;
    if (opt == nullptr || opt->engine == reEngineAuto) {
        for (auto &b : matches->bopat)
            b = nullptr;
        unsigned long long quick = 0;
        const int rc = reQuick(comp, lp, matches, &quick);
        if (rc != kReHandOver) {
            *report = ReExecReport{quick, false, false, 0, false};
            return rc;
        }
        // The full routine starts over, within what is left of the budget.
        ReExecOptions rest = opt == nullptr ? kReDefaultOptions : *opt;
        rest.budget = rest.budget > quick ? rest.budget - quick : 0;
        const int full = reExecFull(comp, lp, matches, &rest, report);
        report->steps += quick;
        return full;
    }
    return reExecFull(comp, lp, matches, opt, report);
}

extern "C" HUSHWARDEN_EXPORT int vek_re_exec(RegExpDfaPtr comp, const char *lp,
                                             RegExpMatchesPtr matches) {
    return reExec(comp, lp, matches, nullptr, nullptr);
}
