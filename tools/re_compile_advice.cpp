// A compile error's place and fix: the column is the end of the shortest head
// of the pattern that the compiler refuses the same way, and the fix, where
// one exists, is compiled before it is given.
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "tools/re_checks.h"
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

// The '(' that the ')' at close ends, by the reader of the pattern text; npos
// when there is none.
std::size_t groupStart(const std::string &p, std::size_t close) {
    std::vector<std::size_t> open;
    for (const PatternToken &k : readPatternTokens(p)) {
        if (k.at == close && k.kind == PatternPiece::Close)
            return open.empty() ? std::string::npos : open.back();
        if (k.kind == PatternPiece::Open)
            open.push_back(k.at);
        if (k.kind == PatternPiece::Close && !open.empty())
            open.pop_back();
    }
    return std::string::npos;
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
        std::size_t open = groupStart(p, at - 1);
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
}

} // namespace hwre
