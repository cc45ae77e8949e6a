// The pattern matcher: a leftmost search that backtracks through closures,
// longest run first.
//
// Backtracking alone is exponential in the number of closures (a*a*a*...ab on
// a run of a's), and every subject is text that any user types. So each call
// remembers, in a bitmap on the stack, the (closure, subject offset) pairs at
// which the rest of the program after that closure has already failed, and
// never tries them again. The first success found stays exactly the same, and
// the cost becomes polynomial.
//
// Why that is sound: BOT and EOT only write, so the rest after closure k at
// offset i can depend on nothing else but the group entries that a REF in it
// reads and that were written before closure k ("live" entries). Without REF
// there are none, and a row holds for the whole call. With REF, a live entry
// keeps its value while the closures before its writer keep their choices:
// such a row is cleared at each new try of the last closure before the writer
// (or at each attempt when no closure comes before it). A group entry is read
// only as the current path last wrote it because each group has one BOT and
// one EOT; a hand-made program that writes an entry from two places and reads
// it with a REF backtracks plainly. A subject too long for a row per closure
// gets rows for every g-th closure, spread evenly, so that at most g - 1
// closures backtrack plainly between two remembered ones; past 32767 bytes
// no row fits at all.
//
// Test-only builds compile this file again under another entry name:
//   HUSHWARDEN_RE_VARIANT=name  the entry point, with a step counter as 4th argument
//   HUSHWARDEN_RE_PLAIN         plain backtracking, never the bitmap
//   HUSHWARDEN_RE_MEMO_BYTES=n  a smaller bitmap, so that short subjects fill it
#include <stdint.h>
#include <string.h>

#include "regexp/program.h"

#if (defined(HUSHWARDEN_RE_PLAIN) || defined(HUSHWARDEN_RE_MEMO_BYTES)) &&                         \
    !defined(HUSHWARDEN_RE_VARIANT)
#error "HUSHWARDEN_RE_PLAIN and HUSHWARDEN_RE_MEMO_BYTES are for test variants only"
#endif

namespace {

#ifndef HUSHWARDEN_RE_PLAIN
// Bytes of the failure bitmap: one bit per (closure, subject offset) pair.
#ifdef HUSHWARDEN_RE_MEMO_BYTES
constexpr size_t kMemoBytes = HUSHWARDEN_RE_MEMO_BYTES;
#else
constexpr size_t kMemoBytes = 4096;
#endif
constexpr size_t kMemoBits = kMemoBytes * 8;
#endif
constexpr unsigned kNowhere = 0xFFFF;
constexpr unsigned kMaxClosures = VEK_RE_DFA_SIZE / 3 + 1;
// Scope of a closure's row: held for the whole call, or no row at all; other
// values j: held while closure j (0: the attempt) keeps its current try.
constexpr uint16_t kWholeCall = 0xFFFF;
constexpr uint16_t kNoRow = 0xFFFE;
constexpr uint16_t kEndOfList = 0xFFFF;

const char *const kBadDfa = "vek_re_exec: bad dfa.";
const char *const kBadClosure = "closure: bad dfa.";

struct Match {
    RegExpDfaPtr comp;
    const char *bol; // the subject's start
    RegExpMatchesPtr matches;
    unsigned botAt[VEK_RE_NGROUPS]; // first BOT n in the program, or kNowhere
    unsigned eotAt[VEK_RE_NGROUPS]; // first EOT n
    unsigned closures;              // before the program's END or first damage
    // By closure ordinal, from 1: its row's scope; the closures whose rows a
    // new try of closure j (0: an attempt) clears, as lists.
    uint16_t scope[kMaxClosures + 1];
    uint16_t firstScoped[kMaxClosures + 1];
    uint16_t nextScoped[kMaxClosures + 1];
    unsigned char *failed; // the bitmap, or null for plain backtracking
    unsigned every;        // closures 1, 1 + every, 1 + 2 * every, ... have a row
    size_t rowBytes;       // bytes of a row: one bit per offset 0..length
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

// The row of closure q, or null.
inline unsigned char *rowOf(const Match &m, unsigned q) {
    if (m.failed == nullptr || (q - 1) % m.every != 0 || m.scope[q] == kNoRow)
        return nullptr;
    return m.failed + (q - 1) / m.every * m.rowBytes;
}

// A new try of closure j (0: a new attempt): rows that depend on it start over.
void startTry(Match &m, unsigned j) {
    for (unsigned q = m.firstScoped[j]; q != kEndOfList; q = m.nextScoped[q]) {
        if (unsigned char *row = rowOf(m, q)) {
            RE_STEP(m);
            memset(row, 0, m.rowBytes);
        }
    }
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
            unsigned char *row = rowOf(m, ord);
            for (;;) {
                RE_STEP(m);
                if (m.failed != nullptr && m.firstScoped[ord] != kEndOfList)
                    startTry(m, ord);
                size_t at = static_cast<size_t>(lp - m.bol);
                unsigned char bit = static_cast<unsigned char>(1u << (at & 7));
                if (row == nullptr || (row[at >> 3] & bit) == 0) {
                    const char *e = pmatch(m, lp, ap, ord);
                    if (e != nullptr)
                        return e;
                    if (row != nullptr)
                        row[at >> 3] = static_cast<unsigned char>(row[at >> 3] | bit);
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
// begins and ends, and the scope of each closure's row.
void survey(Match &m) {
    const unsigned char *dfa = m.comp->dfa;
    unsigned closureAt[kMaxClosures];
    unsigned botBefore[VEK_RE_NGROUPS], eotBefore[VEK_RE_NGROUPS]; // closures before the writer
    for (unsigned n = 0; n < VEK_RE_NGROUPS; ++n) {
        m.botAt[n] = m.eotAt[n] = kNowhere;
        botBefore[n] = eotBefore[n] = 0;
    }
    m.closures = 0;
    bool hasRef = false, twice = false;
    for (unsigned ap = 0;;) {
        const char *damage;
        unsigned len = inspect(dfa, ap, &damage);
        if (len == 0 || dfa[ap] == END)
            break;
        unsigned n = len == 2 ? dfa[ap + 1] : 0; // the operand of BOT, EOT and REF
        switch (dfa[ap]) {
        case BOT:
            twice |= m.botAt[n] != kNowhere;
            if (m.botAt[n] == kNowhere) {
                m.botAt[n] = ap;
                botBefore[n] = m.closures;
            }
            break;
        case EOT:
            twice |= m.eotAt[n] != kNowhere;
            if (m.eotAt[n] == kNowhere) {
                m.eotAt[n] = ap;
                eotBefore[n] = m.closures;
            }
            break;
        case REF:
            hasRef = true;
            if (m.botAt[n] >= ap || m.eotAt[n] >= ap)
                break; // it never matches: it reads nothing
            // The closures after either writer have it live; the row of each
            // such closure holds only while the closure before the later live
            // writer keeps its try.
            for (unsigned q = m.closures; q > 0; --q) {
                unsigned at = closureAt[q - 1];
                if (at < m.botAt[n] && at < m.eotAt[n])
                    break;
                unsigned need = 0;
                if (m.botAt[n] < at)
                    need = botBefore[n];
                if (m.eotAt[n] < at && eotBefore[n] > need)
                    need = eotBefore[n];
                if (m.scope[q] == kWholeCall || m.scope[q] < need)
                    m.scope[q] = static_cast<uint16_t>(need);
            }
            break;
        case CLOSURE:
            closureAt[m.closures++] = ap;
            m.scope[m.closures] = kWholeCall;
            break;
        default: break;
        }
        ap += len;
    }
    for (unsigned j = 0; j <= m.closures; ++j)
        m.firstScoped[j] = kEndOfList;
    for (unsigned q = m.closures; q > 0; --q) {
        if (hasRef && twice)
            m.scope[q] = kNoRow;
        if (m.scope[q] < kNoRow) {
            m.nextScoped[q] = m.firstScoped[m.scope[q]];
            m.firstScoped[m.scope[q]] = static_cast<uint16_t>(q);
        }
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
    m.every = 1;
    m.rowBytes = 0;
#ifdef HUSHWARDEN_RE_VARIANT
    m.steps = 0;
#endif
    survey(m);

#ifndef HUSHWARDEN_RE_PLAIN
    unsigned char failed[kMemoBytes];
    if (m.closures > 0) {
        size_t n = strnlen(lp, kMemoBits);
        if (n < kMemoBits) {
            // A sound name (31 bytes) has a row for each of the 341 closures
            // that a program can hold.
            m.rowBytes = (n + 1 + 7) / 8;
            size_t fit = kMemoBytes / m.rowBytes; // at least 1
            m.every = static_cast<unsigned>((m.closures + fit - 1) / fit);
            memset(failed, 0, (m.closures + m.every - 1) / m.every * m.rowBytes);
            m.failed = failed;
        }
    }
#endif

    const char *s = lp;
    const char *e = nullptr;
    if (dfa[0] == BOL) {
        if (m.failed != nullptr && m.firstScoped[0] != kEndOfList)
            startTry(m, 0);
        e = pmatch(m, s, 0, 0);
    } else {
        if (dfa[0] == CHR) {
            while (*s != '\0' && static_cast<unsigned char>(*s) != dfa[1])
                ++s;
            if (*s == '\0')
                return 0;
        }
        for (; *s != '\0'; ++s) {
            if (m.failed != nullptr && m.firstScoped[0] != kEndOfList)
                startTry(m, 0);
            if ((e = pmatch(m, s, 0, 0)) != nullptr)
                break;
        }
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
