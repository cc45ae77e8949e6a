#include "tools/re_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "regexp/program.h"
#include "sound/sound.h"
#include "tools/sink.h"

namespace hwre {
namespace {

using hwtools::Answer;

// Coverage is looked for among this many patterns before each one, so that a
// file of many thousands of lines still checks in seconds.
constexpr std::size_t kCoverWindow = 500;

// "Error TEXT in regular expression on line N of FILE": the loader's report of
// a pattern that did not compile.
bool compileError(const std::string &log, const std::string &file, Finding &out) {
    const std::string head = "Error ";
    const std::string middle = " in regular expression on line ";
    const std::string tail = " of " + file;
    if (log.rfind(head, 0) != 0 || log.size() < tail.size() ||
        log.compare(log.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::size_t at = log.find(middle);
    if (at == std::string::npos)
        return false;
    std::string number =
        log.substr(at + middle.size(), log.size() - tail.size() - at - middle.size());
    char *end = nullptr;
    long line = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0')
        return false;
    out.line = static_cast<int>(line);
    out.error = true;
    out.code = "E-compile";
    out.text = log.substr(head.size(), at - head.size());
    return true;
}

std::string hexByte(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", c);
    return buf;
}

// Groups (1..9) that hold a closure, and the groups that back references read.
struct Groups {
    bool closure[VEK_RE_NGROUPS] = {};
    bool read[VEK_RE_NGROUPS] = {};
};

Groups groupsOf(const RegExpDfa &p) {
    Groups g;
    std::vector<int> open;
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr && it.op != END; at += it.length) {
        if (it.op == BOT)
            open.push_back(it.operand);
        else if (it.op == EOT && !open.empty())
            open.pop_back();
        else if (it.op == REF)
            g.read[it.operand] = true;
        else if (it.op == CLOSURE)
            for (int o : open)
                g.closure[o] = true;
    }
    return g;
}

// Bytes of the program up to and including its closing END; 0 when damaged.
std::size_t programLength(const RegExpDfa &p) {
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr; at += it.length)
        if (it.op == END)
            return at + 1;
    return 0;
}

bool sameProgram(const RegExpDfa &a, const RegExpDfa &b) {
    std::size_t n = programLength(a);
    return n != 0 && n == programLength(b) && std::memcmp(a.dfa, b.dfa, n) == 0 &&
           std::memcmp(a.chrtyp, b.chrtyp, VEK_RE_SET_SIZE) == 0;
}

bool matches(const RegExpDfa &program, const std::string &cue) {
    RegExpDfa copy = program;
    RegExpMatches m{};
    return vek_re_exec(&copy, cue.c_str(), &m) != 0;
}

// The scanner's name stops: a space and the prefix characters. A cue holds
// none of them after its ')'.
constexpr char kNameStops[] = " :;|[()\\/!@%^";

bool endsName(unsigned char c) { return c != 0 && std::strchr(kNameStops, c) != nullptr; }

std::string inQuotes(const std::string &text) { return "'" + text + "'"; }

bool isComment(const RawLine &raw) { return !raw.bytes.empty() && raw.bytes[0] == '#'; }

// A piece of a long line: the reader stopped at 511 bytes before its line feed.
bool isPiece(const RawLine &raw) {
    return raw.bytes.size() == kBannedLineSize - 1 && raw.bytes.back() != '\n';
}

// What the checks share: the list, the cues, and where findings go.
struct Context {
    const BannedList &list;
    const hwtools::CueShape &shape;
    CheckReport &report;
    void warn(int line, const char *code, std::string text) const {
        report.findings.push_back({line, list.physical(line), false, code, std::move(text)});
    }
};

// ---- The lines as the reader delivers them ----

// A line of more than 510 characters arrives in pieces, each a line of its own
// for the loader; a comment's later pieces are patterns.
void longLines(const Context &c) {
    const std::vector<RawLine> &lines = c.list.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isPiece(lines[i]) || i + 1 == lines.size() || (i > 0 && isPiece(lines[i - 1])))
            continue;
        std::size_t last = i;
        std::size_t length = 0;
        for (; last < lines.size(); ++last) {
            const std::string &b = lines[last].bytes;
            length += b.size() - (b.back() == '\n' ? 1 : 0);
            if (!isPiece(lines[last]))
                break;
        }
        last = std::min(last, lines.size() - 1);
        const RawLine &raw = lines[i];
        const RawLine *stray = nullptr;
        for (std::size_t k = i + 1; isComment(raw) && k <= last && stray == nullptr; ++k)
            if (!isComment(lines[k]) && !patternText(lines[k]).empty())
                stray = &lines[k];
        if (stray != nullptr) {
            c.warn(stray->lineno, "W-long-comment",
                   "a comment of " + std::to_string(length) +
                       " characters (more than 510) is read in pieces of at most 511, and the "
                       "piece that the loader numbers " +
                       std::to_string(stray->lineno) +
                       " does not start with '#': it is compiled as a pattern; split the "
                       "comment into lines of at most 510 characters, each starting with '#'");
            continue;
        }
        if (isComment(raw))
            continue; // every piece is a comment or empty: the loader skips them all
        c.warn(raw.lineno, "W-long",
               "a line of " + std::to_string(length) +
                   " characters (more than 510) is read in pieces of at most 511, loader lines " +
                   std::to_string(raw.lineno) + " to " + std::to_string(lines[last].lineno) +
                   ", each one compiled as a pattern of its own");
    }
}

// CR-LF endings leave a carriage return at the end of every pattern: one
// finding for the file, at its first such line.
void carriageReturns(const Context &c) {
    int first = 0;
    int count = 0;
    for (const RawLine &raw : c.list.lines()) {
        if (isComment(raw))
            continue;
        std::string text = patternText(raw);
        if (!text.empty() && text.back() == '\r' && count++ == 0)
            first = raw.lineno;
    }
    if (count == 1)
        c.warn(first, "W-crlf",
               "the line ends in a carriage return, which is part of the pattern (save the file "
               "with plain line feeds)");
    else if (count > 1)
        c.warn(first, "W-crlf",
               "the file has CR-LF line endings: " + std::to_string(count) +
                   " pattern lines end in a carriage return, which is part of each pattern, so "
                   "each one bans only cues that hold a carriage return (save the file with "
                   "plain line feeds, for example with sed -i 's/\\r$//' FILE)");
}

void strayBytes(const Context &c) {
    for (const RawLine &raw : c.list.lines()) {
        if (raw.bytes.empty() || isComment(raw))
            continue;
        std::string text = patternText(raw);
        if (text.empty())
            continue;
        if (raw.bytes.find('\0') != std::string::npos)
            c.warn(raw.lineno, "W-nul", "the line holds a NUL byte: the pattern ends there");
        std::size_t body = text.size() - (text.back() == '\r' ? 1 : 0);
        for (std::size_t k = 0; k < body; ++k) {
            auto b = static_cast<unsigned char>(text[k]);
            if ((b < 0x20 && b != '\t') || b == 0x7F) {
                c.warn(raw.lineno, "W-control", "the pattern holds the control byte " + hexByte(b));
                break;
            }
        }
    }
}

// ---- Habits of other pattern dialects ----

struct Escape {
    char letter;       // as lower-cased
    bool upper;        // as written
    const char *means; // in other dialects
    const char *instead;
};

const Escape kEscapes[] = {
    {'d', false, "a digit", "[0-9]"},
    {'d', true, "a non-digit", "[^0-9]"},
    {'w', false, "a word character", "[a-z0-9_]"},
    {'w', true, "a non-word character", "[^a-z0-9_]"},
    {'s', false, "a blank", "nothing: a space ends a sound name, so no cue holds one"},
    {'s', true, "a non-blank", "'.', since no cue holds a blank"},
    {'b', false, "the edge of a word", "\\< for a word's start and \\> for its end"},
    {'b', true, "no edge of a word", "nothing"},
    {'a', true, "the start of the text", "^\\) (every cue starts with ')')"},
    {'z', false, "the end of the text", "$"},
    {'z', true, "the end of the text", "$"},
    {'n', false, "a line feed", "nothing: no chat line holds one"},
    {'t', false, "a tab", "the tab byte itself"},
};

std::string escapeHabit(char written, char lowered) {
    std::string esc = std::string("\\") + written;
    bool upper = written != lowered;
    std::string text = inQuotes(esc) + " is the plain " +
                       (lowered >= '0' && lowered <= '9' ? "digit " : "letter ") +
                       inQuotes(std::string(1, lowered)) + " here";
    if (upper)
        text += " (the line is lower-cased)";
    for (const Escape &e : kEscapes)
        if (e.letter == lowered && e.upper == upper)
            return text + ", not " + e.means + ": write " + e.instead;
    return text +
           " (a backslash before a letter, or before 0, stands for that character): " + "write " +
           inQuotes(std::string(1, lowered)) + " alone";
}

struct Posix {
    const char *name;
    const char *instead;
};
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

// The habits in one pattern line: lowered is the pattern the loader compiles,
// written the same bytes before lower-casing.
std::vector<std::string> dialectHabits(const std::string &written, const std::string &lowered) {
    std::vector<std::string> out;
    const std::string &t = lowered;
    const std::size_t n = t.size();
    auto once = [&](std::string text) {
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    };
    bool sawBar = false;
    // The previous construct: where it starts, and whether it is one plain byte.
    std::size_t prev = std::string::npos;
    bool prevPlain = false;
    bool prevClosure = false;
    bool prevOpen = false;
    for (std::size_t i = 0; i < n;) {
        char ch = t[i];
        std::size_t start = i;
        bool plain = false;
        bool closure = false;
        bool open = false;
        if (ch == '\\') {
            if (i + 1 >= n)
                break;
            char d = t[i + 1];
            if ((d >= 'a' && d <= 'z') || d == '0')
                once(escapeHabit(written[i + 1], d));
            plain = d != '<' && d != '>' && !(d >= '1' && d <= '9');
            i += 2;
        } else if (ch == '[') {
            std::size_t j = i + 1;
            if (j < n && t[j] == '^')
                ++j;
            if (j < n && t[j] == '-')
                ++j;
            if (j < n && t[j] == ']')
                ++j;
            std::size_t content = j;
            while (j < n && t[j] != ']')
                ++j;
            if (j >= n)
                break; // "Missing ]": the compiler says so
            std::string body = t.substr(content, j - content);
            if (body.size() >= 3 && body[0] == '[' && body[1] == ':' && body.back() == ':' &&
                j + 1 < n && t[j + 1] == ']') {
                std::string name = body.substr(2, body.size() - 3);
                std::string instead = "the set itself, such as [a-z]";
                for (const Posix &p : kPosix)
                    if (name == p.name)
                        instead = p.instead;
                once(inQuotes(t.substr(i, j + 2 - i)) + " is the class of the bytes " +
                     inQuotes(body) + " followed by a plain ']', not a named class: write " +
                     instead);
                i = j + 2;
                prev = std::string::npos;
                continue;
            }
            std::size_t slash = body.find('\\');
            if (slash != std::string::npos && slash + 1 < body.size() &&
                std::isalpha(static_cast<unsigned char>(body[slash + 1])))
                once("inside [...] a backslash is a plain byte: " +
                     inQuotes(t.substr(i, j + 1 - i)) + " holds '\\' and " +
                     inQuotes(std::string(1, body[slash + 1])) +
                     " (write a class of the bytes themselves, such as [0-9])");
            i = j + 1;
        } else if (ch == '*' || ch == '+') {
            closure = true;
            ++i;
        } else if (ch == '(') {
            open = true;
            ++i;
        } else if (ch == '{') {
            std::size_t j = i + 1;
            while (j < n && std::isdigit(static_cast<unsigned char>(t[j])))
                ++j;
            std::size_t comma = j;
            bool hasComma = j < n && t[j] == ',';
            if (hasComma)
                ++j;
            while (j < n && std::isdigit(static_cast<unsigned char>(t[j])))
                ++j;
            if (j < n && t[j] == '}' && (comma > i + 1 || (hasComma && j > comma + 1))) {
                std::string count = t.substr(i, j + 1 - i);
                std::string text = inQuotes(count) + " is the plain bytes " + inQuotes(count) +
                                   " here, not a count of repeats: ";
                long m = comma > i + 1 ? std::strtol(t.c_str() + i + 1, nullptr, 10) : 0;
                if (prevPlain && m <= 30) {
                    std::string x = t.substr(prev, i - prev);
                    std::string mx;
                    for (long k = 0; k < m; ++k)
                        mx += x;
                    if (!hasComma)
                        text += "write " + inQuotes(mx.empty() ? x + "*" : mx);
                    else if (j == comma + 1)
                        text += "write " +
                                inQuotes(m == 0 ? x + "*" : mx.substr(x.size()) + x + "+") +
                                " for " + std::to_string(m) + " or more";
                    else
                        text += "write " + inQuotes(mx + x + "*") + " for " + std::to_string(m) +
                                " or more, or one pattern for each count";
                } else {
                    text += "repeat the item by hand, with '*' or '+' for an open end";
                }
                once(text);
                i = j + 1;
            } else {
                ++i;
                plain = true;
            }
        } else if (ch == '|') {
            sawBar = true;
            ++i;
            plain = true;
        } else if (ch == '?') {
            if (prevClosure)
                once(inQuotes(t.substr(i - 1, 2)) +
                     " is a closure followed by a plain '?', not a lazy closure: a closure here "
                     "always takes its longest run, and whether a cue is banned never depends "
                     "on the run: leave the '?' out");
            else if (prevOpen) {
                std::size_t close = t.find(')', i);
                std::string group =
                    t.substr(prev, close == std::string::npos ? std::min<std::size_t>(3, n - prev)
                                                              : close + 1 - prev);
                once(inQuotes(group) +
                     " is a group that starts with a plain '?', not a flag or a special group" +
                     (group == "(?i)" ? ": cues and patterns are both lower-cased, so case "
                                        "never matters; leave '(?i)' out"
                                      : ": leave the '?' and what goes with it out"));
            } else if (prevPlain) {
                std::string without = t.substr(0, prev) + t.substr(i + 1);
                std::string with = t.substr(0, i) + t.substr(i + 1);
                std::string any = t.substr(0, i) + "*" + t.substr(i + 1);
                once("'?' is a plain byte here, not 'optional': " + inQuotes(t) +
                     " bans only cues that hold the '?'; write one pattern for each form (" +
                     inQuotes(without) + " and " + inQuotes(with) + "), or " + inQuotes(any) +
                     " for any number");
            } else {
                once("'?' is a plain byte here, not 'optional': write one pattern with the item "
                     "and one without it");
            }
            ++i;
            plain = true;
        } else {
            // A group's ')' ends more than one byte: no repeat of it is a plain one.
            plain = ch != ')';
            ++i;
        }
        if (!closure) {
            prev = start;
            prevPlain = plain;
        }
        prevClosure = closure;
        prevOpen = open;
    }
    if (sawBar) {
        std::string parts;
        std::size_t from = 0;
        for (std::size_t k = 0; k <= n; ++k) {
            if (k == n || t[k] == '|') {
                parts += (parts.empty() ? "" : " and ") + inQuotes(t.substr(from, k - from));
                from = k + 1;
            }
        }
        once("'|' is a plain byte here, not a choice, and one that ends a sound name, so no cue "
             "holds it: write each alternative on a line of its own (" +
             parts + ")");
    }
    return out;
}

void dialect(const Context &c) {
    for (const RawLine &raw : c.list.lines()) {
        if (isComment(raw))
            continue;
        std::string lowered = patternText(raw);
        std::string written = raw.bytes.substr(0, lowered.size());
        for (std::string &text : dialectHabits(written, lowered))
            c.warn(raw.lineno, "W-dialect", std::move(text));
    }
}

// ---- What each pattern can match ----

const char *anchorName(unsigned char op) {
    switch (static_cast<ReOp>(op)) {
    case BOL: return "^";
    case EOL: return "$";
    case BOW: return "\\<";
    case EOW: return "\\>";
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
    return nullptr;
}

// Why a pattern that matches no cue does not: the first of its items that no
// cue can meet. Every item lies on every path of a program (there is no
// choice), so an item that no cue byte passes rules out every match.
std::string neverReason(const RawLine *raw, const RegExpDfa &p, const hwtools::CueShape &shape) {
    if (raw != nullptr && !raw->bytes.empty() && (raw->bytes[0] == ' ' || raw->bytes[0] == '\t')) {
        std::size_t k = raw->bytes.find_first_not_of(" \t");
        if (k != std::string::npos && raw->bytes[k] == '#')
            return "the line starts with a blank, so it is no comment (only a '#' in the first "
                   "column starts one) but a pattern that no cue meets";
    }
    ReItem it;
    int required = 0;       // consuming items every match runs through
    bool bolFirst = false;  // the program starts with ^
    RegExpDfa stripped = p; // the program without its anchors
    unsigned to = 0;
    std::string anchors;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr; at += it.length) {
        if (anchorName(it.op) != nullptr) {
            bolFirst = bolFirst || (it.op == BOL && at == 0);
            if (anchors.find(anchorName(it.op)) == std::string::npos)
                anchors += (anchors.empty() ? "" : ", ") + inQuotes(anchorName(it.op));
            continue;
        }
        std::memmove(stripped.dfa + to, p.dfa + at, std::min(it.length, VEK_RE_DFA_SIZE - at));
        to += it.length;
        if (it.op == END)
            break;
        if (it.op == CLOSURE || it.item == BOT || it.item == EOT || it.item == REF)
            continue;
        const unsigned char *item = p.dfa + at;
        bool name = false;
        for (int v = 1; v < 256 && !name; ++v)
            name = shape.nameBytes[static_cast<std::size_t>(v)] &&
                   itemTakes(item, static_cast<unsigned char>(v));
        bool paren = itemTakes(item, ')');
        if (!name && !(required == 0 && paren)) {
            if (bolFirst && required == 0)
                return "every cue starts with ')': anchor with ^\\) instead";
            if (it.op != CHR)
                return "its class takes no byte that a sound name can hold";
            unsigned char b = it.operand;
            if (b == ' ')
                return "a space ends a sound name, so no cue holds one";
            if (b == ')')
                return "a cue holds ')' only as its first byte";
            if (endsName(b))
                return inQuotes(std::string(1, static_cast<char>(b))) +
                       " ends a sound name, so no cue holds one";
            return "the scanner never passes the byte " + hexByte(b) + " into a cue";
        }
        if (bolFirst && required == 0 && !paren)
            return "every cue starts with ')': anchor with ^\\) instead";
        ++required;
    }
    if (required > 1 + shape.maxName)
        return "it needs at least " + std::to_string(required) +
               " bytes, and a cue holds at most " + std::to_string(1 + shape.maxName) +
               " (')' and a name of at most " + std::to_string(shape.maxName) + ")";
    if (!anchors.empty() && hwtools::matchesSomeCue(shape, stripped).answer == Answer::Yes)
        return "its anchors (" + anchors + ") cannot all hold where they stand in a cue";
    return "no cue (')' and at most " + std::to_string(shape.maxName) +
           " name bytes) meets all of its items";
}

void matchesOfPatterns(const Context &c) {
    const std::vector<Pattern> &patterns = c.report.patterns;
    std::vector<bool> never(patterns.size(), false);
    for (std::size_t q = 0; q < patterns.size(); ++q) {
        const Pattern &p = patterns[q];
        hwtools::Verdict some = hwtools::matchesSomeCue(c.shape, *p.program);
        if (some.answer == Answer::No) {
            never[q] = true;
            c.warn(p.line, "W-never",
                   "the pattern never matches a sound cue: " +
                       neverReason(c.list.line(p.line), *p.program, c.shape));
            continue;
        }
        if (hwtools::matchesEveryCue(c.shape, *p.program).answer == Answer::Yes)
            c.warn(p.line, "W-always", "the pattern matches every sound cue: it bans all sounds");
        for (std::size_t e = q > kCoverWindow ? q - kCoverWindow : 0; e < q; ++e) {
            if (never[e])
                continue;
            const Pattern &earlier = patterns[e];
            // A cue this pattern bans and the earlier one does not settles it at once.
            bool missed = some.answer == Answer::Yes && !matches(*earlier.program, some.witness);
            if (sameProgram(*earlier.program, *p.program) ||
                (!missed &&
                 hwtools::covers(c.shape, *earlier.program, *p.program).answer == Answer::Yes)) {
                c.warn(p.line, "W-covered",
                       "expression " + std::to_string(earlier.expression) + " (line " +
                           std::to_string(earlier.physical) +
                           ") already bans every cue this pattern bans");
                break;
            }
        }
    }
}

void costlyReferences(const Context &c) {
    for (const Pattern &p : c.report.patterns) {
        Groups g = groupsOf(*p.program);
        for (int n = 1; n < VEK_RE_NGROUPS; ++n)
            if (g.read[n] && g.closure[n])
                c.warn(p.line, "W-costly",
                       "the back reference \\" + std::to_string(n) + " reads group " +
                           std::to_string(n) +
                           ", which holds a closure: matching it can be costly on some cues");
    }
}

void emptyList(const Context &c) {
    if (c.report.patterns.empty())
        c.warn(0, "W-empty", "no pattern: the list is empty and bans no sound");
}

// The checks, in the order their findings of one line are given.
using Check = void (*)(const Context &);
const Check kChecks[] = {longLines,         carriageReturns,  strayBytes, dialect,
                         matchesOfPatterns, costlyReferences, emptyList};

// ---- Allow comments ----

// The codes that each file line's allow comment names, by the line it speaks
// for (the physical line after it; file-wide findings: an allow comment on
// line 1); unknown codes are findings themselves.
std::map<int, std::set<std::string>> allowed(const Context &c) {
    std::map<int, std::set<std::string>> out;
    const std::size_t head = std::strlen(kAllowComment);
    for (const RawLine &raw : c.list.lines()) {
        if (raw.bytes.compare(0, head, kAllowComment) != 0)
            continue;
        std::string rest = raw.bytes.substr(head);
        for (char &ch : rest)
            if (ch == ',' || ch == '\t' || ch == '\n' || ch == '\r')
                ch = ' ';
        int physical = c.list.physical(raw.lineno);
        std::istringstream words(rest);
        for (std::string code; words >> code;) {
            bool known = false;
            for (const FindingCode &f : findingCodes())
                known = known || (code == f.code && code.rfind("W-", 0) == 0);
            if (!known) {
                c.warn(raw.lineno, "W-allow",
                       "the allow comment names " + inQuotes(code) +
                           ", which is no warning code (errors cannot be silenced)");
                continue;
            }
            out[physical + 1].insert(code);
            if (physical == 1)
                out[0].insert(code);
        }
    }
    return out;
}

} // namespace

const std::vector<FindingCode> &findingCodes() {
    static const std::vector<FindingCode> codes = {
        {"E-read", "the plug-in cannot open or read the file"},
        {"E-compile", "a pattern does not compile; the text is the compiler's"},
        {"W-crlf", "pattern lines end in a carriage return (CR-LF endings); said once"},
        {"W-long", "a line of more than 510 characters is read in pieces"},
        {"W-long-comment", "a comment of more than 510 characters: a later piece is a pattern"},
        {"W-nul", "a pattern line holds a NUL byte"},
        {"W-control", "a pattern holds a control byte"},
        {"W-dialect", "a habit of another pattern dialect, with what it means here"},
        {"W-never", "the pattern never matches a sound cue, with the reason"},
        {"W-always", "the pattern matches every sound cue"},
        {"W-covered", "an earlier pattern already bans every cue this one bans"},
        {"W-costly", "a back reference reads a group that holds a closure"},
        {"W-budget", "a cue of the file's worst shapes exhausts a pattern's match budget"},
        {"W-empty", "the file holds no pattern"},
        {"W-allow", "an allow comment names no warning code"},
    };
    return codes;
}

std::string patternText(const RawLine &line) {
    std::string text = line.bytes.substr(0, line.bytes.find('\0'));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    makeLowerCase(text.data());
    return text;
}

BannedList::BannedList() : host_(std::make_unique<standin::Host>()) {}

BannedList::~BannedList() { freeReList(&state_); }

int BannedList::physical(int lineno) const {
    if (lineno < 1 || static_cast<std::size_t>(lineno) > physical_.size())
        return lineno;
    return physical_[static_cast<std::size_t>(lineno) - 1];
}

const RawLine *BannedList::line(int lineno) const {
    if (lineno < 1 || static_cast<std::size_t>(lineno) > lines_.size())
        return nullptr;
    return &lines_[static_cast<std::size_t>(lineno) - 1];
}

bool BannedList::load(const std::string &file, std::string &why) {
    file_ = file;
    BannedReader reader;
    if (int err = bannedOpen(&reader, file_.c_str()); err != 0) {
        struct stat st {};
        if (err == EINVAL && stat(file_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            why = "it is a FIFO, not a regular file";
        else if (err == EINVAL)
            why = "it is not a regular file";
        else
            why = std::strerror(err);
        return false;
    }
    int physical = 1;
    while (bannedNext(&reader)) {
        lines_.push_back({reader.lineno, std::string(reader.line, reader.length)});
        physical_.push_back(physical);
        if (!isPiece(lines_.back()))
            ++physical;
    }
    int readError = reader.error;
    bannedClose(&reader);
    if (readError != 0) {
        why = std::strerror(readError);
        return false;
    }

    // The plug-in's own loader, as at load time: no user, argv[1] the file.
    argv_ = {so_.data(), file_.data(), nullptr};
    state_.argc = 2;
    state_.argv = argv_.data();
    host_->clearEvents();
    loadRegularExpressions(&state_, nullptr);
    for (const standin::Event &e : host_->events) {
        if (e.kind != standin::EventKind::Log)
            continue;
        Finding f;
        if (compileError(e.text, file_, f))
            f.physical = physical_.empty() ? f.line : this->physical(f.line);
        else
            f = Finding{0, 0, true, "E-read", e.text}; // in the plug-in's words
        findings_.push_back(f);
    }
    host_->clearEvents();
    int expression = 0;
    for (const REList *node = state_.reList; node != nullptr; node = node->next) {
        const RawLine *raw = line(node->line);
        patterns_.push_back({++expression, node->line, this->physical(node->line),
                             raw ? patternText(*raw) : std::string(), &node->dfa});
    }
    return true;
}

MatcherView matcherView(MyState &state, bool rearm) {
    MatcherView v;
    ReListReport report;
    reListReport(&state.list, &report);
    if (report.automata != 0) {
        v.automaton = true;
        v.held = report.automataHeld;
        v.bytes = report.automataBytes;
        v.states = report.states;
        v.automata = report.automata;
    }
    std::vector<unsigned char> kinds(static_cast<std::size_t>(state.list.n));
    reListKinds(&state.list, kinds.data());
    for (unsigned char k : kinds) {
        v.plain.push_back((k & RE_LIST_PLAIN) != 0);
        v.backRef.push_back((k & RE_LIST_BACK_REFERENCE) != 0);
        v.decided.push_back((k & RE_LIST_DECIDED) != 0);
        v.indexed += (k & RE_LIST_DECIDED) != 0 ? 1 : 0;
    }
    if (rearm)
        state.listBudgetLogged = 0;
    return v;
}

namespace {

// The cues that cost a pattern most: long runs of the bytes it tests, and the
// same runs with a last byte that spoils them; a cue of distinct bytes, which
// every single-byte group and its back reference try at each position, and
// the same with one byte doubled in turn, which passes their repeat's check.
std::vector<std::string> worstShapes(const RegExpDfa &p, int maxName) {
    std::string bytes = "a";
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr && it.op != END; at += it.length) {
        if (it.item == CHR && bytes.find(static_cast<char>(it.operand)) == std::string::npos)
            bytes += static_cast<char>(it.operand);
        if (it.item == CCL)
            for (int v = 'a'; v <= 'z'; ++v)
                if (setHas(it.set, static_cast<unsigned char>(v))) {
                    if (bytes.find(static_cast<char>(v)) == std::string::npos)
                        bytes += static_cast<char>(v);
                    break;
                }
    }
    bytes += bytes.find('z') == std::string::npos ? "z" : "y";
    std::vector<std::string> out;
    for (char b : bytes) {
        if (endsName(static_cast<unsigned char>(b)))
            continue;
        std::string run(static_cast<std::size_t>(maxName) + 1, b);
        run[0] = ')';
        out.push_back(run);
        for (char last : bytes) {
            if (last == b || endsName(static_cast<unsigned char>(last)))
                continue;
            run.back() = last;
            out.push_back(run);
        }
    }
    std::string distinct = ")";
    for (char b : bytes + "abcdefghijklmnopqrstuvwxyz0123456789")
        if (!endsName(static_cast<unsigned char>(b)) && distinct.find(b) == std::string::npos &&
            distinct.size() < static_cast<std::size_t>(maxName) + 1)
            distinct += b;
    out.push_back(distinct);
    for (std::size_t i = 1; i + 1 < distinct.size(); ++i) {
        std::string twice = distinct;
        twice[i + 1] = twice[i];
        out.push_back(twice);
    }
    return out;
}

} // namespace

CostReport cost(BannedList &list) {
    CostReport r;
    MyState &state = list.state();
    r.matcher = matcherView(state, true);
    r.bytes = bannedListBytes(&state);
    const std::vector<Pattern> &patterns = list.patterns();
    for (std::size_t i = 0; i < patterns.size() && i < r.matcher.plain.size(); ++i)
        if (r.matcher.plain[i] && !r.matcher.decided[i])
            r.slow.push_back({patterns[i].expression, patterns[i].line, patterns[i].physical,
                              r.matcher.backRef[i]  ? "a back reference"
                              : r.matcher.automaton ? "beyond the automaton's capacity"
                                                    : "no automaton was built"});

    // Each pattern's shapes, at most kMaxCues in all, each timed over a few runs.
    constexpr std::size_t kMaxCues = 2000;
    constexpr int kMaxName = RE_NAME_LENGTH;
    std::set<std::string> cues;
    for (const Pattern &p : patterns)
        for (std::string &cue : worstShapes(*p.program, kMaxName))
            if (cues.size() < kMaxCues)
                cues.insert(std::move(cue));
    standin::Host &host = list.host();
    ServerUserPtr sender = host.addUser({"cost", 0, 0, 0, 0, Point{}});
    ServerState server{sender};
    state.debug = 0;
    std::vector<double> times;
    for (const std::string &cue : cues) {
        host.clearEvents();
        double best = 0;
        for (int run = 0; run < 5; ++run) {
            auto start = std::chrono::steady_clock::now();
            isBadSoundName(&server, &state, cue.c_str());
            std::chrono::duration<double, std::nano> took =
                std::chrono::steady_clock::now() - start;
            best = run == 0 ? took.count() : std::min(best, took.count());
            if (best > 1e6)
                break; // a slow cue is slow enough measured once
        }
        // The plug-in's own record of the cue: whether its budget ran out, and where.
        if (state.listOverBudget != 0)
            r.budget.emplace_back(state.listRanOutAt, cue);
        times.push_back(best);
        if (best > r.worstNs || r.worstCue.empty()) {
            r.worstNs = best;
            r.worstCue = cue;
        }
    }
    host.clearEvents();
    r.cues = times.size();
    if (!times.empty()) {
        std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2),
                         times.end());
        r.typicalNs = times[times.size() / 2];
    }
    return r;
}

CheckReport check(const BannedList &list, const hwtools::CueShape &shape, const CostReport *cost) {
    CheckReport report;
    report.patterns = list.patterns();
    Context c{list, shape, report};
    for (Check run : kChecks)
        run(c);
    if (cost != nullptr) {
        std::set<int> told;
        for (const auto &[expression, cue] : cost->budget)
            if (expression >= 1 && static_cast<std::size_t>(expression) <= report.patterns.size() &&
                told.insert(expression).second)
                c.warn(report.patterns[static_cast<std::size_t>(expression) - 1].line, "W-budget",
                       "the cue " + inQuotes(cue) +
                           " makes the pattern run out of its match budget, and a cue that does "
                           "is refused: rewrite the back references or the closures they read");
    }
    std::map<int, std::set<std::string>> allow = allowed(c);

    std::vector<Finding> findings = list.findings();
    for (Finding &f : report.findings) {
        auto at = allow.find(f.physical);
        if (!f.error && at != allow.end() && at->second.count(f.code) != 0)
            ++report.silenced;
        else
            findings.push_back(std::move(f));
    }
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) {
        return a.physical != b.physical ? a.physical < b.physical : a.line < b.line;
    });
    report.findings = std::move(findings);
    for (const Finding &f : report.findings)
        (f.error ? report.errors : report.warnings)++;
    report.bytes = bannedListBytes(&list.state());
    return report;
}

} // namespace hwre
