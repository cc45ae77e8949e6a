// The earlier compiler, kept as it was before the compiler was split into one
// function per construct: an oracle that the programs and error texts of
// vek_re_comp must equal byte for byte.
#ifndef HUSHWARDEN_TESTS_REGEXP_EARLIER_COMPILER_H
#define HUSHWARDEN_TESTS_REGEXP_EARLIER_COMPILER_H

#include <cstring>

#include "regexp/program.h"

namespace earlier {

namespace detail {

// Working state of one compile; lives in the call.
struct Compile {
    unsigned char *mp;      // next free program byte
    unsigned char *lastdfa; // dfa[1023]: no write may reach it
    const char *error;      // the first error met, or null
};

// Appends one byte; the program may never reach its last byte.
inline bool store(Compile &c, unsigned char byte) {
    if (c.mp >= c.lastdfa) {
        c.error = "Too long";
        return false;
    }
    *c.mp++ = byte;
    return true;
}

inline int fail(RegExpDfaPtr comp, const char *text) {
    comp->dfa[0] = END;
    comp->error = text;
    return 1;
}

} // namespace detail

inline int earlierComp(RegExpDfaPtr comp, const char *pat) {
    using namespace detail;
    Compile c;
    c.mp = comp->dfa;
    c.lastdfa = &comp->dfa[VEK_RE_DFA_SIZE - 1];
    c.error = nullptr;
    unsigned char *sp = nullptr; // the previous item
    unsigned char tagstk[10];
    int tagi = 0;
    int tagc = 1;
    unsigned char bittab[VEK_RE_SET_SIZE];
    memset(bittab, 0, sizeof bittab);
    comp->error = nullptr;
    memcpy(comp->chrtyp, deftab, VEK_RE_SET_SIZE);

    if (pat == nullptr || *pat == '\0')
        return fail(comp, "No regular expression");

    for (const char *p = pat; *p != '\0'; ++p) {
        unsigned char *lp = c.mp;
        unsigned char ch = static_cast<unsigned char>(*p);
        switch (ch) {
        case '.':
            if (!store(c, ANY))
                return fail(comp, c.error);
            break;

        case '^':
            if (!(p == pat ? store(c, BOL) : store(c, CHR) && store(c, '^')))
                return fail(comp, c.error);
            break;

        case '$':
            if (!(p[1] == '\0' ? store(c, EOL) : store(c, CHR) && store(c, '$')))
                return fail(comp, c.error);
            break;

        case '[': {
            unsigned char op = CCL;
            if (p[1] == '^') {
                op = NCL;
                ++p;
            }
            if (!store(c, op))
                return fail(comp, c.error);
            if (p[1] == '-') {
                setAdd(bittab, '-');
                ++p;
            }
            if (p[1] == ']') {
                setAdd(bittab, ']');
                ++p;
            }
            while (p[1] != '\0' && p[1] != ']') {
                ++p;
                if (*p == '-' && p[1] != '\0' && p[1] != ']') {
                    // A range: its start was added when it was read. Both ends
                    // count as signed bytes, so '[a-\xe9]' adds nothing more.
                    int c1 =
                        static_cast<signed char>(p[-1]) + 1; // NOLINT(bugprone-signed-char-misuse)
                    int c2 = static_cast<signed char>(p[1]); // NOLINT(bugprone-signed-char-misuse)
                    ++p;
                    for (int v = c1; v <= c2; ++v)
                        setAdd(bittab, static_cast<unsigned char>(v));
                } else {
                    setAdd(bittab, static_cast<unsigned char>(*p));
                }
            }
            if (p[1] == '\0')
                return fail(comp, "Missing ]");
            ++p; // the closing ']'
            for (unsigned char &b : bittab) {
                if (!store(c, b))
                    return fail(comp, c.error);
                b = 0;
            }
            break;
        }

        case '*':
        case '+': {
            if (p == pat)
                return fail(comp, "Empty closure");
            if (*sp == CLOSURE)
                continue; // 'a**' is 'a*': the previous item stays the closure
            switch (static_cast<ReOp>(*sp)) {
            case BOL:
            case BOT:
            case EOT:
            case BOW:
            case EOW:
            case REF: return fail(comp, "Illegal closure");
            case END:
            case CHR:
            case ANY:
            case CCL:
            case NCL:
            case EOL:
            case CLOSURE: break;
            }
            unsigned char *item = sp;
            if (ch == '+') {
                // One copy stays in front: 'x+' is 'x' then 'x*'.
                for (unsigned char *q = sp; q < lp; ++q)
                    if (!store(c, *q))
                        return fail(comp, c.error);
                item = lp;
            }
            if (!store(c, END) || !store(c, END))
                return fail(comp, c.error);
            // CLOSURE, the item, END: shift the item and the first END up by one.
            size_t len = static_cast<size_t>(c.mp - item) - 1;
            memmove(item + 1, item, len);
            *item = CLOSURE;
            lp = item;
            break;
        }

        case '(':
            if (tagc > 9)
                return fail(comp, "Too many () pairs");
            tagstk[tagi++] = static_cast<unsigned char>(tagc);
            if (!store(c, BOT) || !store(c, static_cast<unsigned char>(tagc)))
                return fail(comp, c.error);
            ++tagc;
            break;

        case ')':
            if (sp != nullptr && *sp == BOT)
                return fail(comp, "Null pattern inside ()");
            if (tagi == 0)
                return fail(comp, "Unmatched )");
            if (!store(c, EOT) || !store(c, tagstk[tagi - 1]))
                return fail(comp, c.error);
            --tagi;
            break;

        case '\\': {
            unsigned char next = static_cast<unsigned char>(p[1]);
            if (next == '\0') {
                // A trailing single backslash stands for itself.
                if (!store(c, CHR) || !store(c, '\\'))
                    return fail(comp, c.error);
                break;
            }
            ++p;
            if (next >= '1' && next <= '9') {
                int d = next - '0';
                if (tagi > 0 && tagstk[tagi - 1] == d)
                    return fail(comp, "Cyclical reference");
                if (d >= tagc)
                    return fail(comp, "Undetermined reference");
                if (!store(c, REF) || !store(c, static_cast<unsigned char>(d)))
                    return fail(comp, c.error);
            } else if (next == '<') {
                if (!store(c, BOW))
                    return fail(comp, c.error);
            } else if (next == '>') {
                if (sp != nullptr && *sp == BOW)
                    return fail(comp, "Null pattern inside \\<\\>");
                if (!store(c, EOW))
                    return fail(comp, c.error);
            } else if (!store(c, CHR) || !store(c, next)) {
                return fail(comp, c.error);
            }
            break;
        }

        default:
            if (!store(c, CHR) || !store(c, ch))
                return fail(comp, c.error);
            break;
        }
        sp = lp;
    }

    if (tagi > 0)
        return fail(comp, "Unmatched (");
    if (!store(c, END))
        return fail(comp, c.error);
    return 0;
}

} // namespace earlier

#endif // HUSHWARDEN_TESTS_REGEXP_EARLIER_COMPILER_H
