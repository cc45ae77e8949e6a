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

struct Quick {
    const unsigned char *dfa;
    const unsigned char *chrtyp;
    const char *bol;
    unsigned steps;
    bool handOver;
    unsigned reach; // the furthest item that a failed path ran (it and all before it are read)
    unsigned marks;                   // bit n: bo[n] written, bit 16 + n: eo[n]
    const char *bo[VEK_RE_NGROUPS];   // the group entries, kept until a match:
    const char *eo[VEK_RE_NGROUPS];   // nothing is written on a failure
};

const char *handOver(Quick &q) {
    q.handOver = true;
    return nullptr;
}

// Whether the item at ap, of len bytes, lies within the program.
inline bool fits(unsigned ap, unsigned len) { return ap + len <= VEK_RE_DFA_SIZE; }

const char *match(Quick &q, const char *lp, unsigned ap);

// The end of the longest run at lp of the closed item it, a step a byte;
// null once the steps run out.
const char *run(Quick &q, const ReItem &it, const char *lp) {
    const char *e = lp;
    while (*e != '\0' && itemTakes(it, static_cast<unsigned char>(*e)))
        if (++e - lp > static_cast<long>(kQuickSteps))
            return handOver(q);
    q.steps += static_cast<unsigned>(e - lp);
    return q.steps > kQuickSteps ? handOver(q) : e;
}

// The closure at ap: the rest after it at each run length, the longest first.
const char *closure(Quick &q, const char *lp, unsigned ap) {
    ReItem it;
    if (reDecode(q.dfa, ap, &it) != nullptr)
        return handOver(q);
    const char *are = lp;
    if ((lp = run(q, it, lp)) == nullptr)
        return nullptr;
    ap += it.length;
    // A rest that starts with CHR c fails at once where the byte is not c.
    const bool literal = ap + 1 < VEK_RE_DFA_SIZE && q.dfa[ap] == CHR;
    const unsigned char want = literal ? q.dfa[ap + 1] : 0;
    for (;; --lp) {
        if (literal && static_cast<unsigned char>(*lp) != want) {
            const void *at = memrchr(are, want, static_cast<size_t>(lp - are));
            if (at == nullptr)
                return nullptr;
            lp = static_cast<const char *>(at);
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

// A zero-width test at lp.
bool holds(const Quick &q, unsigned char op, const char *lp) {
    const bool atStart = lp == q.bol;
    const unsigned char c = static_cast<unsigned char>(*lp);
    const bool wordBefore = !atStart && setHas(q.chrtyp, static_cast<unsigned char>(lp[-1]));
    return reHolds(op, atStart, wordBefore, c == '\0', setHas(q.chrtyp, c));
}

// Whether the consuming item op at ap (CHR, ANY, CCL, NCL) takes the byte at lp.
bool takes(const Quick &q, unsigned char op, unsigned ap, const char *lp) {
    const unsigned char c = static_cast<unsigned char>(*lp);
    switch (op) {
    case CHR: return c == q.dfa[ap + 1] && c != '\0';
    case ANY: return c != '\0';
    case CCL: return c != '\0' && setHas(q.dfa + ap + 1, c);
    case NCL: return c != '\0' && !setHas(q.dfa + ap + 1, c);
    case END:
    case BOL:
    case EOL:
    case BOT:
    case EOT:
    case BOW:
    case EOW:
    case REF:
    case CLOSURE: return false; // no consumer
    }
    return false;
}

// A group mark: the entry of group n (1 to 9) at lp.
bool mark(Quick &q, unsigned ap, const char *lp) {
    const unsigned n = q.dfa[ap + 1];
    if (n - 1u >= kReMaxGroup)
        return false;
    const bool begin = q.dfa[ap] == BOT;
    (begin ? q.bo : q.eo)[n] = lp;
    q.marks |= 1u << (begin ? n : 16 + n);
    return true;
}

// A path that fails at the item at ap.
const char *fail(Quick &q, unsigned ap) {
    q.reach = ap > q.reach ? ap : q.reach;
    return nullptr;
}

// Runs the program from ap at lp up to its END: the position after the
// matched text, or null (q.handOver: the full routine decides).
const char *match(Quick &q, const char *lp, unsigned ap) {
    for (;;) {
        if (++q.steps > kQuickSteps || ap >= VEK_RE_DFA_SIZE)
            return handOver(q);
        const unsigned char op = q.dfa[ap];
        const unsigned len = itemLength(op);
        switch (op) {
        case END: return lp;
        case CHR:
        case ANY:
        case CCL:
        case NCL:
            if (!fits(ap, len))
                return handOver(q);
            if (!takes(q, op, ap, lp))
                return fail(q, ap);
            ++lp;
            break;
        case BOL:
        case EOL:
        case BOW:
        case EOW:
            if (!holds(q, op, lp))
                return fail(q, ap);
            break;
        case BOT:
        case EOT:
            if (!fits(ap, len) || !mark(q, ap, lp))
                return handOver(q);
            break;
        case REF: return handOver(q);
        case CLOSURE: return closure(q, lp, ap);
        }
        if (len == 0)
            return handOver(q); // no opcode
        ap += len;
    }
}

// The byte that every attempt takes first: a CHR behind at most a few group
// marks (sound ones: a damaged mark must be reached) and word tests; else 256.
unsigned leadingByte(const unsigned char *dfa) {
    unsigned ap = 0;
    for (; ap < 8; ap += itemLength(dfa[ap])) {
        const bool group = dfa[ap] == BOT || dfa[ap] == EOT;
        if (group && dfa[ap + 1] - 1u >= kReMaxGroup)
            return 256;
        if (!group && dfa[ap] != BOW && dfa[ap] != EOW)
            break;
    }
    return dfa[ap] == CHR ? dfa[ap + 1] : 256;
}

// The byte that every match of a short sound program needs (its last CHR
// outside a closure), or kNoByte; a unit of work per item that no path read.
unsigned requiredByte(Quick &q) {
    unsigned byte = kNoByte;
    ReItem it;
    for (unsigned ap = 0, n = 0; n <= kRequiredItems; ++n, ap += it.length) {
        q.steps += ap > q.reach ? 1 : 0;
        if (reDecode(q.dfa, ap, &it) != nullptr)
            return kNoByte; // damage must be met as ever
        if (it.op == END)
            return byte;
        if (it.op == CHR)
            byte = it.operand;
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

void report(const Quick &q, RegExpMatchesPtr matches) {
    for (unsigned n = 1; n < VEK_RE_NGROUPS; ++n) {
        if ((q.marks & (1u << n)) != 0)
            matches->bopat[n] = q.bo[n];
        if ((q.marks & (1u << (16 + n))) != 0)
            matches->eopat[n] = q.eo[n];
    }
}

} // namespace

int reQuick(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
            unsigned long long *steps) {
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
    const unsigned lead = bolOnly ? 256 : leadingByte(comp->dfa);
    const char *s = lp;
    for (bool first = true;; first = false) {
        if (lead < 256) {
            const char *at = strchrnul(s, static_cast<char>(lead));
            q.steps += static_cast<unsigned>(at - s);
            s = at;
        }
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
        // A scan for the lead byte counts the bytes it passes; else a step a start.
        if (q.handOver || (q.steps += lead < 256 ? 0 : 1) > kQuickSteps) {
            *steps = q.steps;
            return kReHandOver;
        }
        if (bolOnly || (first && !mayMatch(q, s + 1)))
            break;
        ++s;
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
