// The byte program that vek_re_comp writes and vek_re_exec runs.
#ifndef HUSHWARDEN_REGEXP_PROGRAM_H
#define HUSHWARDEN_REGEXP_PROGRAM_H

#include <stdint.h>

#include "bounds.h"
#include "regexp.h"

// The opcodes. Every switch over them names each one and has no default, so
// that the build (-Wswitch-enum) points at every place a new one must be taught.
enum ReOp : unsigned char {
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
inline constexpr unsigned kReOpCount = CLOSURE + 1;
constexpr bool reIsOp(unsigned byte) { return byte < kReOpCount; }

// What an item takes from the subject: nothing, one byte (CHR, ANY, CCL, NCL),
// or the text that a group matched (REF).
enum ReTakes : unsigned char { kReTakesNothing, kReTakesByte, kReTakesGroupText };

// The properties of each opcode, the one table every reader of the format
// asks. length: the item's bytes, its operands included (0 for CLOSURE, whose
// length is that of its closed item plus two); closable: it may be the item of
// a closure; zeroWidth: a test of the position that takes no byte (BOL, EOL,
// BOW, EOW); group: its operand is a group number (BOT, EOT, REF).
struct ReOpInfo {
    unsigned char length;
    ReTakes takes;
    bool closable;
    bool zeroWidth;
    bool group;
};
inline constexpr ReOpInfo kReOps[kReOpCount] = {
    /* END */ {1, kReTakesNothing, false, false, false},
    /* CHR */ {2, kReTakesByte, true, false, false},
    /* ANY */ {1, kReTakesByte, true, false, false},
    /* CCL */ {1 + VEK_RE_SET_SIZE, kReTakesByte, true, false, false},
    /* NCL */ {1 + VEK_RE_SET_SIZE, kReTakesByte, true, false, false},
    /* BOL */ {1, kReTakesNothing, false, true, false},
    /* EOL */ {1, kReTakesNothing, false, true, false},
    /* BOT */ {2, kReTakesNothing, false, false, true},
    /* EOT */ {2, kReTakesNothing, false, false, true},
    /* BOW */ {1, kReTakesNothing, false, true, false},
    /* EOW */ {1, kReTakesNothing, false, true, false},
    /* REF */ {2, kReTakesGroupText, false, false, true},
    /* CLOSURE */ {0, kReTakesNothing, false, false, false},
};
static_assert(sizeof kReOps / sizeof kReOps[0] == kReOpCount, "one row per opcode");

// Whether the byte is an opcode whose item takes exactly one subject byte.
constexpr bool reConsumes(unsigned op) { return reIsOp(op) && kReOps[op].takes == kReTakesByte; }
// Whether the byte is an opcode that a closure may hold.
constexpr bool reClosable(unsigned op) { return reIsOp(op) && kReOps[op].closable; }
// Whether the byte is an opcode whose operand is a group number.
constexpr bool reGroupItem(unsigned op) { return reIsOp(op) && kReOps[op].group; }
// Bytes of a CHR item: a literal run of n CHR items is n times this long.
inline constexpr unsigned kReChrLength = kReOps[CHR].length;

// The limits of the format, each defined once.
//
// The longest sound name that a cue can carry ()name, at most 31 bytes: the
// scanner's cue text and the automaton's subject bound are this).
inline constexpr unsigned kReCueLength = RE_CUE_LENGTH;
static_assert(RE_NAME_LENGTH + 1 == RE_CUE_LENGTH && RE_CUE_SIZE == RE_CUE_LENGTH + 1,
              "a cue text is the ')' and a name; its buffer adds the NUL");
static_assert(RE_SET_NONE < 0 && RE_SET_UNDECIDED < 0 && RE_SET_NONE != RE_SET_UNDECIDED,
              "the sentinels are no list index and differ");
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
constexpr unsigned definedLength(unsigned op) { return reIsOp(op) ? kReOps[op].length : 0; }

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
        l.closure[op] = static_cast<unsigned char>(reClosable(op) ? 1 + definedLength(op) + 1 : 0);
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
    switch (static_cast<ReOp>(item[0])) {
    case CHR: return c == item[1];
    case CCL: return setHas(item + 1, c);
    case NCL: return !setHas(item + 1, c);
    case ANY:
    case END:
    case BOL:
    case EOL:
    case BOT:
    case EOT:
    case BOW:
    case EOW:
    case REF:
    case CLOSURE: break;
    }
    return true; // ANY
}

// One item of a program as the one decoder reads it: what stands at an offset,
// a closure taken whole (CLOSURE, its closed item, the END behind it).
struct ReItem {
    ReOp op;                  // the byte at the offset: CLOSURE for a closure
    ReOp item;                // the item that runs: op, or a closure's closed item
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
    case ANY:
    case END:
    case BOL:
    case EOL:
    case BOT:
    case EOT:
    case BOW:
    case EOW:
    case REF:
    case CLOSURE: break;
    }
    return true; // ANY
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
    switch (static_cast<ReOp>(op)) {
    case BOL: return atStart;
    case EOL: return atEnd;
    case BOW: return (atStart || !wordBefore) && wordAt;
    case EOW: return !atStart && wordBefore && !wordAt;
    case END:
    case CHR:
    case ANY:
    case CCL:
    case NCL:
    case BOT:
    case EOT:
    case REF:
    case CLOSURE: break;
    }
    return true;
}

// The table's zero-width opcodes are exactly those whose test can fail.
constexpr bool reHoldsAlways(unsigned char op) {
    for (unsigned context = 0; context < 16; ++context)
        if (!reHolds(op, context & 1, context & 2, context & 4, context & 8))
            return false;
    return true;
}
constexpr bool zeroWidthAgrees() {
    for (unsigned op = 0; op < kReOpCount; ++op)
        if (kReOps[op].zeroWidth == reHoldsAlways(static_cast<unsigned char>(op)))
            return false;
    return true;
}
static_assert(zeroWidthAgrees(), "reHolds tests exactly the zero-width opcodes");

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
    ReOp op = static_cast<ReOp>(dfa[ap]);
    unsigned at = op == CLOSURE ? ap + 1 : ap; // where the item that runs starts
    ReOp item = static_cast<ReOp>(dfa[at]);
    it->op = op;
    it->item = item;
    it->length = op == CLOSURE ? closureLength(item) : itemLength(item);
    it->operand = item == CHR || reGroupItem(item) ? dfa[at + 1] : 0;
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
        at += kReChrLength;
    return (at - ap) / kReChrLength;
}
inline unsigned char reChrByte(const unsigned char *dfa, unsigned ap, unsigned k) {
    return dfa[ap + kReChrLength * k + 1];
}
// The CHR items in a row from ap, each of them starting before end and lying
// wholly within the program, that take the subject's bytes from s on (no
// item takes the NUL): how many. *refused tells whether a CHR of that row
// comes next and does not take its byte.
inline unsigned reChrTake(const unsigned char *dfa, unsigned ap, unsigned end, const char *s,
                          bool *refused) {
    const unsigned last = reChrRunLast(end);
    unsigned at = ap;
    for (; at < last && dfa[at] == CHR; at += kReChrLength, ++s) {
        if (*s == '\0' || static_cast<unsigned char>(*s) != dfa[at + 1]) {
            *refused = true;
            return (at - ap) / kReChrLength;
        }
    }
    *refused = false;
    return (at - ap) / kReChrLength;
}

inline const char *reDecode(const unsigned char *dfa, unsigned ap, ReItem *it) {
    if (ap >= VEK_RE_DFA_SIZE) {
        *it = ReItem{END, END, 0, 0, nullptr};
        return kReBadDfa;
    }
    ReOp op = static_cast<ReOp>(dfa[ap]);
    if (op != CLOSURE) {
        unsigned len = itemLength(op);
        if (len == 0 || ap + len > VEK_RE_DFA_SIZE) {
            *it = ReItem{op, op, 0, 0, nullptr};
            return kReBadDfa;
        }
        const bool group = reGroupItem(op);
        unsigned char operand = op == CHR || group ? dfa[ap + 1] : 0;
        *it = ReItem{op, op, operand, len, op == CCL || op == NCL ? dfa + ap + 1 : nullptr};
        return group && operand - 1u >= kReMaxGroup ? kReBadDfa : nullptr;
    }
    ReOp item = ap + 1 < VEK_RE_DFA_SIZE ? static_cast<ReOp>(dfa[ap + 1]) : CLOSURE;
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
