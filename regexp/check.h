// The check of a program, once per call: its first items at the start, the
// rest as paths first reach them (ReChecked in exec.h): where it stops, which
// bytes can start an attempt, the byte that every match needs. Inline: each call of the matcher
// runs it, and a call is a few nanoseconds.
#ifndef HUSHWARDEN_REGEXP_CHECK_H
#define HUSHWARDEN_REGEXP_CHECK_H

#include <string.h>

#include "regexp/exec.h"

namespace recheck {

// Items checked at the start of every call; a longer program is checked whole
// only once its search gets costly.
constexpr unsigned kEagerItems = 24;

inline void setUnion(unsigned char *to, const unsigned char *from, bool complement) {
    const unsigned char flip = complement ? 0xFF : 0x00;
    for (unsigned i = 0; i < VEK_RE_SET_SIZE; ++i)
        to[i] = static_cast<unsigned char>(to[i] | (from[i] ^ flip));
}

// The start filter, item by item while the items so far may match the empty
// text: a byte that an attempt can start on passes one of them. Returns
// whether later items still count. The filter stays reFilterAll until a
// closure adds its set.
inline bool narrowStart(ReChecked *p, const ReItem &it) {
    bool closed = it.op == CLOSURE;
    switch (it.item) {
    case CHR:
        if (!closed && p->filter != reFilterSet) {
            p->filter = reFilterByte;
            p->filterByte = it.operand;
            return false;
        }
        setAdd(p->filterSet, it.operand);
        break;
    case CCL: recheck::setUnion(p->filterSet, it.set, false); break;
    case NCL: recheck::setUnion(p->filterSet, it.set, true); break;
    case BOT:
    case EOT:
    case BOL:
    case BOW:
    case EOW: return true;
    case EOL: p->filter = reFilterSet; return false; // no attempt gets past it at a byte
    case ANY:
    case REF:
    case END:
    case CLOSURE: p->filter = reFilterAll; return false;
    }
    p->filter = reFilterSet;
    return closed;
}

} // namespace recheck

// Nothing checked yet.
inline void startCheck(const unsigned char *dfa, ReChecked *p) {
    p->dfa = dfa;
    p->checked = 0;
    p->complete = false;
    p->stop = 0;
    p->damage = nullptr;
    p->items = p->closures = p->consumers = 0;
    p->lastChr = 0;
    p->hasLastChr = p->hasRef = p->hasGroups = p->hasRequired = p->hasLead = false;
    p->required = 0;
    for (unsigned n = 0; n < VEK_RE_NGROUPS; ++n)
        p->botAt[n] = p->eotAt[n] = kReNowhere;
}

// Checks up to maxItems items from p->checked on, a run of CHR items at once;
// returns the units of work: an item each, and the stop once it is reached.
inline unsigned checkAhead(ReChecked *p, unsigned maxItems) {
    unsigned done = 0;
    ReItem it;
    while (done < maxItems) {
        unsigned left = maxItems - done;
        unsigned end = left < VEK_RE_DFA_SIZE ? p->checked + kReChrLength * left : VEK_RE_DFA_SIZE;
        unsigned n = p->complete ? 0 : reChrRun(p->dfa, p->checked, end);
        if (n > 0) {
            noteChrRun(p, n);
            done += n;
        } else if (checkItem(p, &it)) {
            ++done;
        } else {
            return done + 1;
        }
    }
    return done;
}

// Checks every item left; returns how many it checked and the stop (a unit of
// work each).
inline unsigned checkAll(ReChecked *p) { return checkAhead(p, UINT32_MAX); }

// The start filter from the leading items, checking them.
inline void startFilter(ReChecked *p) {
    p->filter = reFilterAll;
    memset(p->filterSet, 0, sizeof p->filterSet);
    ReItem it;
    bool leading = true; // only BOT and EOT so far
    do {
        if (!checkItem(p, &it)) {
            p->filter = reFilterAll; // the END or the damage is reached at any byte
            return;
        }
        if (leading && it.op != BOT && it.op != EOT) {
            leading = false;
            p->hasLead = it.op == CLOSURE;
            p->lead = it;
        }
    } while (recheck::narrowStart(p, it));
}

// The items that a call checks at once, before any attempt, up to
// recheck::kEagerItems of them: a short program is then known whole, with the
// byte that every match needs. A unit of work per item checked and the stop.
inline unsigned checkEager(ReChecked *p) {
    if (p->complete || p->items >= recheck::kEagerItems)
        return 0;
    return checkAhead(p, recheck::kEagerItems - p->items);
}

#endif // HUSHWARDEN_REGEXP_CHECK_H
