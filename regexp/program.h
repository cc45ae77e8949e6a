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

// The default word set: digits, capitals, '_' and small letters.
constexpr unsigned char deftab[VEK_RE_SET_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x03,
                                                   0xFE, 0xFF, 0xFF, 0x87, 0xFE, 0xFF, 0xFF, 0x07};

// Texts that vek_re_exec stores in the record's error field: a program item it
// cannot run (reached on some path), a closure over an item that cannot be
// closed, and a program with back references that used up its step budget.
inline constexpr char kReBadDfa[] = "vek_re_exec: bad dfa.";
inline constexpr char kReBadClosure[] = "closure: bad dfa.";
inline constexpr char kReBudgetExceeded[] = "vek_re_exec: match budget exceeded";

#endif // HUSHWARDEN_REGEXP_PROGRAM_H
