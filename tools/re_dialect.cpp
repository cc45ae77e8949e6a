// The habits of other pattern dialects, each a row of habit, meaning here and
// advice; every "write instead" is compiled before it is shown.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "regexp/regexp.h"
#include "tools/re_checks.h"

namespace hwre {
namespace {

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

} // namespace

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

} // namespace hwre

namespace hwre {
namespace {

// Whether a pattern compiles; error gets the compiler's text when it does not.
bool compiles(const std::string &pattern, std::string *error = nullptr) {
    RegExpDfa dfa{};
    bool ok = vek_re_comp(&dfa, pattern.c_str()) == 0;
    if (!ok && error != nullptr)
        *error = dfa.error != nullptr ? dfa.error : "";
    return ok;
}

bool bans(const std::string &pattern, const std::string &cue) {
    RegExpDfa dfa{};
    RegExpMatches m{};
    return vek_re_comp(&dfa, pattern.c_str()) == 0 && vek_re_exec(&dfa, cue.c_str(), &m) != 0;
}

// What to write for a compile error at column (from 1); "" when nothing fits.
std::string compileAdvice(const std::string &p, const std::string &error, std::size_t column) {
    const std::size_t at = column - 1;
    auto lines = [](const std::vector<std::string> &all, const std::string &why) {
        std::string out;
        for (const std::string &l : all) {
            if (!compiles(l))
                return std::string();
            out += (out.empty() ? "" : " and ") + inQuotes(l);
        }
        return why + ": write " + out + (all.size() > 1 ? ", each on a line of its own" : "");
    };
    if (error == "Illegal closure" && at > 0 && p[at - 1] == ')') {
        std::size_t open = p.rfind('(', at - 1);
        if (open == std::string::npos)
            return "";
        std::string group = p.substr(open + 1, at - 2 - open);
        std::string head = p.substr(0, open);
        std::string tail = p.substr(at + 1);
        std::vector<std::string> all = {head + "(" + group + ")" + tail,
                                        head + "(" + group + group + ")" + tail};
        if (p[at] == '*' && !(head + tail).empty())
            all.insert(all.begin(), head + tail);
        return lines(all, "groups cannot repeat");
    }
    if (error == "Empty closure")
        return lines({p.substr(0, at) + "\\" + p.substr(at)},
                     "a closure needs an item before it; for the byte itself");
    if (error == "Missing ]")
        return lines({p + "]"}, "a class ends with ']'");
    if (error == "Unmatched )")
        return lines({p.substr(0, at) + "\\" + p.substr(at)}, "for the byte ')' itself");
    if (error == "Unmatched (")
        return lines({p + ")"}, "a group ends with ')'");
    if (error == "Undetermined reference" && at > 0)
        return "\\" + std::string(1, p[at]) +
               " reads a group that is not closed yet: write the group, such as (x), before it";
    return "";
}

} // namespace

void placeCompileError(const std::string &pattern, Finding &f) {
    std::string whole;
    if (compiles(pattern, &whole) || whole != f.text)
        return; // the compiler said something else of the line than of this text
    std::size_t column = pattern.size();
    for (std::size_t k = 1; k <= pattern.size(); ++k) {
        std::string head;
        if (!compiles(pattern.substr(0, k), &head) && head == whole) {
            column = k;
            break;
        }
    }
    if (column == 0)
        return;
    f.column = static_cast<int>(column);
    f.source = pattern;
    if (std::string advice = compileAdvice(pattern, whole, column); !advice.empty())
        f.advice = advice;
    (void)bans;
}

} // namespace hwre
