// The habits of other pattern dialects, each a row of habit, meaning here and
// advice; every "write instead" is compiled before it is shown.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "regexp/regexp.h"
#include "tools/re_checks.h"

namespace hwre {
namespace {

// ---- Habits of other pattern dialects ----

// An escape of other dialects: with a fragment, what to write is that
// pattern piece (compiled in its line before it is shown) and a note; without
// one, the words of what to do.
struct Escape {
    char letter;          // as lower-cased
    // Lower-casing erases the difference between \d and \D, so the pair of letter and this flag,
    // read from the written line, is the key of a row.
    bool upper;           // as written
    const char *means;    // in other dialects
    const char *fragment; // the pattern piece that replaces it; or null
    const char *instead;  // with a fragment, a note after it; else what to do
};

// The first row that agrees in letter and case wins. A letter without a row, such as \g, still
// gets advice: escapeHabit tells the user to write the letter alone.
const Escape kEscapes[] = {
    {'d', false, "a digit", "[0-9]", ""},
    {'d', true, "a non-digit", "[^0-9]", ""},
    {'w', false, "a word character", "[a-z0-9_]", ""},
    {'w', true, "a non-word character", "[^a-z0-9_]", ""},
    {'s', false, "a blank", nullptr, "nothing: a space ends a sound name, so no cue holds one"},
    {'s', true, "a non-blank", ".", ", since no cue holds a blank"},
    {'b', false, "the edge of a word", nullptr, "\\< for a word's start and \\> for its end"},
    {'b', true, "no edge of a word", nullptr, "nothing"},
    {'a', true, "the start of the text", "^\\)", " (every cue starts with ')')"},
    {'z', false, "the end of the text", "$", ""},
    {'z', true, "the end of the text", "$", ""},
    {'n', false, "a line feed", nullptr, "nothing: no chat line holds one"},
    {'t', false, "a tab", nullptr, "the tab byte itself"},
};

// The advice here is only words: posixHabit puts it in the fallback and offers no line to compile,
// so a remark in brackets can follow the set.
struct Posix {
    const char *name;
    const char *instead;
};
// Names are compared whole. One that has no row, such as "punct", gets the general advice to write
// the set itself.
const Posix kPosix[] = {
    {"alpha", "[a-z]"},
    {"lower", "[a-z]"},
    {"upper", "[a-z] (cues are lower-cased)"},
    {"digit", "[0-9]"},
    {"alnum", "[a-z0-9]"},
    {"xdigit", "[0-9a-f]"},
    {"word", "[a-z0-9_]"},
    {"space", "nothing: a space ends a sound name"},
    {"blank", "nothing: a space ends a sound name"},
};

// ---- Advice, compiled before it is shown ----

// What a habit means here and what to write instead: whole lines, each
// compiled and walked over the cues before it is shown, or a fallback.
struct Advice {
    std::string said;               // the habit and its meaning here
    std::vector<std::string> lines; // the patterns to write instead, whole
    // The readers fill this only from text that allPlain accepts, where the pattern's own bytes
    // can serve as a cue.
    std::vector<std::string> meant; // cues the habit meant to ban, each banned by a line
    std::string shown;              // how lines are shown; "" for the lines themselves
    // When this is empty too, render shows the habit's words alone.
    std::string fallback;           // said when the lines do not hold
};

// It holds references only, so whatever it is built from must outlive it. Both strings must have
// the same byte offsets, because a position taken from t is used to index written.
struct Reading {
    const std::string &written;
    const std::string &t; // lowered
    const std::vector<PatternToken> &tokens;
    const hwtools::CueShape &shape;
};

// Advice holds when each line compiles, no line is known to match nothing, and every meant cue is
// matched by at least one line. Only a definite No rejects a line; any other answer lets it
// through.
bool linesHold(const Advice &a, const hwtools::CueShape &shape) {
    std::vector<RegExpDfa> programs(a.lines.size());
    for (std::size_t k = 0; k < a.lines.size(); ++k)
        if (vek_re_comp(&programs[k], a.lines[k].c_str()) != 0 ||
            hwtools::matchesSomeCue(shape, programs[k]).answer == hwtools::Answer::No)
            return false;
    // The cues are tried against the lines together, not one to one: for 'ab?c' the cue ')ac'
    // needs only one of the two suggested patterns to match.
    for (const std::string &cue : a.meant) {
        bool banned = false;
        for (RegExpDfa &p : programs) {
            RegExpMatches m{};
            banned = banned || vek_re_exec(&p, cue.c_str(), &m) != 0;
        }
        if (!banned)
            return false;
    }
    // With no lines the first loop has nothing to reject, so the empty list is turned down here.
    return !a.lines.empty();
}

// Picks the strongest text it can back: the suggested lines if they hold, otherwise the fallback,
// otherwise the bare statement. The readers can therefore propose a rewrite without checking it
// themselves.
std::string render(const Advice &a, const hwtools::CueShape &shape) {
    if (a.lines.empty() || !linesHold(a, shape))
        return a.fallback.empty() ? a.said : a.said + ": " + a.fallback;
    // The wording in shown replaces the printed lines, but only after those lines have passed the
    // same check.
    if (!a.shown.empty())
        return a.said + ": write " + a.shown;
    std::string out;
    for (const std::string &l : a.lines)
        out += (out.empty() ? "" : " and ") + inQuotes(l);
    return a.said + ": write " + out;
}

// Swaps exactly the token's bytes and leaves the rest of the line alone: in 'a\d+' the token at 1
// with size 2 gives 'a[0-9]+'. An empty replacement deletes the token.
std::string replaced(const std::string &t, const PatternToken &k, const std::string &with) {
    return t.substr(0, k.at) + with + t.substr(k.at + k.size);
}

// True when no byte has a special meaning in a pattern, so the text can also stand as a sample of
// what it matches. Empty text passes as well.
bool allPlain(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '-';
    });
}

// ---- The habits: one reader each ----

// \Q...\E: the quoted text with each special byte escaped, one remark.
std::optional<Advice> quoteHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    // The search runs on the lowered line, hence the small 'e'. Without an end mark the quoted
    // text runs to the end of the line.
    std::size_t end = r.t.find("\\e", k.at + 2);
    std::string inside =
        r.t.substr(k.at + 2, end == std::string::npos ? std::string::npos : end - k.at - 2);
    // For 'a\q1.2\eb' the quoted part is '1.2', and the line becomes 'a1\.2b': the text before,
    // the escaped text, then what follows the end mark.
    std::string line = r.t.substr(0, k.at);
    for (char ch : inside) {
        // The quoted text was meant literally, so each byte that a pattern would read as special
        // needs its own backslash.
        if (std::strchr("\\.[]()*+^$", ch) != nullptr)
            line += '\\';
        line += ch;
    }
    if (end != std::string::npos)
        line += r.t.substr(end + 2);
    Advice a;
    a.said = "'\\Q' and '\\E' are the plain letters 'q' and 'e' here, not a quoted text";
    a.lines = {line};
    a.fallback = "write the text without them, with a backslash before each special byte";
    return a;
}

// \xHH: the byte itself, lower-cased as the line is.
std::optional<Advice> hexHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    std::string hex = r.t.substr(k.at + 2, 2);
    // The caller has already checked that two hex digits follow, so the conversion has a value to
    // read.
    auto byte = static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
    // The pattern is compiled from the lowered line, so the byte must be lowered too: \x41 is 'A'
    // and becomes 'a'.
    std::string lowered(1, byte);
    makeLowerCase(lowered.data());
    Advice a;
    a.said =
        "'\\x" + hex + "' is the plain letter 'x' and '" + hex + "' here, not the byte 0x" + hex;
    // The escape token covers only the backslash and the 'x'. This wider one takes in both digits,
    // so that replaced removes all four bytes.
    PatternToken whole{k.kind, k.at, 4, false};
    // A special byte such as '.' (\x2e) would change the meaning if put in bare, and an
    // unprintable one cannot be shown. Both leave lines empty, so the fallback is said.
    if (std::isprint(static_cast<unsigned char>(byte)) != 0 &&
        std::strchr("\\.[]()*+^$", byte) == nullptr) {
        a.lines = {replaced(r.t, whole, lowered)};
        a.shown = inQuotes(lowered) + (lowered[0] != byte ? " (the line is lower-cased)" : "");
    }
    a.fallback = "write the byte itself";
    return a;
}

// The specific forms come first (quoted text, hex byte), then the table, and last the general
// remark for a letter or 0 that has no row.
std::optional<Advice> escapeHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    // The next byte exists: readPatternTokens makes no token of a backslash that ends the line.
    char d = r.t[k.at + 1];
    // Other escapes, such as '\.', '\<' or '\1', draw no remark.
    if (!((d >= 'a' && d <= 'z') || d == '0'))
        return std::nullopt;
    char w = r.written[k.at + 1];
    if (d == 'q')
        return quoteHabit(r, i);
    if (d == 'e' && r.t.rfind("\\q", k.at) != std::string::npos)
        return std::nullopt; // said with its \Q
    // Both digits must be there. Something like '\x4' or '\xg1' drops through to the general
    // remark about a plain letter.
    if (d == 'x' && k.at + 3 < r.t.size() &&
        std::isxdigit(static_cast<unsigned char>(r.t[k.at + 2])) &&
        std::isxdigit(static_cast<unsigned char>(r.t[k.at + 3])))
        return hexHabit(r, i);
    // The two lines differ only where a capital was lowered, so a difference at this byte means
    // the letter was written as a capital.
    bool upper = w != d;
    Advice a;
    a.said = inQuotes(std::string("\\") + w) + " is the plain " +
             (d >= '0' && d <= '9' ? "digit " : "letter ") + inQuotes(std::string(1, d)) + " here";
    if (upper)
        a.said += " (the line is lower-cased)";
    for (const Escape &e : kEscapes)
        if (e.letter == d && e.upper == upper) {
            a.said += std::string(", not ") + e.means;
            if (e.fragment == nullptr) {
                a.fallback = std::string("write ") + e.instead;
                return a;
            }
            // Every cue starts with ')': before a written one, ^ alone anchors there.
            bool paren = d == 'a' && r.t.compare(k.at + 2, 2, "\\)") == 0;
            // For '\A\)ab' the result is '^\)ab'; using the full fragment there would ask for two
            // parentheses, '^\)\)ab'.
            a.lines = {replaced(r.t, k, paren ? "^" : e.fragment)};
            const std::string piece = paren ? "^" : e.fragment;
            // A piece of one byte is quoted so that it stands out in the sentence. The note on the
            // added ')' is dropped when none was added.
            a.shown = (piece.size() == 1 ? inQuotes(piece) : piece) + (paren ? "" : e.instead);
            a.fallback = "leave it out, or rewrite the pattern without it";
            return a;
        }
    a.said += " (a backslash before a letter, or before 0, stands for that character)";
    // Dropping the backslash keeps what the pattern matches, because the escaped letter already
    // stands for itself here.
    a.lines = {replaced(r.t, k, std::string(1, d))};
    a.shown = inQuotes(std::string(1, d)) + " alone";
    a.fallback = "write " + inQuotes(std::string(1, d)) + " alone";
    return a;
}

std::optional<Advice> posixHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    // For '[[:alpha:]]', 11 bytes long, this takes 8 bytes, '[:alpha:', and the name below drops
    // the leading '[:' and the last ':' to leave 'alpha'. bracketToken guarantees a body of at
    // least 3 bytes, so the subtraction cannot wrap.
    std::string body = r.t.substr(k.at + 1, k.size - 3); // between '[' and the last "]]"
    std::string name = body.substr(2, body.size() - 3);
    std::string instead = "the set itself, such as [a-z]";
    for (const Posix &p : kPosix)
        if (name == p.name)
            instead = p.instead;
    Advice a;
    a.said = inQuotes(r.t.substr(k.at, k.size)) + " is the class of the bytes " + inQuotes(body) +
             " followed by a plain ']', not a named class";
    a.fallback = "write " + instead;
    return a;
}

// Looks at the first backslash in the class and speaks only when a letter follows it, as in
// '[\d]'. The advice is part of the statement itself, so neither lines nor a fallback is set.
std::optional<Advice> classHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    std::string body = r.t.substr(k.at + 1, k.size - 2);
    std::size_t slash = body.find('\\');
    if (slash == std::string::npos || slash + 1 >= body.size() ||
        std::isalpha(static_cast<unsigned char>(body[slash + 1])) == 0)
        return std::nullopt;
    Advice a;
    a.said = "inside [...] a backslash is a plain byte: " + inQuotes(r.t.substr(k.at, k.size)) +
             " holds '\\' and " + inQuotes(std::string(1, body[slash + 1])) +
             " (write a class of the bytes themselves, such as [0-9])";
    return a;
}

// The token before i that is no closure, or npos.
std::size_t previousItem(const Reading &r, std::size_t i) {
    // The test lowers k before the body runs, so the search begins at the token before i and ends
    // cleanly at 0. Callers compare the result with i - 1 to learn whether a closure stands in
    // between.
    for (std::size_t k = i; k-- > 0;)
        if (r.tokens[k].kind != PatternPiece::Closure)
            return k;
    return std::string::npos;
}

std::optional<Advice> countHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    std::string count = r.t.substr(k.at, k.size);
    std::size_t comma = count.find(',');
    // Reading starts after the '{' and stops at the comma or brace. '{,3}' has no digits there and
    // gives 0.
    long m = std::strtol(count.c_str() + 1, nullptr, 10);
    // The comma is the last byte before the '}': in '{2,}' it is at 2 and the size is 4.
    bool open = comma != std::string::npos && comma + 2 == count.size();
    Advice a;
    a.said = inQuotes(count) + " is the plain bytes " + inQuotes(count) +
             " here, not a count of repeats";
    a.fallback = "repeat the item by hand, with '*' or '+' for an open end";
    std::size_t p = previousItem(r, i);
    // A rewrite is built only when a plain item stands directly before the count. The cap on m
    // keeps the written-out pattern short, and also catches a number too large for strtol, which
    // returns the largest long.
    if (p == std::string::npos || p + 1 != i || !r.tokens[p].plain || m > 30)
        return a;
    std::string x = r.t.substr(r.tokens[p].at, r.tokens[p].size);
    // The item repeated m times, the least the count asks for; it stays empty when m is 0.
    std::string mx;
    for (long n = 0; n < m; ++n)
        mx += x;
    std::string head = r.t.substr(0, r.tokens[p].at);
    std::string tail = r.t.substr(k.at + k.size);
    // With the item 'a': '{2}' gives 'aa', '{2,}' gives 'aa+', '{2,3}' gives 'aaa*' and '{0,3}'
    // gives 'a*'. An upper bound is not kept, which is why the shown text says "or more".
    std::string with;
    if (comma == std::string::npos)
        with = mx.empty() ? x + "*" : mx;
    else if (open)
        with = m == 0 ? x + "*" : mx.substr(x.size()) + x + "+";
    else
        with = mx + x + "*";
    a.lines = {head + with + tail};
    a.shown = inQuotes(with) +
              (comma == std::string::npos ? ""
               : open                     ? " for " + std::to_string(m) + " or more"
                      : " for " + std::to_string(m) + " or more, or one pattern for each count");
    // The sample uses the lowest count, a cue the habit certainly meant. It is left out when the
    // line around the item or the item itself is not plain text.
    if (allPlain(head + mx + tail))
        a.meant = {")" + head + mx + tail};
    return a;
}

std::optional<Advice> questionHabit(const Reading &r, std::size_t i) {
    const PatternToken &k = r.tokens[i];
    Advice a;
    // What stands just before the '?' decides which foreign habit this is: a closure makes it
    // lazy, an opening parenthesis a special group, anything else an optional item. At the start
    // of the line there is nothing before it, and Plain leads to the last case.
    const PatternPiece before = i > 0 ? r.tokens[i - 1].kind : PatternPiece::Plain;
    if (i > 0 && before == PatternPiece::Closure) {
        // A closure token is one byte, so starting one byte back shows the pair, such as '*?'.
        a.said = inQuotes(r.t.substr(k.at - 1, 2)) +
                 " is a closure followed by a plain '?', not a lazy closure: a closure here "
                 "always takes its longest run, and whether a cue is banned never depends on "
                 "the run";
        a.lines = {replaced(r.t, k, "")};
        a.shown = "it without the '?'";
        a.fallback = "leave the '?' out";
        return a;
    }
    if (i > 0 && before == PatternPiece::Open) {
        std::size_t start = r.tokens[i - 1].at;
        // The group is quoted up to the next ')'. When none follows, at most three bytes from the
        // '(' are shown.
        std::size_t close = r.t.find(')', k.at);
        std::string group = r.t.substr(start, close == std::string::npos
                                                  ? std::min<std::size_t>(3, r.t.size() - start)
                                                  : close + 1 - start);
        a.said = inQuotes(group) +
                 " is a group that starts with a plain '?', not a flag or a special group";
        if (group == "(?i)")
            a.said += ": cues and patterns are both lower-cased, so case never matters";
        a.fallback =
            group == "(?i)" ? "leave '(?i)' out" : "leave the '?' and what goes with it out";
        // Only '(?i)' can be cut out without changing what was meant. A line that is nothing else
        // would become an empty pattern, so it gets the fallback.
        if (group == "(?i)" && r.t.size() > group.size())
            a.lines = {r.t.substr(0, start) + r.t.substr(start + group.size())};
        return a;
    }
    a.said = "'?' is a plain byte here, not 'optional'";
    std::size_t p = previousItem(r, i);
    // A group, a class or a closure before the '?' is not taken apart here; the advice then stays
    // in words.
    if (p == std::string::npos || p + 1 != i || !r.tokens[p].plain) {
        a.fallback = "write one pattern with the item and one without it";
        return a;
    }
    // For 'ab?c' this gives 'ac', and the next line gives 'abc'; the pattern offered for any
    // number is 'ab*c'.
    std::string without = r.t.substr(0, r.tokens[p].at) + r.t.substr(k.at + 1);
    std::string with = r.t.substr(0, k.at) + r.t.substr(k.at + 1);
    a.said += ": " + inQuotes(r.t) + " bans only cues that hold the '?'";
    a.lines = {without, with};
    a.shown = "one pattern for each form (" + inQuotes(without) + " and " + inQuotes(with) +
              "), or " + inQuotes(r.t.substr(0, k.at) + "*" + r.t.substr(k.at + 1)) +
              " for any number";
    // Each form that is plain text must be banned by one of the lines, or the advice is not shown.
    for (const std::string &l : a.lines)
        if (allPlain(l))
            a.meant.push_back(")" + l);
    a.fallback = "write one pattern for each form";
    return a;
}

// '|': each alternative a line of its own; the bars of one group give that
// group's alternatives, with the rest of the line around each.
std::optional<Advice> barHabit(const Reading &r, std::size_t i) {
    // The first bar's advice already lists the alternatives, so later bars in the line stay
    // silent.
    for (std::size_t k = 0; k < i; ++k)
        if (r.tokens[k].kind == PatternPiece::Bar)
            return std::nullopt; // said once, at the first
    int depth = 0;
    std::size_t open = std::string::npos;
    for (std::size_t k = 0; k < i; ++k) {
        if (r.tokens[k].kind == PatternPiece::Open && depth++ == 0)
            open = k;
        // The depth test lets a ')' that closes nothing pass without effect.
        if (r.tokens[k].kind == PatternPiece::Close && depth > 0 && --depth == 0)
            open = std::string::npos;
    }
    // In 'x(ab|cd)y' the alternatives lie from 2 up to 7, with head 'x' and tail 'y', giving
    // 'xaby' and 'xcdy'. Outside a group the whole line is split and both head and tail are empty.
    std::size_t from = open == std::string::npos ? 0 : r.tokens[open].at + 1;
    std::size_t to = r.t.size();
    for (std::size_t k = i, d = depth; k < r.tokens.size(); ++k) {
        if (r.tokens[k].kind == PatternPiece::Open)
            ++d;
        if (r.tokens[k].kind == PatternPiece::Close && d-- == static_cast<std::size_t>(depth) &&
            depth > 0) {
            to = r.tokens[k].at;
            break;
        }
    }
    bool group = open != std::string::npos;
    std::string head = r.t.substr(0, group ? from - 1 : 0);
    std::string tail = group && to < r.t.size() ? r.t.substr(to + 1) : "";
    // A back reference needs a group to refer to, so the parentheses are kept around each
    // alternative when the line holds '\1'.
    bool references = r.t.find("\\1") != std::string::npos;
    Advice a;
    a.said = "'|' is a plain byte here, not a choice, and one that ends a sound name, so no cue "
             "holds it";
    std::size_t at = from;
    // The loop includes the end position itself, which closes the last alternative although no bar
    // follows it.
    for (std::size_t k = from; k <= to; ++k) {
        if (k < to && r.t[k] != '|')
            continue;
        std::string alt = r.t.substr(at, k - at);
        std::string line = head + (group && references ? "(" + alt + ")" : alt) + tail;
        a.lines.push_back(line);
        if (allPlain(line))
            a.meant.push_back(")" + line);
        at = k + 1;
    }
    std::string parts;
    for (const std::string &l : a.lines)
        parts += (parts.empty() ? "" : " and ") + inQuotes(l);
    a.shown = "each alternative on a line of its own (" + parts + ")";
    a.fallback = "write each alternative on a line of its own";
    return a;
}

using HabitReader = std::optional<Advice> (*)(const Reading &, std::size_t);

// A habit of another dialect: what it is there, and the reader that says
// what it means here and what to write instead.
struct Habit {
    // dialectHabits calls the reader only for tokens of this kind, so a reader may rely on the
    // shape that kind has.
    PatternPiece on;
    const char *habit;
    HabitReader read;
};

// A new habit needs a row here and a token kind that readPatternTokens produces. Kinds without a
// row, such as Plain or Open, pass without a remark.
const Habit kHabits[] = {
    {PatternPiece::Escape, "an escape such as \\d, \\w, \\b, \\x41 or \\Q...\\E", escapeHabit},
    {PatternPiece::Posix, "a named class such as [[:alpha:]]", posixHabit},
    {PatternPiece::Class, "an escape inside a class, such as [\\d]", classHabit},
    {PatternPiece::Count, "a count of repeats, such as x{2,3}", countHabit},
    {PatternPiece::Question, "'?' for optional, a lazy closure or a special group", questionHabit},
    {PatternPiece::Bar, "'|' for a choice", barHabit},
};

// The habits in one pattern line: lowered is the pattern the loader compiles,
// written the same bytes before lower-casing.
// Each with the column of the construct it is about.
std::vector<std::pair<int, std::string>> dialectHabits(const std::string &written,
                                                       const std::string &lowered,
                                                       const hwtools::CueShape &shape) {
    const std::vector<PatternToken> tokens = readPatternTokens(lowered);
    const Reading r{written, lowered, tokens, shape};
    std::vector<std::pair<int, std::string>> out;
    // Tokens are taken from left to right, so the remarks come out in order of column.
    for (std::size_t i = 0; i < tokens.size(); ++i)
        for (const Habit &h : kHabits) {
            if (h.on != tokens[i].kind)
                continue;
            if (std::optional<Advice> a = h.read(r, i)) {
                std::string text = render(*a, shape);
                // The same remark is given once for a line, at the first place it applies: '\d\d'
                // may yield two different rewrites, but identical words are not repeated.
                if (std::none_of(out.begin(), out.end(),
                                 [&](const auto &o) { return o.second == text; }))
                    out.emplace_back(static_cast<int>(tokens[i].at) + 1, std::move(text));
            }
        }
    return out;
}

// A class from i ('['), its end (the ']'), or npos when it has none.
std::size_t classEnd(const std::string &t, std::size_t i) {
    std::size_t j = i + 1;
    // Each of these is skipped at most once and in this order, so a ']' that comes first belongs
    // to the class: '[^]a]' ends at its last byte, not at the ']' after '^'.
    for (char skip : {'^', '-', ']'})
        if (j < t.size() && t[j] == skip)
            ++j;
    // A backslash gets no special treatment, so '[\]' ends at its first ']'.
    while (j < t.size() && t[j] != ']')
        ++j;
    return j < t.size() ? j : std::string::npos;
}

// A count {m}, {m,}, {m,n} or {,n} from i, its size; 0 when it is none.
std::size_t countSize(const std::string &t, std::size_t i) {
    std::size_t j = i + 1;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])) != 0)
        ++j;
    std::size_t comma = j;
    bool hasComma = j < t.size() && t[j] == ',';
    if (hasComma)
        ++j;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])) != 0)
        ++j;
    // At least one number is required, before or after the comma. '{,3}' gives 4, while '{}' and
    // '{,}' give 0 and stay ordinary bytes.
    bool count = j < t.size() && t[j] == '}' && (comma > i + 1 || (hasComma && j > comma + 1));
    return count ? j + 1 - i : 0;
}

PatternToken bracketToken(const std::string &t, std::size_t i, std::size_t end) {
    std::string body = t.substr(i + 1, end - i - 1);
    // The class proper ends at the first ']', so '[[:alpha:]]' shows up as a class with the body
    // '[:alpha:' and one more ']' behind it. Three bytes are the minimum so that the two colons
    // are different ones.
    bool posix = body.size() >= 3 && body[0] == '[' && body[1] == ':' && body.back() == ':' &&
                 end + 1 < t.size() && t[end + 1] == ']';
    // The size takes in the second ']', or it would be read as a separate plain token.
    if (posix)
        return {PatternPiece::Posix, i, end + 2 - i, false};
    return {PatternPiece::Class, i, end + 1 - i, false};
}

// The last field, plain, tells countHabit and questionHabit whether the token can be repeated or
// dropped on its own. '|' and '?' are plain because they match themselves here.
PatternToken oneByteToken(char ch, std::size_t i) {
    switch (ch) {
    case '*':
    case '+': return {PatternPiece::Closure, i, 1, false};
    case '(': return {PatternPiece::Open, i, 1, false};
    case ')': return {PatternPiece::Close, i, 1, false}; // a group's end: no plain byte
    case '|': return {PatternPiece::Bar, i, 1, true};
    case '?': return {PatternPiece::Question, i, 1, true};
    default: return {PatternPiece::Plain, i, 1, true};
    }
}

} // namespace

// The tokens follow each other without gaps, and each is at least one byte long, so the loop moves
// on every time. A trailing backslash or an unclosed class ends the list early, with the tokens
// before it kept.
std::vector<PatternToken> readPatternTokens(const std::string &t) {
    std::vector<PatternToken> out;
    for (std::size_t i = 0; i < t.size();) {
        PatternToken k = oneByteToken(t[i], i);
        if (t[i] == '\\') {
            if (i + 1 >= t.size())
                break;
            char d = t[i + 1];
            // '\<', '\>' and '\1' to '\9' do not stand for a byte of their own, so they are not
            // plain items; other escapes are.
            k = {PatternPiece::Escape, i, 2, d != '<' && d != '>' && !(d >= '1' && d <= '9')};
        } else if (t[i] == '[') {
            std::size_t end = classEnd(t, i);
            if (end == std::string::npos)
                break; // "Missing ]": the compiler says so
            k = bracketToken(t, i, end);
        } else if (t[i] == '{' && countSize(t, i) > 0) {
            k = {PatternPiece::Count, i, countSize(t, i), false};
        }
        out.push_back(k);
        i += k.size;
    }
    return out;
}

void dialect(const Context &c) {
    for (const RawLine &raw : c.list.lines()) {
        if (isComment(raw))
            continue;
        std::string lowered = patternText(raw);
        // Cut to the same length as the lowered pattern, so that one offset means the same byte in
        // both and columns point into the raw line.
        std::string written = raw.bytes.substr(0, lowered.size());
        for (auto &[column, text] : dialectHabits(written, lowered, c.shape))
            c.warnAt(raw.lineno, column, "W-dialect", std::move(text));
    }
}

} // namespace hwre
