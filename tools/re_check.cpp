// hushwarden-re check's findings: a table of small checks over the list as
// the plug-in loaded it, the allow comments, and the cost of screening.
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
#include "tools/progress.h"
#include "tools/re_checks.h"
#include "tools/re_cover.h"
#include "tools/sink.h"

namespace hwre {
namespace {

using hwtools::Answer;

// Groups (1..9) that hold a closure, and the groups that back references read.
struct Groups {
    bool closure[VEK_RE_NGROUPS] = {};
    bool read[VEK_RE_NGROUPS] = {};
};

// Walks the program once with a stack of the groups open at each item. A closure marks every open
// group, not just the innermost: in '((a*)b)\1' groups 1 and 2 both get closure, and group 1 gets
// read.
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

// A blank before a '#': the operator meant a comment.
bool indentedComment(const RawLine *raw) {
    if (raw == nullptr || raw->bytes.empty() || (raw->bytes[0] != ' ' && raw->bytes[0] != '\t'))
        return false;
    std::size_t k = raw->bytes.find_first_not_of(" \t");
    return k != std::string::npos && raw->bytes[k] == '#';
}

// Why an item that takes no name byte rules out every cue.
std::string itemReason(const ReItem &it, bool bolFirst, int required) {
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

bool takesNameByte(const unsigned char *item, const hwtools::CueShape &shape) {
    for (int v = 1; v < 256; ++v)
        if (shape.nameBytes[static_cast<std::size_t>(v)] &&
            itemTakes(item, static_cast<unsigned char>(v)))
            return true;
    return false;
}

// Why a pattern that matches no cue does not: the first of its items that no
// cue can meet. Every item lies on every path of a program (there is no
// choice), so an item that no cue byte passes rules out every match.
std::string neverReason(const RawLine *raw, const RegExpDfa &p, const hwtools::CueShape &shape) {
    if (indentedComment(raw))
        return "the line starts with a blank, so it is no comment (only a '#' in the first "
               "column starts one) but a pattern that no cue meets";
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
        bool paren = itemTakes(p.dfa + at, ')');
        if (!takesNameByte(p.dfa + at, shape) && !(required == 0 && paren))
            return itemReason(it, bolFirst, required);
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

// "; it covers the N pattern lines after it (to line L), which ban nothing
// more": said once on a match-all pattern, in place of a W-covered on each
// later line; empty when no pattern follows it.
std::string laterLines(const std::vector<Pattern> &patterns, std::size_t at) {
    const std::size_t later = patterns.size() - at - 1;
    if (later == 0)
        return "";
    return "; it covers the " + std::to_string(later) + " pattern line" + (later == 1 ? "" : "s") +
           " after it (to line " + std::to_string(patterns.back().physical) +
           "), which ban nothing more";
}

void matchesOfPatterns(const Context &c) {
    const std::vector<Pattern> &patterns = c.report.patterns;
    std::vector<const RegExpDfa *> programs;
    for (const Pattern &p : patterns)
        programs.push_back(p.program);
    hwtools::Progress progress("checking the patterns over every cue");
    std::vector<CoverVerdict> verdicts =
        analyseCovers(c.shape, programs, nullptr, progress.counter());
    bool matchAllBefore = false;
    for (std::size_t q = 0; q < patterns.size(); ++q) {
        const Pattern &p = patterns[q];
        const CoverVerdict &v = verdicts[q];
        if (v.never) {
            c.warn(p.line, "W-never",
                   "the pattern never matches a sound cue: " +
                       neverReason(c.list.line(p.line), *p.program, c.shape));
            continue;
        }
        if (v.always)
            c.warn(p.line, "W-always",
                   "the pattern matches every sound cue: it bans all sounds" +
                       (matchAllBefore ? std::string() : laterLines(patterns, q)));
        if (v.coveredBy >= 0 && !matchAllBefore) {
            const Pattern &earlier = patterns[static_cast<std::size_t>(v.coveredBy)];
            c.warn(p.line, "W-covered",
                   "expression " + std::to_string(earlier.expression) + " (line " +
                       std::to_string(earlier.physical) +
                       ") already bans every cue this pattern bans");
        }
        matchAllBefore = matchAllBefore || v.always;
    }
}

// '(a*)\1' sets both read[1] and closure[1] and is reported; '(ab)\1' sets only read[1] and is
// not. Several references to one group still give one finding.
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
// The findings: a row each, with its code, when it is given, and the small
// check that gives it (null: the loader's errors, the cost's budget refusals
// and the allow comments', given where those are read). A check that gives
// more than one code runs once, in the order of its first row; `check --help`
// lists the rows, and each has its test row in the findings' tests.
using Check = void (*)(const Context &);
struct CheckRow {
    FindingCode code;
    Check run;
};
const CheckRow kCheckRows[] = {
    {{"E-read", "the plug-in cannot open or read the file"}, nullptr},
    {{"E-compile", "a pattern does not compile; the text is the compiler's"}, nullptr},
    {{"E-bom", "the file starts with a byte-order mark, which the first pattern holds"}, encoding},
    {{"E-utf16", "the file is UTF-16 or other NUL-rich text: its patterns ban nothing"}, encoding},
    {{"E-binary", "the file is compressed or binary, not a text of patterns"}, encoding},
    {{"W-latin1", "lines in Latin-1 (or another 8-bit encoding) beside UTF-8 lines"}, encoding},
    {{"W-crlf", "pattern lines end in a carriage return (CR-LF endings); said once"},
     carriageReturns},
    {{"W-long", "a line of more than 510 characters is read in pieces"}, longLines},
    {{"W-long-comment", "a comment of more than 510 characters: a later piece is a pattern"},
     longLines},
    {{"W-nul", "a pattern line holds a NUL byte"}, strayBytes},
    {{"W-control", "a pattern holds a control byte"}, strayBytes},
    {{"W-dialect", "a habit of another pattern dialect, with what it means here"}, dialect},
    {{"W-never", "the pattern never matches a sound cue, with the reason"}, matchesOfPatterns},
    {{"W-always", "the pattern matches every sound cue"}, matchesOfPatterns},
    {{"W-covered", "an earlier pattern already bans every cue this one bans"}, matchesOfPatterns},
    {{"W-costly", "a back reference reads a group that holds a closure"}, costlyReferences},
    {{"W-budget", "a cue of the file's worst shapes exhausts a pattern's match budget"}, nullptr},
    {{"W-empty", "the file holds no pattern"}, emptyList},
    {{"W-allow", "an allow comment names no warning code"}, nullptr},
};

void runChecks(const Context &c) {
    std::vector<Check> ran;
    for (const CheckRow &row : kCheckRows) {
        if (row.run == nullptr || std::find(ran.begin(), ran.end(), row.run) != ran.end())
            continue;
        ran.push_back(row.run);
        row.run(c);
    }
}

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
    static const std::vector<FindingCode> codes = [] {
        std::vector<FindingCode> all;
        for (const CheckRow &row : kCheckRows)
            all.push_back(row.code);
        return all;
    }();
    return codes;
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
        r.worstNs = std::max(r.worstNs, best);
        if (state.listWork > r.worstWork || r.worstCue.empty()) {
            r.worstWork = state.listWork;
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
    runChecks(c);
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
