/*
 * Reads a pattern in this engine's syntax into a flat list of items, then writes that list out
 * again in the syntax of one peer. parse scans once from left to right and turns classes, escapes
 * and dots into sets of accepted bytes, so that translate need not know the source syntax.
 * translate appends one fragment per item, leaving byte sets to byteSet, and gives up at the first
 * item the peer cannot express, returning a refusal and no text. Nothing is kept between calls
 * beyond constant strings.
 */
#include "peers/translate.h"

#include <cctype>
#include <cstdio>

namespace peers {

const char *const kAsciiWordNote =
    "Word boundaries: this engine takes a byte of 0x80 or above as a word character when its "
    "low seven bits are one; RE2, Hyperscan, POSIX and std::regex read such bytes as non-word, "
    "so their translations agree on ASCII cues only (every cue here is ASCII). PCRE2's "
    "translation is exact.";

namespace {

// The default word set: digits, letters and '_', on a byte's low seven bits.
bool isWordLow7(int b) {
    // Dropping the high bit makes 0xC1 count as 'A' (0x41) and 0xDF as '_' (0x5F).
    int c = b & 0x7F;
    return std::isalnum(c) != 0 || c == '_';
}

// Spreads each 7-bit member over two bytes: 'a' sets 0x61 and 0xE1, or clears just those two when
// negated. Byte 0 stays out even of a negated class, because it ends the subject.
std::bitset<256> fromLow7(const std::bitset<128> &members, bool negate) {
    std::bitset<256> out;
    for (int b = 1; b < 256; ++b)
        out[b] = members[b & 0x7F] != negate;
    return out;
}

std::string hexByte(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", b);
    return text;
}

bool isAsciiAlnum(int b) { return b < 128 && std::isalnum(b) != 0; }

std::string literal(int b, Dialect d) {
    // POSIX has no hex escapes, so the raw byte is written, with a backslash before the listed
    // specials only. '<' must stay bare, since "\<" is the word start that translate writes.
    if (d == Dialect::Posix) {
        static const std::string special = ".[]()*+?{}|^$\\";
        std::string out;
        if (special.find(static_cast<char>(b)) != std::string::npos)
            out += '\\';
        out += static_cast<char>(b);
        return out;
    }
    // The other dialects get hex for anything but ASCII letters and digits, so no table of their
    // metacharacters is needed: '.' becomes \x2e.
    if (isAsciiAlnum(b))
        return std::string(1, static_cast<char>(b));
    return hexByte(b);
}

// Runs of consecutive accepted bytes, [first, last], none crossing a byte in `breaks`.
std::vector<std::pair<int, int>> runs(const std::bitset<256> &bytes, const std::bitset<256> &breaks,
                                      bool splitAtHighBit) {
    std::vector<std::pair<int, int>> out;
    for (int b = 1; b < 256; ++b) {
        if (!bytes[b] || breaks[b])
            continue;
        // A skipped byte ends a run by itself, as the last run then no longer ends at b - 1. The
        // split at 0x80 keeps a range from joining ASCII to high bytes, whose order flips where
        // char is signed: 0x7e to 0x81 gives [7e, 7f] and [80, 81].
        bool extend = !out.empty() && out.back().second == b - 1 && !(splitAtHighBit && b == 0x80);
        if (extend)
            out.back().second = b;
        else
            out.push_back({b, b});
    }
    return out;
}

std::string bracketHex(const std::bitset<256> &bytes, bool splitAtHighBit) {
    std::string out = "[";
    // A dash is written for three bytes or more: a, b, c give [\x61-\x63], while a, b give
    // [\x61\x62].
    for (auto [lo, hi] : runs(bytes, {}, splitAtHighBit)) {
        out += hexByte(lo);
        if (hi > lo)
            out.append(hi > lo + 1 ? "-" : "").append(hexByte(hi));
    }
    return out + "]";
}

// A POSIX bracket expression: no escapes, so ']' first, '-' last, '^' never first,
// '[' only where no '.', '=' or ':' can follow it.
std::string bracketPosix(const std::bitset<256> &bytes) {
    std::bitset<256> specials;
    for (char c : std::string("]-^["))
        specials[static_cast<unsigned char>(c)] = true;
    std::string inner;
    // The four specials break the runs and are placed by hand below, so none can be an end of a
    // range or hide inside one.
    for (auto [lo, hi] : runs(bytes, specials, false)) {
        if (hi - lo >= 2) {
            inner += static_cast<char>(lo);
            inner += '-';
            inner += static_cast<char>(hi);
        } else {
            for (int b = lo; b <= hi; ++b)
                inner += static_cast<char>(b);
        }
    }
    bool close = bytes[']'], dash = bytes['-'], caret = bytes['^'], open = bytes['['];
    std::string out = "[";
    if (close)
        out += ']';
    // byteSet sends sets of two bytes or more here, so if '^' has neither ']' nor a run before it,
    // '-' or '[' must be present to lead. {'^', '-'} gives [-^] and {'^', '['} gives [[^].
    if (caret && !close && inner.empty()) {
        // '^' would come first: lead with '-' or '[' instead.
        out += dash ? '-' : '[';
        (dash ? dash : open) = false;
    }
    out += inner;
    if (caret)
        out += '^';
    if (open)
        out += '[';
    if (dash)
        out += '-';
    return out + "]";
}

// An empty set becomes an expression that can never match where the dialect has one, and is
// refused elsewhere. A single byte needs no brackets.
Translation byteSet(const std::bitset<256> &bytes, Dialect d) {
    std::size_t n = bytes.count();
    if (n == 0) {
        if (d == Dialect::Pcre2)
            return {"(?!)", ""};
        if (d == Dialect::StdRegex)
            return {"[^\\s\\S]", ""};
        return {"", "an empty class"};
    }
    if (n == 1)
        for (int b = 1; b < 256; ++b)
            if (bytes[b])
                return {literal(b, d), ""};
    if (d == Dialect::Posix)
        return {bracketPosix(bytes), ""};
    return {bracketHex(bytes, d == Dialect::StdRegex), ""};
}

std::bitset<256> wordBytes() {
    std::bitset<256> w;
    for (int b = 1; b < 256; ++b)
        w[b] = isWordLow7(b);
    return w;
}

// True when every ASCII byte the item accepts is a word character, so that a
// boundary next to it is the ASCII \b.
bool asciiWordItem(const std::vector<Item> &items, std::size_t i) {
    if (i >= items.size())
        return false;
    const Item &it = items[i];
    // A starred item may match nothing, so it proves nothing about the byte beside the boundary.
    if (it.star || (it.kind != Item::Chr && it.kind != Item::Set))
        return false;
    bool any = false;
    // High bytes are passed over, as the cues are ASCII, but at least one ASCII byte must be
    // accepted: [a-z] qualifies, [a-] does not.
    for (int b = 1; b < 128; ++b) {
        if (!it.bytes[b])
            continue;
        if (!isWordLow7(b))
            return false;
        any = true;
    }
    return any;
}

} // namespace

Parsed parse(std::string_view p) {
    Parsed out;
    // The numbers of the groups still open, innermost last, so that a ')' takes the number of its
    // own '('.
    std::vector<int> open;
    int tagc = 1;
    bool prevIsClosure = false;
    auto push = [&](Item it) {
        out.items.push_back(it);
        prevIsClosure = false;
    };
    // Reads 0 past the end, which lets the lookaheads below go without length checks and ends the
    // scan of a class.
    auto at = [&](std::size_t i) -> unsigned char { return i < p.size() ? p[i] : 0; };
    for (std::size_t i = 0; i < p.size(); ++i) {
        unsigned char c = p[i];
        Item it;
        if (c == '.') {
            it.kind = Item::Any;
            for (int b = 1; b < 256; ++b)
                it.bytes[b] = true;
            push(it);
        } else if (c == '^' && i == 0) {
            it.kind = Item::Bol;
            push(it);
        } else if (c == '$' && i + 1 == p.size()) {
            it.kind = Item::Eol;
            push(it);
        } else if (c == '[') {
            std::bitset<128> members;
            bool negate = at(i + 1) == '^';
            i += negate ? 2 : 1;
            // A '-' at the start is a plain member, and so is a ']' at the start or right after
            // that '-': "[]a]" holds ']' and 'a'.
            if (at(i) == '-')
                members['-'] = true, ++i;
            if (at(i) == ']')
                members[']'] = true, ++i;
            while (at(i) != 0 && at(i) != ']') {
                if (at(i) == '-' && at(i + 1) != 0 && at(i + 1) != ']') {
                    // The lower end was already added as a plain member or as the end of the
                    // previous range, so the range starts one above it: for "a-c" this adds 'b'
                    // and 'c'. A reversed range adds nothing.
                    int c1 = static_cast<signed char>(p[i - 1]) + 1;
                    int c2 = static_cast<signed char>(p[i + 1]);
                    for (int v = c1; v <= c2; ++v)
                        members[v & 0x7F] = true;
                    i += 2;
                } else {
                    members[at(i) & 0x7F] = true;
                    ++i;
                }
            }
            it.kind = Item::Set;
            it.bytes = fromLow7(members, negate);
            push(it);
        } else if (c == '*' || c == '+') {
            // A closure right after a closure changes nothing, so "a**" reads as "a*".
            if (prevIsClosure)
                continue;
            // "a+" becomes two items, 'a' and a starred 'a'; the star below falls on the copy.
            if (c == '+')
                out.items.push_back(out.items.back());
            out.items.back().star = true;
            prevIsClosure = true;
        } else if (c == '(') {
            it.kind = Item::Open;
            it.group = tagc++;
            open.push_back(it.group);
            push(it);
        } else if (c == ')') {
            it.kind = Item::Close;
            it.group = open.back();
            open.pop_back();
            push(it);
        } else if (c == '\\') {
            // A backslash at the end of the pattern stands for itself.
            unsigned char e = at(i + 1);
            if (e == 0) {
                it.bytes['\\'] = true;
            } else {
                ++i;
                // One digit only: "\10" is a reference to group 1 followed by the character '0'.
                if (e >= '1' && e <= '9') {
                    it.kind = Item::Ref;
                    it.group = e - '0';
                    out.hasRef = true;
                } else if (e == '<') {
                    it.kind = Item::Bow;
                } else if (e == '>') {
                    it.kind = Item::Eow;
                } else {
                    it.bytes[e] = true;
                }
            }
            push(it);
        } else {
            it.bytes[c] = true;
            push(it);
        }
    }
    out.groups = tagc - 1;
    // References are not counted, since their group may have matched the empty text: "(a*)\1" is
    // nullable.
    int minLength = 0;
    for (const Item &it : out.items)
        if (!it.star && (it.kind == Item::Chr || it.kind == Item::Any || it.kind == Item::Set))
            ++minLength;
    out.nullable = minLength == 0;
    return out;
}

Translation translate(const Parsed &parsed, Dialect d) {
    const bool backrefs = d == Dialect::Pcre2 || d == Dialect::Posix || d == Dialect::StdRegex;
    const auto &items = parsed.items;
    Translation out;
    bool anchored = !items.empty() && items.front().kind == Item::Bol;
    // The lookahead demands one more byte at the start of the match, so "a*" becomes "(?!\z)a*"
    // for PCRE2.
    if (parsed.nullable && !anchored) {
        // No attempt is made at the end of the cue: say so where the peer can.
        if (d == Dialect::Pcre2)
            out.text = "(?!\\z)";
        else if (d == Dialect::StdRegex)
            out.text = "(?=[\\s\\S])";
        else
            return {"", "the pattern can match the empty text at the end of the cue, where this "
                        "engine makes no attempt; the peer has no lookahead to say so"};
    }
    static const std::string pcreWord = bracketHex(wordBytes(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        switch (it.kind) {
        case Item::Chr:
        case Item::Set: {
            Translation t = byteSet(it.bytes, d);
            if (!t.ok())
                return t;
            out.text += t.text;
            break;
        }
        // In std::regex '.' does not match line ends, so the class of everything is spelled out.
        case Item::Any: out.text += d == Dialect::StdRegex ? "[\\s\\S]" : "."; break;
        case Item::Bol:
            out.text += d == Dialect::Posix || d == Dialect::StdRegex ? "^" : "\\A";
            break;
        case Item::Eol:
            out.text +=
                d == Dialect::Pcre2 || d == Dialect::Re2 || d == Dialect::Hyperscan ? "\\z" : "$";
            break;
        case Item::Open:
            // Back references are refused for these two, so their groups need no numbers.
            out.text += d == Dialect::Re2 || d == Dialect::Hyperscan ? "(?:" : "(";
            break;
        case Item::Close: out.text += ")"; break;
        case Item::Ref: {
            if (!backrefs)
                return {"", "back references"};
            // The braces or the group keep a digit that follows the reference from being read as
            // part of its number.
            const char *head = d == Dialect::Pcre2   ? "(?:\\g{"
                               : d == Dialect::Posix ? "\\"
                                                     : "(?:\\";
            const char *tail = d == Dialect::Pcre2 ? "})" : d == Dialect::Posix ? "" : ")";
            out.text.append(head).append(std::to_string(it.group)).append(tail);
            break;
        }
        case Item::Bow:
        case Item::Eow: {
            bool start = it.kind == Item::Bow;
            // PCRE2 looks at both sides of the boundary with the full word set, high bytes
            // included.
            if (d == Dialect::Pcre2) {
                out.text.append(start ? "(?<!" : "(?<=").append(pcreWord);
                out.text.append(start ? ")(?=" : ")(?!").append(pcreWord).append(")");
            } else if (d == Dialect::Posix) {
                out.text += start ? "\\<" : "\\>";
            } else if (d == Dialect::StdRegex) {
                // \b alone does not tell a start from an end; the lookahead settles which side the
                // word is on.
                out.text += start ? "\\b(?=[0-9A-Za-z_])" : "\\b(?![0-9A-Za-z_])";
            } else {
                // With no lookaround, the neighbouring item must show which side the word is on:
                // "\<fart" becomes "\bfart".
                bool next =
                    start ? asciiWordItem(items, i + 1) : i > 0 && asciiWordItem(items, i - 1);
                if (!next)
                    return {"", "a word boundary that is not next to a word character (no "
                                "lookaround to say it)"};
                out.text += "\\b";
            }
            break;
        }
        }
        if (it.star)
            out.text += "*";
    }
    return out;
}

Translation translate(std::string_view ours, Dialect d) { return translate(parse(ours), d); }

} // namespace peers
