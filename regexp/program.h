// The byte program that vek_re_comp writes and vek_re_exec runs.
#ifndef HUSHWARDEN_REGEXP_PROGRAM_H
#define HUSHWARDEN_REGEXP_PROGRAM_H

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

// Character c is bit (c & 7) of set byte ((c & 0x78) >> 3); only its low seven bits count.
inline bool setHas(const unsigned char *set, unsigned char c) {
    return (set[(c & 0x78) >> 3] & (1u << (c & 7))) != 0;
}
inline void setAdd(unsigned char *set, unsigned char c) {
    set[(c & 0x78) >> 3] = static_cast<unsigned char>(set[(c & 0x78) >> 3] | (1u << (c & 7)));
}

// Bytes of an item that starts with op, its operands included. A closure's
// length depends on its closed item (closureLength); 0 for a byte that is no opcode.
constexpr unsigned itemLength(unsigned char op) {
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

// Bytes of a whole closure over an item that starts with op (CLOSURE, item, END);
// 0 when op is not an item that a closure may hold.
constexpr unsigned closureLength(unsigned char op) {
    switch (op) {
    case CHR:
    case ANY:
    case CCL:
    case NCL: return 1 + itemLength(op) + 1;
    default: return 0;
    }
}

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
    const unsigned char *set; // CCL, NCL (closed or not): the bitmap; else null
    unsigned length;          // bytes to the next item, a closure's END included
};

// Decodes the item at ap of a VEK_RE_DFA_SIZE-byte program into *it. Returns
// null when it can run, else the damage text that the matcher stores: no
// opcode, a group of 0 or beyond 9, an operand past the program's last byte
// (kReBadDfa), a closure over anything but CHR/ANY/CCL/NCL (kReBadClosure). A
// closure's END is stepped over, never read, so it may lie at dfa[1024]. Reads
// nothing outside dfa[0..VEK_RE_DFA_SIZE-1]; END decodes with length 1.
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

inline const char *reDecode(const unsigned char *dfa, unsigned ap, ReItem *it) {
    *it = ReItem{END, END, 0, nullptr, 0};
    if (ap >= VEK_RE_DFA_SIZE)
        return kReBadDfa;
    unsigned char op = dfa[ap];
    it->op = it->item = op;
    unsigned at = ap; // where the item that runs starts
    if (op == CLOSURE) {
        if (ap + 1 >= VEK_RE_DFA_SIZE)
            return kReBadDfa;
        it->item = dfa[ap + 1];
        unsigned len = closureLength(it->item);
        if (len == 0)
            return kReBadClosure;
        if (ap + len - 1 > VEK_RE_DFA_SIZE)
            return kReBadDfa;
        it->length = len;
        at = ap + 1;
    } else {
        unsigned len = itemLength(op);
        if (len == 0 || ap + len > VEK_RE_DFA_SIZE)
            return kReBadDfa;
        it->length = len;
    }
    switch (it->item) {
    case CHR: it->operand = dfa[at + 1]; break;
    case CCL:
    case NCL: it->set = dfa + at + 1; break;
    case BOT:
    case EOT:
    case REF:
        it->operand = dfa[at + 1];
        if (it->operand == 0 || it->operand >= VEK_RE_NGROUPS)
            return kReBadDfa;
        break;
    default: break;
    }
    return nullptr;
}

#endif // HUSHWARDEN_REGEXP_PROGRAM_H
