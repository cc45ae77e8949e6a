// Builders for pattern programs, written from the program format alone.
#ifndef HUSHWARDEN_TESTS_REGEXP_RE_SUPPORT_H
#define HUSHWARDEN_TESTS_REGEXP_RE_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "regexp/regexp.h"

namespace retest {

using Prog = std::vector<unsigned char>;

// The 16-byte set of the given members: bit (c & 7) of byte ((c & 0x78) >> 3).
inline Prog bits(std::string_view members) {
    Prog set(16, 0);
    for (unsigned char c : members)
        set[(c & 0x78) >> 3] = static_cast<unsigned char>(set[(c & 0x78) >> 3] | (1u << (c & 7)));
    return set;
}
inline Prog chr(unsigned char c) { return {1, c}; }
inline Prog any() { return {2}; }
inline Prog ccl(std::string_view members) {
    Prog p{3};
    Prog s = bits(members);
    p.insert(p.end(), s.begin(), s.end());
    return p;
}
inline Prog ncl(std::string_view members) {
    Prog p = ccl(members);
    p[0] = 4;
    return p;
}
inline Prog bol() { return {5}; }
inline Prog eol() { return {6}; }
inline Prog bot(unsigned char n) { return {7, n}; }
inline Prog eot(unsigned char n) { return {8, n}; }
inline Prog bow() { return {9}; }
inline Prog eow() { return {10}; }
inline Prog ref(unsigned char n) { return {11, n}; }
inline Prog star(const Prog &item) {
    Prog p(item.size() + 2);
    p.front() = 12;
    std::copy(item.begin(), item.end(), p.begin() + 1);
    p.back() = 0;
    return p;
}
// Items in order, then END.
inline Prog prog(std::initializer_list<Prog> items) {
    Prog p;
    for (const auto &i : items)
        p.insert(p.end(), i.begin(), i.end());
    p.push_back(0);
    return p;
}

// Escaped bytes for readable failure output.
inline std::string show(std::string_view s) {
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// A record holding a hand-made program (the rest of dfa zero), default word set.
inline RegExpDfa handMade(const Prog &p) {
    RegExpDfa r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.dfa, p.data(), p.size() < sizeof r.dfa ? p.size() : sizeof r.dfa);
    static const unsigned char def[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x03,
                                          0xFE, 0xFF, 0xFF, 0x87, 0xFE, 0xFF, 0xFF, 0x07};
    std::memcpy(r.chrtyp, def, 16);
    return r;
}

} // namespace retest

#endif // HUSHWARDEN_TESTS_REGEXP_RE_SUPPORT_H
