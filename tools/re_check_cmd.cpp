// hushwarden-re check: the file read as the plug-in reads it, its findings and
// its cost, as one record.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cue_walk.h"
#include "tools/re_check.h"
#include "tools/re_cli.h"

namespace hwre {
namespace {

using hwtools::Json;

// Zero stands for "no such line" in both numbers and becomes null, so the two keys are present in
// each object built from this.
Json lineFields(int loaderLine, int physical) {
    return {{"line", physical == 0 ? Json(nullptr) : Json(physical)},
            {"loaderLine", loaderLine == 0 ? Json(nullptr) : Json(loaderLine)}};
}

Json costFields(const CostReport &cost, const CheckReport &report, bool timings) {
    Json slow = Json::array();
    for (const SlowPattern &p : cost.slow) {
        Json o = {{"expression", p.expression}};
        // update merges the two line keys into the object begun with the expression number;
        // checkRecord builds its pattern rows the same way.
        o.update(lineFields(p.line, p.physical));
        o["why"] = p.why;
        slow.push_back(std::move(o));
    }
    Json costs = {{"patterns", report.patterns.size()},   {"fastPath", cost.matcher.held},
                  {"indexDecides", cost.matcher.indexed}, {"automata", cost.matcher.automata},
                  {"states", cost.matcher.states},        {"automatonBytes", cost.matcher.bytes},
                  {"slowPath", std::move(slow)},          {"bytes", cost.bytes}};
    if (timings) {
        costs["cues"] = cost.cues;
        costs["typicalNs"] = cost.typicalNs;
        costs["worstNs"] = cost.worstNs;
        costs["worstCue"] = hwtools::bytes(cost.worstCue);
        costs["worstWork"] = cost.worstWork;
    }
    return costs;
}

// The search resumes after the inserted text, so a replacement that contains from is not expanded
// again: "a" to "aa" in "ba" gives "baa" and stops. from must not be empty, since find would then
// succeed at each step.
void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Standard input, copied to a private file that the plug-in's reader can open.
class StdinCopy {
  public:
    StdinCopy() = default;
    // Copying is deleted because two objects with one path would both unlink it.
    StdinCopy(const StdinCopy &) = delete;
    StdinCopy &operator=(const StdinCopy &) = delete;
    ~StdinCopy() {
        // An empty path means that mkstemp created nothing, so there is nothing to remove.
        if (!path_.empty())
            unlink(path_.c_str());
    }
    bool fill(std::string &why) {
        const char *dir = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. mkstemp overwrites the six X's in
        // place, so it needs the string's own writable buffer.
        std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                           "/hushwarden-re-stdin-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        // The path is stored before the copying starts, so the destructor also removes a
        // half-written file when fill fails below.
        path_ = name;
        char buf[1 << 16];
        // A result of zero is the end of input and ends the loop; a read interrupted by a signal
        // is tried again.
        for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || write(fd, buf, static_cast<std::size_t>(n)) != n) {
                why = std::strerror(errno);
                close(fd);
                return false;
            }
        }
        close(fd);
        return true;
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The check record: findings first, the patterns and the cost for --list and
// --cost (the JSON document holds all but the timings unless asked).
Json checkRecord(const std::string &file, const CheckReport &report, const CostReport *cost,
                 const Options &options) {
    Json patterns = Json::array();
    for (const Pattern &p : report.patterns) {
        Json o = {{"expression", p.expression}};
        o.update(lineFields(p.line, p.physical));
        o["text"] = hwtools::bytes(p.text);
        patterns.push_back(std::move(o));
    }
    Json findings = Json::array();
    for (const Finding &f : report.findings) {
        Json o = lineFields(f.line, f.physical);
        // A finding without a line has no column either. One with a line but column 0, as
        // Context::warn and Context::fail make, is reported at column 1.
        o["column"] = f.line == 0 ? Json(nullptr) : Json(std::max(1, f.column));
        o["error"] = f.error;
        o["code"] = f.code;
        o["text"] = hwtools::bytes(f.text);
        if (!f.advice.empty())
            o["advice"] = hwtools::bytes(f.advice);
        // This tests the raw column, not the one raised to 1 above, so a finding about a whole
        // line carries no source.
        if (f.column > 0 && !f.source.empty())
            o["source"] = hwtools::bytes(f.source);
        findings.push_back(std::move(o));
    }
    // runCheck's exit status repeats this condition, so the two must change together. With no
    // errors and two warnings the verdict is "passed", or "failed" under strict.
    bool passed = report.errors == 0 && !(options.strict && report.warnings != 0);
    Json r = {{"type", "check"},
              {"bytes", report.bytes},
              {"file", hwtools::bytes(file)},
              {"verdict", passed ? "passed" : "failed"},
              {"findings", std::move(findings)},
              {"errors", report.errors},
              {"warnings", report.warnings},
              {"silenced", report.silenced},
              {"patterns", std::move(patterns)}};
    if (cost != nullptr)
        r["cost"] = costFields(*cost, report, options.cost);
    // renderRecord receives nothing but the record, so the display settings have to travel inside
    // it; the JSON form leaves them out.
    if (!options.json) {
        r["quiet"] = options.quiet;
        r["list"] = options.list;
        r["showCost"] = options.cost;
        r["color"] = options.color;
    }
    return r;
}

} // namespace

// Expects at least one operand. An unreadable file still yields a check record, so a reader of the
// output meets one form in both cases.
int runCheck(const std::vector<std::string> &operands, const Options &options,
             hwtools::Sink &sink) {
    const std::string &file = operands[0];
    const std::string shown = file == "-" ? "<stdin>" : file;
    hwtools::CueShape shape = hwtools::scannerCueShape();
    BannedList list;
    std::string why;
    // Lives until the function returns, because the temporary file must exist while it is loaded
    // and its path is needed again for the findings.
    StdinCopy copy;
    // The && keeps load from running after a failed copy, so why still tells what went wrong
    // first.
    bool loaded =
        file == "-" ? copy.fill(why) && list.load(copy.path(), why) : list.load(file, why);
    if (!loaded) {
        CheckReport report;
        report.findings.push_back(
            {0, 0, true, "E-read", "cannot read the file: " + why, 0, {}, {}});
        report.errors = 1;
        sink.emit(checkRecord(shown, report, nullptr, options));
        return kExitFinding;
    }
    // The qualifier is needed: the variable being declared already hides the function of the same
    // name. The cost comes first because check takes it as input.
    CostReport cost = hwre::cost(list);
    CheckReport report = check(list, shape, &cost);
    // A finding text that names the loaded file would show the temporary path, which means nothing
    // to the user and is gone after the run.
    if (file == "-")
        for (Finding &f : report.findings)
            replaceAll(f.text, copy.path(), shown);
    sink.emit(checkRecord(shown, report, &cost, options));
    return report.errors != 0 || (options.strict && report.warnings != 0) ? kExitFinding : kExitOk;
}

} // namespace hwre
