// hushwarden-re's view of a banned sound-name file: read by the plug-in's own
// line reader and loader inside the stand-in host, then checked.
#ifndef HUSHWARDEN_TOOLS_RE_CHECK_H
#define HUSHWARDEN_TOOLS_RE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/hushwarden.h"
#include "standin/standin.h"
#include "tools/cue_walk.h"

namespace hwre {

// One line or piece of a long line, as the reader delivered it.
struct RawLine {
    int lineno = 0;
    std::string bytes; // line feed kept, not lower-cased
};

// The pattern the loader compiles from a line: up to a NUL, without the line
// feed, lower-cased by the plug-in's own makeLowerCase.
std::string patternText(const RawLine &line);

// One finding of check. Its code is stable (scripts and allow comments name
// it); E- codes are errors, W- codes warnings.
struct Finding {
    int line = 0;     // the loader's number of the line or piece; 0: the file as a whole
    int physical = 0; // the file's own line, as an editor counts; 0 with line
    bool error = false;
    std::string code;
    std::string text;
    int column = 0;     // the byte of the line it points at, from 1; 0: the line as a whole
    std::string source; // with a column: the pattern, for a caret line under it
    std::string advice; // what to write instead, compiled before it is given; or ""
};

// Every code a finding can have, with a line that says when it is given.
struct FindingCode {
    const char *code;
    const char *when;
};
const std::vector<FindingCode> &findingCodes();

struct Pattern {
    int expression = 0;
    int line = 0;     // the loader's number
    int physical = 0; // the file's own line
    std::string text;
    const RegExpDfa *program = nullptr;
};

// The plug-in's list, loaded from one file, for as long as this lives.
class BannedList {
  public:
    BannedList();
    ~BannedList();
    BannedList(const BannedList &) = delete;
    BannedList &operator=(const BannedList &) = delete;

    // false when the file cannot be read (why says so); the loader's reports of
    // bad lines are in findings.
    bool load(const std::string &file, std::string &why);

    const std::string &file() const { return file_; }
    standin::Host &host() { return *host_; }
    MyState &state() { return state_; }
    const MyState &state() const { return state_; }
    const std::vector<RawLine> &lines() const { return lines_; }
    const std::vector<Pattern> &patterns() const { return patterns_; }
    const std::vector<Finding> &findings() const { return findings_; }
    // The line a pattern was read from, or null.
    const RawLine *line(int lineno) const;
    // The file's own line that holds the loader's line or piece lineno (0 for 0).
    int physical(int lineno) const;

  private:
    std::unique_ptr<standin::Host> host_;
    std::string file_;
    std::string so_ = "hushwarden.so";
    std::vector<char *> argv_;
    MyState state_{};
    std::vector<RawLine> lines_;
    std::vector<int> physical_; // by lines_ index
    std::vector<Pattern> patterns_;
    std::vector<Finding> findings_;
};

struct CheckReport {
    std::vector<Pattern> patterns;
    std::vector<Finding> findings; // by physical line; the file's own ones first
    std::size_t bytes = 0;         // host memory the compiled list holds
    int errors = 0;
    int warnings = 0; // not counting the silenced ones
    int silenced = 0; // warnings an allow comment silenced (not in findings)
};

// The head of the plug-in's log line for a cue that the list's budget refused,
// as a scanf format: the expression number and the file line it ran out at.
inline constexpr char kBudgetLog[] =
    "The banned list ran out of its match budget at expression %d (line %d";

// What the list matcher holds, as the tools report it.
struct MatcherView {
    bool automaton = false;   // there is an automaton at all
    int held = 0;             // patterns the automaton holds (the fast path)
    std::size_t bytes = 0;    // the automata's blocks
    std::uint32_t states = 0; // their states
    std::uint32_t automata = 0;
    int indexed = 0;           // plain patterns that the index decides alone
    std::vector<bool> plain;   // by expression - 1: not in the automata
    std::vector<bool> decided; // by expression - 1: plain, and the index decides it alone
    std::vector<bool> backRef; // by expression - 1: has a back reference (the loader's survey)
};

// The one reader of the list matcher's reports (reListReport, reListKinds): with rearm, the list's
// budget log is made due again, so that every cue that exhausts the budget is logged, not just the
// first.
MatcherView matcherView(MyState &state, bool rearm);

// What screening with the list costs, as the plug-in holds it.
struct SlowPattern {
    int expression = 0;
    int line = 0;
    int physical = 0;
    std::string why;
};
struct CostReport {
    MatcherView matcher;
    std::vector<SlowPattern> slow; // the patterns matched one by one
    std::size_t bytes = 0;         // host memory the compiled list holds
    std::size_t cues = 0;          // cues of the file's own worst shapes, each timed
    double typicalNs = 0;          // the median cue's lookup
    double worstNs = 0;            // the slowest cue's lookup
    // The cue of the most work as the plug-in counts it (a figure that no
    // busy machine changes), and that work.
    std::string worstCue;
    uint64_t worstWork = 0;
    // Cues that made a pattern run out of its match budget (refused for it).
    std::vector<std::pair<int, std::string>> budget; // expression, cue
};

// Times each pattern's worst shapes of cue through the plug-in's own lookup.
CostReport cost(BannedList &list);

// An allow comment: "# hushwarden-re: allow CODE..." on the line before a
// finding's line silences its warnings of those codes.
inline constexpr char kAllowComment[] = "# hushwarden-re: allow";

// Every error of the loader and every warning that holds for certain.
// With a cost report, its budget refusals are findings too.
CheckReport check(const BannedList &list, const hwtools::CueShape &shape,
                  const CostReport *cost = nullptr);

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_CHECK_H
