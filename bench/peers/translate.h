// Banned-name patterns read into items, and written again in the syntax of
// each engine that an operator could pick instead, with the same meaning.
#ifndef HUSHWARDEN_BENCH_PEERS_TRANSLATE_H
#define HUSHWARDEN_BENCH_PEERS_TRANSLATE_H

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

enum class Dialect { Pcre2, Re2, Hyperscan, Posix, StdRegex };

struct Item {
    enum Kind { Chr, Any, Set, Bol, Eol, Open, Close, Bow, Eow, Ref };
    Kind kind = Chr;
    std::bitset<256> bytes; // Chr, Any, Set: the subject bytes (1..255) it accepts
    bool star = false;      // a closure of this item
    int group = 0;          // Open, Close, Ref
};

struct Parsed {
    std::vector<Item> items;
    bool hasRef = false;
    bool nullable = false; // can match without consuming a byte
    int groups = 0;
};

// Reads a pattern in this engine's syntax; the pattern must compile.
Parsed parse(std::string_view ours);

// The pattern in a peer's syntax, or a refusal: why the peer cannot say it.
struct Translation {
    std::string text;
    std::string refusal;
    bool ok() const { return refusal.empty(); }
};
Translation translate(const Parsed &parsed, Dialect dialect);
Translation translate(std::string_view ours, Dialect dialect);

// What each translation can only approximate, for the notes of the report.
extern const char *const kAsciiWordNote;

} // namespace peers

#endif // HUSHWARDEN_BENCH_PEERS_TRANSLATE_H
