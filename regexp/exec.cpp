// The pattern matcher: a leftmost search that backtracks through closures,
// longest run first.
//
// Backtracking alone is exponential in the number of closures (a*a*a*...ab on
// a run of a's), and every subject is text that any user types. For programs
// without REF the outcome of "the rest of the program after closure k, at
// subject offset i" depends on nothing else (BOT and EOT only write), so each
// failed pair is remembered in a bitmap on the stack for the rest of the call
// and never tried again. That keeps the cost polynomial and finds exactly the
// same first success. A long subject gets rows for as many closures as fit
// (the later ones backtrack plainly); past 32767 bytes none fits.
//
// Test-only builds compile this file again under another entry name:
//   HUSHWARDEN_RE_VARIANT=name  the entry point, with a step counter as 4th argument
//   HUSHWARDEN_RE_PLAIN         plain backtracking, never the bitmap
//   HUSHWARDEN_RE_MEMO_BYTES=n  a smaller bitmap, so that short subjects fill it
#include <string.h>

#include "regexp/program.h"

#if (defined(HUSHWARDEN_RE_PLAIN) || defined(HUSHWARDEN_RE_MEMO_BYTES)) &&                         \
    !defined(HUSHWARDEN_RE_VARIANT)
#error "HUSHWARDEN_RE_PLAIN and HUSHWARDEN_RE_MEMO_BYTES are for test variants only"
#endif

namespace {

// Bytes of the failure bitmap: one bit per (closure, subject offset) pair.
#ifdef HUSHWARDEN_RE_MEMO_BYTES
constexpr size_t kMemoBytes = HUSHWARDEN_RE_MEMO_BYTES;
#else
constexpr size_t kMemoBytes = 4096;
#endif
constexpr size_t kMemoBits = kMemoBytes * 8;
constexpr unsigned kNowhere = 0xFFFF;

const char *const kBadDfa = "vek_re_exec: bad dfa.";
const char *const kBadClosure = "closure: bad dfa.";

struct Match {
    RegExpDfaPtr comp;
    const char *bol; // the subject's start
    RegExpMatchesPtr matches;
    unsigned botAt[VEK_RE_NGROUPS]; // first BOT n in the program, or kNowhere
    unsigned eotAt[VEK_RE_NGROUPS]; // first EOT n
    unsigned closures;              // closures with a row in the bitmap
    bool hasRef;
    unsigned char *failed; // the bitmap, or null for plain backtracking
    size_t span;           // bitmap bits per closure: subject length + 1
#ifdef HUSHWARDEN_RE_VARIANT
    unsigned long long steps;
#endif
};

#ifdef HUSHWARDEN_RE_VARIANT
#define RE_STEP(m) (++(m).steps)
#else
#define RE_STEP(m) ((void)0)
#endif

// The length of what stands at ap (a whole closure for CLOSURE), or 0 with the
// damage text when it cannot run: no opcode, a closure over anything but
// CHR/ANY/CCL/NCL, a group number beyond 9, or bytes past the 1024 of the program.
unsigned inspect(const unsigned char *dfa, unsigned ap, const char **damage) {
    *damage = kBadDfa;
    if (ap >= VEK_RE_DFA_SIZE)
        return 0;
    unsigned char op = dfa[ap];
    unsigned len;
    if (op == CLOSURE) {
        if (ap + 1 >= VEK_RE_DFA_SIZE)
            return 0;
        len = closureLength(dfa[ap + 1]);
        if (len == 0) {
            *damage = kBadClosure;
            return 0;
        }
        // The END behind the closed item is stepped over, not read.
        if (ap + len - 1 > VEK_RE_DFA_SIZE)
            return 0;
    } else {
        len = itemLength(op);
        if (len == 0 || ap + len > VEK_RE_DFA_SIZE)
            return 0;
        if ((op == BOT || op == EOT || op == REF) && dfa[ap + 1] >= VEK_RE_NGROUPS)
            return 0;
    }
    *damage = nullptr;
    return len;
}

inline bool isWord(const Match &m, char c) {
    return setHas(m.comp->chrtyp, static_cast<unsigned char>(c));
}

inline size_t memoBit(const Match &m, unsigned ord, const char *lp) {
    return (ord - 1) * m.span + static_cast<size_t>(lp - m.bol);
}

// Runs the program from ap at lp up to its END; the position after the matched
// text, or null. ord counts the closures before ap.
const char *pmatch(Match &m, const char *lp, unsigned ap, unsigned ord) {
    const unsigned char *dfa = m.comp->dfa;
    for (;;) {
        RE_STEP(m);
        const char *damage;
        unsigned len = inspect(dfa, ap, &damage);
        if (len == 0) {
            m.comp->error = damage;
            return nullptr;
        }
        unsigned char op = dfa[ap];
        unsigned char c = static_cast<unsigned char>(*lp);
        switch (op) {
        case END: return lp;
        case CHR:
            if (c == '\0' || c != dfa[ap + 1])
                return nullptr;
            ++lp;
            break;
        case ANY:
            if (c == '\0')
                return nullptr;
            ++lp;
            break;
        case CCL:
            if (c == '\0' || !setHas(dfa + ap + 1, c))
                return nullptr;
            ++lp;
            break;
        case NCL:
            if (c == '\0' || setHas(dfa + ap + 1, c))
                return nullptr;
            ++lp;
            break;
        case BOL:
            if (lp != m.bol)
                return nullptr;
            break;
        case EOL:
            if (c != '\0')
                return nullptr;
            break;
        case BOT: m.matches->bopat[dfa[ap + 1]] = lp; break;
        case EOT: m.matches->eopat[dfa[ap + 1]] = lp; break;
        case BOW:
            if (!((lp == m.bol || !isWord(m, lp[-1])) && isWord(m, *lp)))
                return nullptr;
            break;
        case EOW:
            if (lp == m.bol || !isWord(m, lp[-1]) || isWord(m, *lp))
                return nullptr;
            break;
        case REF: {
            // The program is linear: when BOT n and EOT n both stand before this
            // REF, both have run on this path in this attempt. Otherwise (a group
            // that encloses the reference) the entries may be stale: no match.
            unsigned n = dfa[ap + 1];
            if (m.botAt[n] >= ap || m.eotAt[n] >= ap)
                return nullptr;
            const char *bp = m.matches->bopat[n];
            const char *ep = m.matches->eopat[n];
            for (; bp < ep; ++bp, ++lp)
                if (*lp != *bp)
                    return nullptr; // the group holds no NUL, so lp stops at the end
            break;
        }
        case CLOSURE: {
            const char *are = lp;
            unsigned item = ap + 1;
            const unsigned char *set = dfa + item + 1;
            switch (dfa[item]) {
            case CHR:
                while (*lp != '\0' && static_cast<unsigned char>(*lp) == dfa[item + 1]) {
                    RE_STEP(m);
                    ++lp;
                }
                break;
            case ANY:
                while (*lp != '\0') {
                    RE_STEP(m);
                    ++lp;
                }
                break;
            case CCL:
                while (*lp != '\0' && setHas(set, static_cast<unsigned char>(*lp))) {
                    RE_STEP(m);
                    ++lp;
                }
                break;
            default: // NCL
                while (*lp != '\0' && !setHas(set, static_cast<unsigned char>(*lp))) {
                    RE_STEP(m);
                    ++lp;
                }
                break;
            }
            ap += len;
            ++ord;
            bool memo = m.failed != nullptr && ord <= m.closures;
            for (;;) {
                RE_STEP(m);
                size_t bit = memo ? memoBit(m, ord, lp) : 0;
                if (!memo || (m.failed[bit >> 3] & (1u << (bit & 7))) == 0) {
                    const char *e = pmatch(m, lp, ap, ord);
                    if (e != nullptr)
                        return e;
                    if (memo)
                        m.failed[bit >> 3] =
                            static_cast<unsigned char>(m.failed[bit >> 3] | (1u << (bit & 7)));
                }
                if (lp == are)
                    return nullptr;
                --lp;
            }
        }
        default: break;
        }
        ap += len;
    }
}

// One walk of the program up to its END or its first damage: where each group
// begins and ends, how many closures there are, whether any REF is there.
void survey(Match &m) {
    const unsigned char *dfa = m.comp->dfa;
    for (unsigned n = 0; n < VEK_RE_NGROUPS; ++n)
        m.botAt[n] = m.eotAt[n] = kNowhere;
    m.closures = 0;
    m.hasRef = false;
    unsigned ap = 0;
    for (;;) {
        const char *damage;
        unsigned len = inspect(dfa, ap, &damage);
        if (len == 0 || dfa[ap] == END)
            return;
        switch (dfa[ap]) {
        case BOT:
            if (m.botAt[dfa[ap + 1]] == kNowhere)
                m.botAt[dfa[ap + 1]] = ap;
            break;
        case EOT:
            if (m.eotAt[dfa[ap + 1]] == kNowhere)
                m.eotAt[dfa[ap + 1]] = ap;
            break;
        case REF: m.hasRef = true; break;
        case CLOSURE: ++m.closures; break;
        default: break;
        }
        ap += len;
    }
}

} // namespace

#ifdef HUSHWARDEN_RE_VARIANT
extern "C" int HUSHWARDEN_RE_VARIANT(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches,
                                     unsigned long long *steps)
#else
extern "C" HUSHWARDEN_EXPORT int vek_re_exec(RegExpDfaPtr comp, const char *lp,
                                             RegExpMatchesPtr matches)
#endif
{
    for (auto &b : matches->bopat)
        b = nullptr;
#ifdef HUSHWARDEN_RE_VARIANT
    if (steps != nullptr)
        *steps = 0;
#endif
    const unsigned char *dfa = comp->dfa;
    if (dfa[0] == END)
        return 0;

    Match m;
    m.comp = comp;
    m.bol = lp;
    m.matches = matches;
    m.failed = nullptr;
    m.span = 0;
#ifdef HUSHWARDEN_RE_VARIANT
    m.steps = 0;
#endif
    survey(m);

#ifndef HUSHWARDEN_RE_PLAIN
    unsigned char failed[kMemoBytes];
    if (!m.hasRef && m.closures > 0) {
        size_t n = strnlen(lp, kMemoBits);
        if (n < kMemoBits) {
            // Rows for as many closures as fit, from the first; a sound name
            // (31 bytes) fits all 340 that a program can hold.
            m.span = n + 1;
            size_t rows = kMemoBits / m.span;
            if (rows < m.closures)
                m.closures = static_cast<unsigned>(rows);
            memset(failed, 0, (m.closures * m.span + 7) / 8);
            m.failed = failed;
        }
    }
#endif

    const char *s = lp;
    const char *e = nullptr;
    if (dfa[0] == BOL) {
        e = pmatch(m, s, 0, 0);
    } else {
        if (dfa[0] == CHR) {
            while (*s != '\0' && static_cast<unsigned char>(*s) != dfa[1])
                ++s;
            if (*s == '\0')
                return 0;
        }
        for (; *s != '\0'; ++s)
            if ((e = pmatch(m, s, 0, 0)) != nullptr)
                break;
    }
#ifdef HUSHWARDEN_RE_VARIANT
    if (steps != nullptr)
        *steps = m.steps;
#endif
    if (e == nullptr)
        return 0;
    matches->bopat[0] = s;
    matches->eopat[0] = e;
    return 1;
}
