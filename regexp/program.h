// The byte program that vek_re_comp writes and vek_re_exec runs.
#ifndef HUSHWARDEN_REGEXP_PROGRAM_H
#define HUSHWARDEN_REGEXP_PROGRAM_H

#include <stdint.h>

#include "regexp.h"

enum : unsigned char {
    END = 0,
    CHR = 1,
    ANY = 2,
    CCL = 3,
    NCL = 4,
    BOL = 5,
    EOL = 6,
    BOT = 7,
    EOT = 8,
    BOW = 9,
    EOW = 10,
    REF = 11,
    CLOSURE = 12
};

// The limits of the format, each defined once.
//
// The longest sound name that a cue can carry ()name, at most 31 bytes: the
// scanner's cue text and the automaton's subject bound are this).
inline constexpr unsigned kReCueLength = 31;
// Groups: entry 0 of a match record is the whole match, 1 to kReMaxGroup the
// groups, one BOT and EOT pair each.
inline constexpr unsigned kReMaxGroup = VEK_RE_NGROUPS - 1;
static_assert(kReMaxGroup == 9, "a back reference is one digit");
// Closures: a closure takes at least three bytes (CLOSURE ANY END), and a
// hand-made program may fill all VEK_RE_DFA_SIZE bytes with them.
inline constexpr unsigned kReMaxClosures = VEK_RE_DFA_SIZE / 3;
// A program offset that no item has: no first BOT, no writer yet, and so on.
inline constexpr unsigned kReNowhere = UINT16_MAX;
static_assert(VEK_RE_DFA_SIZE < kReNowhere, "offsets and the sentinel fit 16 bits");
// A diagnostic line, its NUL included (the listing's lines are far shorter).
inline constexpr unsigned kReLineSize = 80;
static_assert(sizeof("bad dfa. opcode 377\n") <= kReLineSize &&
                  sizeof("\tCHR 0xff") <= kReLineSize && sizeof("BOT: 255") <= kReLineSize,
              "every listing line fits the diagnostic line");

// Character c is bit (c & 7) of set byte ((c & 0x78) >> 3); only its low seven bits count.
inline bool setHas(const unsigned char *set, unsigned char c) {
    return (set[(c & 0x78) >> 3] & (1u << (c & 7))) != 0;
}
inline void setAdd(unsigned char *set, unsigned char c) {
    set[(c & 0x78) >> 3] = static_cast<unsigned char>(set[(c & 0x78) >> 3] | (1u << (c & 7)));
}

// Bytes of an item that starts with op, its operands included; 0 for a byte
// that is no opcode and for CLOSURE, whose length depends on its closed item.
constexpr unsigned definedLength(unsigned op) {
    switch (op) {
    case END:
    case ANY:
    case BOL:
    case EOL:
    case BOW:
    case EOW: return 1;
    case CHR:
    case BOT:
    case EOT:
    case REF: return 2;
    case CCL:
    case NCL: return 1 + VEK_RE_SET_SIZE;
    default: return 0;
    }
}

// The lengths by byte, for a lookup on every step: the definition above and
// the same for a whole closure (CLOSURE, the closed item, its END) over each
// item that a closure may hold, else 0.
struct ReLengths {
    unsigned char item[256];
    unsigned char closure[256];
};
constexpr ReLengths makeLengths() {
    ReLengths l{};
    for (unsigned op = 0; op < 256; ++op) {
        l.item[op] = static_cast<unsigned char>(definedLength(op));
        bool closable = op == CHR || op == ANY || op == CCL || op == NCL;
        l.closure[op] = static_cast<unsigned char>(closable ? 1 + definedLength(op) + 1 : 0);
    }
    return l;
}
inline constexpr ReLengths kReLengths = makeLengths();

constexpr unsigned itemLength(unsigned char op) { return kReLengths.item[op]; }
constexpr unsigned closureLength(unsigned char op) { return kReLengths.closure[op]; }

// Whether the consuming item at item (CHR, ANY, CCL or NCL) takes the byte c,
// which is not the NUL: the one test of a single item, for a plain step and for
// each byte of a closure's run alike.
inline bool itemTakes(const unsigned char *item, unsigned char c) {
    switch (item[0]) {
    case CHR: return c == item[1];
    case CCL: return setHas(item + 1, c);
    case NCL: return !setHas(item + 1, c);
    default: return true; // ANY
    }
}

// One item of a program as the one decoder reads it: what stands at an offset,
// a closure taken whole (CLOSURE, its closed item, the END behind it).
struct ReItem {
    unsigned char op;         // the opcode at the offset: CLOSURE for a closure
    unsigned char item;       // the item that runs: op, or a closure's closed item
    unsigned char operand;    // CHR: its byte; BOT, EOT, REF: the group; else 0
    unsigned length;          // bytes to the next item, a closure's END included
    const unsigned char *set; // CCL, NCL (closed or not): the bitmap; else null
};

// Whether the consuming item it (CHR, ANY, CCL or NCL, closed or not) takes
// the byte c, which is not the NUL.
inline bool itemTakes(const ReItem &it, unsigned char c) {
    switch (it.item) {
    case CHR: return c == it.operand;
    case CCL: return setHas(it.set, c);
    case NCL: return !setHas(it.set, c);
    default: return true; // ANY
    }
}

// Decodes the item at ap of a VEK_RE_DFA_SIZE-byte program into *it. Returns
// null when it can run, else the damage text that the matcher stores: no
// opcode, a group of 0 or beyond 9, an operand past the program's last byte
// (kReBadDfa), a closure over anything but CHR/ANY/CCL/NCL (kReBadClosure). A
// closure's END is stepped over, never read, so it may lie at dfa[1024]. Reads
// nothing outside dfa[0..VEK_RE_DFA_SIZE-1]; END decodes with length 1. On
// damage, length is 0, except for a group item whose number alone is wrong:
// it is decoded whole (operand, length), so that a listing can show it.
inline const char *reDecode(const unsigned char *dfa, unsigned ap, ReItem *it);

// The zero-width items' one test (BOL, EOL, BOW, EOW) from what lies around the
// position: whether it is the subject's start, whether the byte before it is a
// word byte, whether the byte at it is the NUL and whether it is a word byte.
// Every other opcode holds (consumers and marks are not its business).
constexpr bool reHolds(unsigned char op, bool atStart, bool wordBefore, bool atEnd, bool wordAt) {
    switch (op) {
    case BOL: return atStart;
    case EOL: return atEnd;
    case BOW: return (atStart || !wordBefore) && wordAt;
    case EOW: return !atStart && wordBefore && !wordAt;
    default: return true;
    }
}

// The default word set: digits, capitals, '_' and small letters.
constexpr unsigned char deftab[VEK_RE_SET_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x03,
                                                   0xFE, 0xFF, 0xFF, 0x87, 0xFE, 0xFF, 0xFF, 0x07};

// Texts that vek_re_exec stores in the record's error field: a program item it
// cannot run (reached on some path), a closure over an item that cannot be
// closed, and a program with back references that used up its step budget.
inline constexpr char kReBadDfa[] = "vek_re_exec: bad dfa.";
inline constexpr char kReBadClosure[] = "closure: bad dfa.";
inline constexpr char kReBudgetExceeded[] = "vek_re_exec: match budget exceeded";

// The item at ap of a program whose item there reDecode has passed: the one
// reading of the format, without the checks (the matcher's step over an item
// that it has checked once in the call).
inline void reItemAt(const unsigned char *dfa, unsigned ap, ReItem *it) {
    unsigned char op = dfa[ap];
    unsigned at = op == CLOSURE ? ap + 1 : ap; // where the item that runs starts
    unsigned char item = dfa[at];
    unsigned itemLen = itemLength(item);
    it->op = op;
    it->item = item;
    it->length = op == CLOSURE ? closureLength(item) : itemLen;
    it->operand = itemLen == 2 ? dfa[at + 1] : 0;
    it->set = item == CCL || item == NCL ? dfa + at + 1 : nullptr;
}

// Where a run of CHR items bounded by end must stop: no CHR of it starts at
// the program's last byte, whose operand would lie past the program.
inline unsigned reChrRunLast(unsigned end) {
    return end < VEK_RE_DFA_SIZE - 1 ? end : VEK_RE_DFA_SIZE - 1;
}
// The CHR items in a row from ap, each of them starting before end and lying
// wholly within the program (as reDecode passes a CHR): how many. The byte of
// the k-th of them is reChrByte(dfa, ap, k). A literal run read at once.
inline unsigned reChrRun(const unsigned char *dfa, unsigned ap, unsigned end) {
    const unsigned last = reChrRunLast(end);
    unsigned at = ap;
    while (at < last && dfa[at] == CHR)
        at += 2;
    return (at - ap) / 2;
}
inline unsigned char reChrByte(const unsigned char *dfa, unsigned ap, unsigned k) {
    return dfa[ap + 2 * k + 1];
}
// The CHR items in a row from ap, each of them starting before end and lying
// wholly within the program, that take the subject's bytes from s on (no
// item takes the NUL): how many. *refused tells whether a CHR of that row
// comes next and does not take its byte.
inline unsigned reChrTake(const unsigned char *dfa, unsigned ap, unsigned end, const char *s,
                          bool *refused) {
    const unsigned last = reChrRunLast(end);
    unsigned at = ap;
    for (; at < last && dfa[at] == CHR; at += 2, ++s) {
        if (*s == '\0' || static_cast<unsigned char>(*s) != dfa[at + 1]) {
            *refused = true;
            return (at - ap) / 2;
        }
    }
    *refused = false;
    return (at - ap) / 2;
}

inline const char *reDecode(const unsigned char *dfa, unsigned ap, ReItem *it) {
    if (ap >= VEK_RE_DFA_SIZE) {
        *it = ReItem{END, END, 0, 0, nullptr};
        return kReBadDfa;
    }
    unsigned char op = dfa[ap];
    if (op != CLOSURE) {
        unsigned len = itemLength(op);
        if (len == 0 || ap + len > VEK_RE_DFA_SIZE) {
            *it = ReItem{op, op, 0, 0, nullptr};
            return kReBadDfa;
        }
        // Two bytes: CHR or a group item (BOT, EOT, REF).
        unsigned char operand = len == 2 ? dfa[ap + 1] : 0;
        *it = ReItem{op, op, operand, len, op == CCL || op == NCL ? dfa + ap + 1 : nullptr};
        return len == 2 && op != CHR && operand - 1u >= kReMaxGroup ? kReBadDfa : nullptr;
    }
    unsigned char item =
        ap + 1 < VEK_RE_DFA_SIZE ? dfa[ap + 1] : static_cast<unsigned char>(CLOSURE);
    *it = ReItem{op, item, 0, 0, nullptr};
    if (ap + 1 >= VEK_RE_DFA_SIZE)
        return kReBadDfa;
    unsigned len = closureLength(item); // over CHR, ANY, CCL or NCL only
    if (len == 0)
        return kReBadClosure;
    if (ap + len - 1 > VEK_RE_DFA_SIZE)
        return kReBadDfa;
    unsigned char operand = item == CHR ? dfa[ap + 2] : 0;
    *it = ReItem{op, item, operand, len, item == CCL || item == NCL ? dfa + ap + 2 : nullptr};
    return nullptr;
}

#endif // HUSHWARDEN_REGEXP_PROGRAM_H
