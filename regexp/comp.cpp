// The pattern compiler: one left-to-right pass from pattern text to byte
// program, one function per construct. Each writes its items through the
// format of program.h; the program never reaches its last byte.
#include <string.h>

#include "regexp/program.h"

namespace {

// Working state of one compile; lives in the call.
struct Compile {
    const char *pat;                     // the pattern's first byte
    const char *p;                       // the byte being compiled
    unsigned char *mp;                   // next free program byte
    unsigned char *lastdfa;              // dfa[VEK_RE_DFA_SIZE - 1]: no write may reach it
    unsigned char *sp;                   // the previous item, null before the first
    const char *error;                   // the first error met, or null
    unsigned char open[kReMaxGroup + 1]; // the numbers of the groups still open
    unsigned opened;                     // how many of them
    unsigned next;                       // the number of the next group
};

// Appends one byte; false ("Too long") at the program's last byte.
bool store(Compile &c, unsigned char byte) {
    if (c.mp >= c.lastdfa) {
        c.error = "Too long";
        return false;
    }
    *c.mp++ = byte;
    return true;
}

// An item of an opcode and its one operand byte (CHR, BOT, EOT, REF).
bool store2(Compile &c, unsigned char op, unsigned char operand) {
    static_assert(definedLength(CHR) == 2 && definedLength(BOT) == 2 && definedLength(EOT) == 2 &&
                      definedLength(REF) == 2,
                  "an opcode and one operand byte");
    return store(c, op) && store(c, operand);
}

bool fail(Compile &c, const char *text) {
    c.error = text;
    return false;
}

// '^' anchors only at the pattern's start, '$' only at its end; elsewhere
// each is a plain byte.
bool anchor(Compile &c, unsigned char ch) {
    bool anchors = ch == '^' ? c.p == c.pat : c.p[1] == '\0';
    if (anchors)
        return store(c, ch == '^' ? BOL : EOL);
    return store2(c, CHR, ch);
}

// '[' up to its ']': CCL or NCL and the set of its members. A leading '-' or
// ']' is a member; a range adds from the byte after its start up to its end,
// both counted as signed bytes, so '[a-\xe9]' adds nothing more.
bool characterClass(Compile &c) {
    const char *&p = c.p;
    unsigned char op = CCL;
    if (p[1] == '^') {
        op = NCL;
        ++p;
    }
    if (!store(c, op))
        return false;
    unsigned char set[VEK_RE_SET_SIZE] = {};
    if (p[1] == '-') {
        setAdd(set, '-');
        ++p;
    }
    if (p[1] == ']') {
        setAdd(set, ']');
        ++p;
    }
    while (p[1] != '\0' && p[1] != ']') {
        ++p;
        if (*p == '-' && p[1] != '\0' && p[1] != ']') {
            // The range's start was added when it was read.
            int from = static_cast<signed char>(p[-1]) + 1; // NOLINT(bugprone-signed-char-misuse)
            int to = static_cast<signed char>(p[1]);        // NOLINT(bugprone-signed-char-misuse)
            ++p;
            for (int v = from; v <= to; ++v)
                setAdd(set, static_cast<unsigned char>(v));
        } else {
            setAdd(set, static_cast<unsigned char>(*p));
        }
    }
    if (p[1] == '\0')
        return fail(c, "Missing ]");
    ++p; // the closing ']'
    for (unsigned char b : set)
        if (!store(c, b))
            return false;
    return true;
}

// '*' or '+' after the item at c.sp. '+' keeps one copy of the item in front
// ('x+' is 'x' then 'x*'); then CLOSURE, the item and its END stand where the
// item stood. *item is where the closure starts. A closure of a closure is
// the closure itself ('a**' is 'a*').
bool closure(Compile &c, unsigned char ch, unsigned char **item) {
    if (c.p == c.pat)
        return fail(c, "Empty closure");
    if (*c.sp == CLOSURE) {
        *item = c.sp;
        return true;
    }
    if (closureLength(*c.sp) == 0)
        return fail(c, "Illegal closure"); // only a consuming item can repeat
    unsigned char *at = c.sp;
    if (ch == '+') {
        unsigned char *end = c.mp;
        for (unsigned char *q = c.sp; q < end; ++q)
            if (!store(c, *q))
                return false;
        at = end;
    }
    // Room for CLOSURE and the END: two more bytes, then the item moves up one.
    if (!store(c, END) || !store(c, END))
        return false;
    memmove(at + 1, at, static_cast<size_t>(c.mp - at) - 1);
    *at = CLOSURE;
    *item = at;
    return true;
}

bool openGroup(Compile &c) {
    if (c.next > kReMaxGroup)
        return fail(c, "Too many () pairs");
    c.open[c.opened++] = static_cast<unsigned char>(c.next);
    return store2(c, BOT, static_cast<unsigned char>(c.next++));
}

bool closeGroup(Compile &c) {
    if (c.sp != nullptr && *c.sp == BOT)
        return fail(c, "Null pattern inside ()");
    if (c.opened == 0)
        return fail(c, "Unmatched )");
    if (!store2(c, EOT, c.open[c.opened - 1]))
        return false;
    --c.opened;
    return true;
}

// '\' and the byte after it: a back reference to a closed group, a word
// boundary, or that byte itself. A trailing single '\' stands for itself.
bool escape(Compile &c) {
    unsigned char next = static_cast<unsigned char>(c.p[1]);
    if (next == '\0')
        return store2(c, CHR, '\\');
    ++c.p;
    if (next >= '1' && next <= '9') {
        unsigned d = next - '0';
        if (c.opened > 0 && c.open[c.opened - 1] == d)
            return fail(c, "Cyclical reference");
        if (d >= c.next)
            return fail(c, "Undetermined reference");
        return store2(c, REF, static_cast<unsigned char>(d));
    }
    if (next == '<')
        return store(c, BOW);
    if (next == '>') {
        if (c.sp != nullptr && *c.sp == BOW)
            return fail(c, "Null pattern inside \\<\\>");
        return store(c, EOW);
    }
    return store2(c, CHR, next);
}

// The construct at c.p; *item is where the item it wrote starts.
bool construct(Compile &c, unsigned char **item) {
    unsigned char ch = static_cast<unsigned char>(*c.p);
    switch (ch) {
    case '.': return store(c, ANY);
    case '^':
    case '$': return anchor(c, ch);
    case '[': return characterClass(c);
    case '*':
    case '+': return closure(c, ch, item);
    case '(': return openGroup(c);
    case ')': return closeGroup(c);
    case '\\': return escape(c);
    default: return store2(c, CHR, ch);
    }
}

bool compile(Compile &c) {
    if (c.pat == nullptr || *c.pat == '\0')
        return fail(c, "No regular expression");
    for (c.p = c.pat; *c.p != '\0'; ++c.p) {
        unsigned char *item = c.mp;
        if (!construct(c, &item))
            return false;
        c.sp = item;
    }
    if (c.opened > 0)
        return fail(c, "Unmatched (");
    return store(c, END);
}

} // namespace

extern "C" HUSHWARDEN_EXPORT int vek_re_comp(RegExpDfaPtr comp, const char *pat) {
    Compile c = {};
    c.pat = pat;
    c.mp = comp->dfa;
    c.lastdfa = &comp->dfa[VEK_RE_DFA_SIZE - 1];
    c.next = 1;
    comp->error = nullptr;
    memcpy(comp->chrtyp, deftab, VEK_RE_SET_SIZE);
    if (compile(c))
        return 0;
    comp->dfa[0] = END; // the empty program, never matched
    comp->error = c.error;
    return 1;
}
