// Inside the matcher: the two engines behind reExec (engine.h) that share one
// check of the program.
#ifndef HUSHWARDEN_REGEXP_EXEC_H
#define HUSHWARDEN_REGEXP_EXEC_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "regexp/engine.h"
#include "regexp/memo.h"
#include "regexp/program.h"

// Where no attempt can begin: the program's leading items say which bytes an
// attempt that gets past them may start on.
enum ReFilter : unsigned char { reFilterAll, reFilterByte, reFilterSet };

// What the checks of the program found so far. Items are checked in order,
// each at most once a call: the first kEagerItems at the start of the call
// (a short program whole), later ones when a path first reaches them or all
// at once when a search gets costly. Every item before checked runs. Once complete, stop is the
// program's END (damage null) or the first item that cannot run, which stores damage on any path
// that reaches it.
struct ReChecked {
    const unsigned char *dfa;
    unsigned checked;
    bool complete;
    unsigned stop;
    const char *damage;
    unsigned items;        // before checked
    unsigned closures;     // before checked
    unsigned consumers;    // items before checked that consume a byte (closures included)
    unsigned char lastChr; // the byte of the last CHR before checked, if hasLastChr
    bool hasLastChr;
    bool hasRef;
    bool hasGroups; // some BOT or EOT before checked
    bool hasLead;   // the first item that is no BOT or EOT is a closure: lead
    ReItem lead;
    ReFilter filter;
    unsigned char filterByte;
    unsigned char filterSet[VEK_RE_SET_SIZE]; // low seven bits, as every set
    unsigned char required;                   // complete: a byte every match holds at or
    bool hasRequired;                         // after its start, when there is no damage
    uint16_t botAt[VEK_RE_NGROUPS];           // first BOT n before checked, or kReNowhere
    uint16_t eotAt[VEK_RE_NGROUPS];
};

// Whether an attempt may begin on the byte c (not NUL).
inline bool reMayStart(const ReChecked *prog, unsigned char c) {
    switch (prog->filter) {
    case reFilterByte: return c == prog->filterByte;
    case reFilterSet: return setHas(prog->filterSet, c);
    case reFilterAll: break;
    }
    return true;
}

// What an item that runs adds to the record of the check.
inline void noteItem(ReChecked *p, unsigned ap, const ReItem &it) {
    ++p->items;
    switch (it.op) {
    case CHR:
        ++p->consumers;
        p->lastChr = it.operand;
        p->hasLastChr = true;
        break;
    case ANY:
    case CCL:
    case NCL: ++p->consumers; break;
    case CLOSURE:
        ++p->closures;
        ++p->consumers;
        break;
    case BOT:
        p->hasGroups = true;
        if (p->botAt[it.operand] == kReNowhere)
            p->botAt[it.operand] = static_cast<uint16_t>(ap);
        break;
    case EOT:
        p->hasGroups = true;
        if (p->eotAt[it.operand] == kReNowhere)
            p->eotAt[it.operand] = static_cast<uint16_t>(ap);
        break;
    case REF: p->hasRef = true; break;
    case END:
    case BOL:
    case EOL:
    case BOW:
    case EOW: break;
    }
}

// What a run of n CHR items at p->checked (reChrRun) adds to the record of the
// check: each of them runs, and checked moves past them.
inline void noteChrRun(ReChecked *p, unsigned n) {
    p->items += n;
    p->consumers += n;
    p->lastChr = reChrByte(p->dfa, p->checked, n - 1);
    p->hasLastChr = true;
    p->checked += kReChrLength * n;
}

// Checks the item at p->checked, decoding it into *it: true when it runs
// (checked moves past it); false at the stop, the END or the damage, which
// completes the check.
__attribute__((always_inline)) inline bool checkItem(ReChecked *p, ReItem *it) {
    if (p->complete)
        return false;
    unsigned ap = p->checked;
    const char *damage = reDecode(p->dfa, ap, it);
    if (damage != nullptr || it->op == END) {
        p->complete = true;
        p->stop = ap;
        p->damage = damage;
        // The last CHR must be met at or after the start; damage must be met
        // as before, so then there is none.
        p->hasRequired = p->hasLastChr && damage == nullptr;
        p->required = p->hasRequired ? p->lastChr : 0;
        return false;
    }
    noteItem(p, ap, *it);
    p->checked = ap + it->length;
    return true;
}

// The next position at or after s where an attempt may begin, or null at the
// subject's end; adds the bytes it scanned (the NUL or the byte found included)
// to *scanned.
inline const char *reNextAttempt(const ReChecked *prog, const char *s,
                                 unsigned long long *scanned) {
    const char *at = s;
    switch (prog->filter) {
    case reFilterByte: at = strchrnul(s, static_cast<char>(prog->filterByte)); break;
    case reFilterSet:
        while (*at != '\0' && !setHas(prog->filterSet, static_cast<unsigned char>(*at)))
            ++at;
        break;
    case reFilterAll: break;
    }
    *scanned += static_cast<unsigned long long>(at - s) + 1;
    return *at == '\0' ? nullptr : at;
}

// The full routine behind reExec (exec.cpp), with report non-null. The quick
// path in front of it (quick.cpp) answers 0 or 1 as vek_re_exec, or
// kReHandOver when the full routine must decide, having written nothing.
// The end of the longest run at lp of a closure's item, looking at no more
// than cap bytes (the backtracker's and the quick path's one run).
const char *reRunEnd(const ReItem &it, const char *lp, size_t cap);

int reExecFull(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
               const ReExecOptions *opt, ReExecReport *report);
inline constexpr int kReHandOver = -1;
int reQuick(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches, unsigned long long *steps);

struct ReSimResult {
    const char *begin; // null: no match
    const char *end;
    unsigned long long steps;
    unsigned runs;
    bool damaged; // a thread reached the damaged item
};

// The simulation of a program without REF from the attempt at first (the
// subject starting at bol, bolOnly: that one attempt only), taking no byte at
// or past limit (null: none). On a match it writes the group entries of
// matches that the program writes.
void reSimulate(const ReChecked *prog, const unsigned char *chrtyp, const char *bol,
                const char *first, bool bolOnly, const char *limit, unsigned slotsPerRun,
                RegExpMatchesPtr matches, ReSimResult *out);

struct ReLazyResult {
    const char *begin; // null: no match
    const char *end;
    unsigned long long steps;
    unsigned runs;  // of the simulation
    bool damaged;   // a path reached the damaged item
    bool simulated; // the simulation found the groups
};

// The search of a program without REF, checked whole (lazy.cpp): where the
// first success of the attempts from first on (bolOnly: that one only) begins
// and ends, in steps linear in the subject whatever the closures; then, for a
// program with groups, the simulation over that stretch alone writes them.
void reLazySearch(const ReChecked *prog, const unsigned char *chrtyp, const char *bol,
                  const char *first, bool bolOnly, unsigned slotsPerRun, RegExpMatchesPtr matches,
                  ReLazyResult *out);

#endif // HUSHWARDEN_REGEXP_EXEC_H
