// The check of a program, once per call and item by item as paths first reach
// them (ReChecked in exec.h): where it stops, which bytes can start an
// attempt, the byte that every match needs. Inline: each call of the matcher
// runs it, and a call is a few nanoseconds.
#ifndef HUSHWARDEN_REGEXP_CHECK_H
#define HUSHWARDEN_REGEXP_CHECK_H

#include <string.h>

#include "regexp/exec.h"

namespace recheck {

// Items read ahead for the required byte at the start of every call; a longer
// program is checked whole only once its search gets costly.
constexpr unsigned kEagerItems = 24;

inline void setUnion(unsigned char *to, const unsigned char *from, bool complement) {
    for (unsigned i = 0; i < VEK_RE_SET_SIZE; ++i)
        to[i] = static_cast<unsigned char>(to[i] | (complement ? ~from[i] : from[i]));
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
    default: p->filter = reFilterAll; return false;  // ANY, REF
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
    p->hasLastChr = p->hasRef = p->hasRequired = p->hasLead = false;
    p->required = 0;
    for (unsigned n = 0; n < VEK_RE_NGROUPS; ++n)
        p->botAt[n] = p->eotAt[n] = kReNowhere;
}

// Checks every item left; returns how many it checked (a unit of work each).
inline unsigned checkAll(ReChecked *p) {
    unsigned before = p->items;
    ReItem it;
    while (checkItem(p, &it)) {
    }
    return p->items - before + 1;
}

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

// The byte that every match needs, read ahead of the check: the last CHR
// when the END comes within kEagerItems items and no item before it is
// damaged (damage must be met as before). A unit of work per item read.
inline bool peekRequired(const ReChecked &p, unsigned char *required, unsigned long long *work) {
    bool has = p.hasLastChr;
    unsigned char last = p.lastChr;
    if (p.complete) {
        *required = p.required;
        return p.hasRequired;
    }
    ReItem it;
    for (unsigned ap = p.checked, n = p.items; n < recheck::kEagerItems; ++n, ap += it.length) {
        ++*work;
        if (reDecode(p.dfa, ap, &it) != nullptr)
            return false;
        if (it.op == END) {
            *required = last;
            return has;
        }
        if (it.op == CHR) {
            has = true;
            last = it.operand;
        }
    }
    return false;
}

#endif // HUSHWARDEN_REGEXP_CHECK_H
