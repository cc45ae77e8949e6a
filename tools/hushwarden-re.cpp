// hushwarden-re: reads banned sound-name files and tries patterns exactly as
// the hushwarden plug-in does, with the plug-in's own line reader, loader,
// chat prefix scanner and pattern engine, inside the stand-in host.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "regexp/listing.h"
#include "regexp/program.h"
#include "regexp/regexp.h"
#include "sound/sound.h"
#include "standin/standin.h"
#include "tools/cue_walk.h"
#include "tools/locate.h"
#include "tools/re_check.h"
#include "tools/re_diff.h"
#include "tools/re_screen.h"
#include "tools/sink.h"

namespace {

using hwre::loadForTest;
using hwre::patternFields;
using hwre::readCorpus;
using hwre::Screener;
using hwre::Screening;
using hwtools::Json;

constexpr int kExitOk = 0;
constexpr int kExitFinding = 1; // a check error, no match, an unreadable file
constexpr int kExitUsage = 2;   // a bad command line

constexpr std::size_t kDefaultSubsSize = 1024;
constexpr std::size_t kMaxSubsSize = 1 << 20;

struct Command {
    const char *name;
    const char *options; // its own options in the usage line, or ""
    const char *operands;
    const char *summary;
    const char *help;        // the rest of its --help
    const char *optionsHelp; // a line for each of its own options, or ""
};

const Command kCommands[] = {
    {"check", "[--strict|-Werror] [-q]", "FILE",
     "read FILE as the plug-in does: its patterns, findings and cost",
     "Reads FILE with the plug-in's own line reader and loader: the same line numbers\n"
     "(pieces of lines longer than 510 characters included), the same lower-casing and\n"
     "the same error texts. Prints each accepted pattern with its expression number\n"
     "and line, each finding as FILE:LINE: error: TEXT [CODE] or FILE:LINE: warning:\n"
     "TEXT [CODE], with the loader's number after the line where it differs from the\n"
     "file's own (FILE:33: (loader line 34) ...), and the list's cost: the patterns\n"
     "that the automaton holds, those the index decides alone, those matched one\n"
     "by one and why, the memory held, and the time of a cue's lookup over cues of\n"
     "the file's own worst shapes.\n"
     "Warnings are given only where they hold for certain. A comment line\n"
     "\"# hushwarden-re: allow CODE...\" silences those warnings on the line after it\n"
     "(on line 1: the file's own too). Exit status 1 on any error, and with\n"
     "--strict on any warning left; 0 otherwise.\n",
     "  --strict, -Werror  every warning is a failure too (exit status 1)\n"
     "  -q, --quiet        the findings only (the JSON document stays whole)\n"},
    {"test", "[--expect banned|passed | --cases CASES | --corpus CHAT]", "FILE [TEXT...|-]",
     "each chat text through the scanner and FILE's list",
     "Loads FILE as the plug-in does, then hands each TEXT (or each line of standard\n"
     "input, with - or no TEXT) to the plug-in's chat prefix scanner. Prints whether\n"
     "the text passes, the reply its sender gets (\"Too many sounds\", \"Sound name too\n"
     "long\", \"Stop making faces\"), or which pattern banned its sound cue: its\n"
     "expression number, line and text, a pattern that ran out of its match budget\n"
     "(every time a cue meets it), and any line the plug-in logs meanwhile. Errors\n"
     "of FILE go to standard error. Exit status 1 when FILE has errors or a verdict\n"
     "differs from the expected one.\n",
     "  --expect VERDICT   every TEXT's expected verdict: banned (the text is refused)\n"
     "                     or passed\n"
     "  --cases CASES      texts and their expected verdicts from the file CASES, a line\n"
     "                     each: TEXT -> banned or TEXT -> passed ('#' lines and empty\n"
     "                     lines skipped)\n"
     "  --corpus CHAT      screens each message of the chat log CHAT (plain text, a\n"
     "                     message a line, or hushwarden-host --json records) and\n"
     "                     reports what each pattern refuses, what the scanner refuses,\n"
     "                     what passes and the patterns that refuse nothing\n"},
    {"diff", "--corpus CHAT [--show N|all]", "OLD NEW",
     "which chat messages change verdict when NEW's list replaces OLD's",
     "Screens each message of the chat log CHAT (as test --corpus reads it) with the\n"
     "plug-in's scanner and the list loaded from OLD, then from NEW, and reports the\n"
     "messages whose verdict changes, grouped by what decides them: banned now by\n"
     "NEW's pattern where OLD's list passed them, passed now where OLD's pattern\n"
     "banned them, and banned by another pattern than before (the same pattern text\n"
     "wherever it stands counts as the same), each group with its count and its\n"
     "first messages. Errors of OLD and NEW go to standard error. Options may stand\n"
     "before or after OLD and NEW. Exit status, as diff(1): 0 when no message\n"
     "changes verdict, 1 when some do, 2 on trouble (a bad command line, a file\n"
     "that cannot be read).\n",
     "  --corpus CHAT      the chat log (several are read in turn)\n"
     "  --show N|all       the first N messages of each group (default 3), or all\n"},
    {"dump", "", "PATTERN", "the compiled program, as the list command shows it",
     "Compiles PATTERN (as given: the banned file's lines are lower-cased first) and\n"
     "prints the listing of its program, line by line, as the operator's list command\n"
     "shows it. Control bytes of the listing are shown as \\xNN. A pattern that does\n"
     "not compile gives its error and exit status 1.\n",
     ""},
    {"match", "", "PATTERN SUBJECT...", "where PATTERN matches each SUBJECT, with its groups",
     "Compiles PATTERN (as given) and searches each SUBJECT with the engine's\n"
     "vek_re_exec: the whole match and each group, as byte positions (start-end, the\n"
     "end exclusive) and texts. A subject on which the matcher stopped (it ran out of\n"
     "its budget, or met damage) is reported as such. Exit status 1 unless every\n"
     "SUBJECT matched.\n",
     ""},
    {"subs", "[--size N]", "PATTERN SUBJECT TEMPLATE",
     "TEMPLATE filled in from the match of PATTERN",
     "Matches PATTERN (as given) against SUBJECT, then fills in TEMPLATE with the\n"
     "engine's vek_re_subs. In TEMPLATE, & is the whole match, $0 too, $1 to $9 the\n"
     "groups (nothing for a group the pattern does not have), $$ a $, and $ before\n"
     "any other character that character; a $ at the very end stands for itself.\n"
     "Every other byte, \\ included, is copied. Exit status 1 when PATTERN does not\n"
     "match or the result does not fit the buffer.\n",
     "  --size N           the output buffer, in bytes, its closing NUL included\n"
     "                     (default 1024)\n"},
};

const char kUsage[] = "usage: hushwarden-re [--json] COMMAND [--json] [OPTIONS] ARGS...";

std::string usageOf(const Command &c) {
    std::string u = c.name;
    if (*c.options != '\0')
        u += std::string(" ") + c.options;
    return u + " " + c.operands;
}

void printHelp() {
    std::printf("%s\n"
                "       hushwarden-re --help | --version | COMMAND --help\n"
                "\n"
                "Reads banned sound-name files and tries patterns exactly as the hushwarden\n"
                "plug-in does: with its own line reader, loader, chat prefix scanner and\n"
                "pattern engine. Run check on the file before the in-chat reload.\n"
                "\n"
                "Commands:\n",
                kUsage);
    // The usage on a line of its own, the summary under it: no column to overrun.
    for (const Command &c : kCommands)
        std::printf("  %s\n      %s\n", usageOf(c).c_str(), c.summary);
    std::printf("\n"
                "Options:\n"
                "  --json     one JSON document (JSON lines for test) instead of text\n"
                "  --help     this text; COMMAND --help for a command's\n"
                "  --version  the version\n"
                "  --         ends the options: a PATTERN or TEXT may then start with -\n"
                "\n"
                "Options of one command, after its name:\n");
    for (const Command &c : kCommands) {
        if (*c.optionsHelp == '\0')
            continue;
        std::printf(" %s:\n%s", c.name, c.optionsHelp);
    }
    std::printf("\n"
                "Exit status: 0 ok, 1 a finding the command reports as failure (an error in\n"
                "the file, a warning with --strict, a verdict that differs from the expected\n"
                "one, no match, a file that cannot be read), 2 a bad command line.\n"
                "See hushwarden-re(1).\n");
}

void printCommandHelp(const Command &c) {
    std::printf("usage: hushwarden-re %s [--json]%s%s %s\n\n%s\n", c.name,
                *c.options != '\0' ? " " : "", c.options, c.operands, c.help);
    std::printf("%s  --json             one JSON %s instead of text\n"
                "  --help             this text\n",
                c.optionsHelp,
                std::strcmp(c.name, "test") == 0 ? "object a text (JSON lines)" : "document");
    if (std::strcmp(c.name, "check") == 0) {
        std::printf("\nCodes of the findings:\n");
        for (const hwre::FindingCode &f : hwre::findingCodes())
            std::printf("  %-15s %s\n", f.code, f.when);
    }
}

[[noreturn]] void usageError(const std::string &what, const char *command = nullptr) {
    std::fprintf(stderr, "hushwarden-re: %s\n%s\nTry 'hushwarden-re %s--help'.\n",
                 hwtools::printable(what).c_str(), kUsage,
                 command ? (std::string(command) + " ").c_str() : "");
    std::exit(kExitUsage);
}

// ---- The text form ----

std::string bytesOf(const Json &v) { return hwtools::bytesOf(v); }
std::string quoted(const Json &v) { return hwtools::quote(bytesOf(v)); }

void renderRecord(const Json &r, std::string &out) {
    const std::string type = r.at("type");
    if (r.contains("error") && type != "check") {
        return; // said on standard error
    }
    if (type == "check") {
        const std::string file = hwtools::printable(bytesOf(r.at("file")));
        bool quiet = r.value("quiet", false);
        auto where = [](const Json &o) {
            std::string at = std::to_string(o.at("line").get<int>());
            if (o.at("loaderLine") != o.at("line"))
                at += " (loader line " + std::to_string(o.at("loaderLine").get<int>()) + ")";
            return at;
        };
        for (const Json &p : quiet ? Json::array() : r.at("patterns")) {
            out += "expression " + std::to_string(p.at("expression").get<int>());
            out += ", line " + where(p) + ": " + quoted(p.at("text")) + "\n";
        }
        for (const Json &f : r.at("findings")) {
            out += file;
            if (!f.at("line").is_null()) {
                out += ':';
                out += std::to_string(f.at("line").get<int>());
                if (f.at("loaderLine") != f.at("line"))
                    out += ": (loader line " + std::to_string(f.at("loaderLine").get<int>()) + ") ";
            }
            if (f.at("line").is_null() || f.at("loaderLine") == f.at("line"))
                out += ": ";
            out += f.at("error").get<bool>() ? "error: " : "warning: ";
            out += hwtools::printable(bytesOf(f.at("text")));
            out += " [" + f.at("code").get<std::string>() + "]\n";
        }
        if (quiet)
            return;
        auto count = [](int n, const char *what) {
            return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        };
        out += file + ": " + count(static_cast<int>(r.at("patterns").size()), "pattern");
        out += ", " + count(r.at("errors").get<int>(), "error");
        out += ", " + count(r.at("warnings").get<int>(), "warning");
        if (int silenced = r.at("silenced").get<int>(); silenced > 0)
            out += " (" + std::to_string(silenced) + " silenced)";
        out += "; the compiled list takes " + std::to_string(r.at("bytes").get<std::size_t>()) +
               " bytes\n";
        const Json &c = r.at("cost");
        auto n = [&](const char *key) { return std::to_string(c.at(key).get<std::size_t>()); };
        std::size_t automata = c.at("automata").get<std::size_t>();
        out += file + ": the automaton holds " + n("fastPath") + " of " + n("patterns") +
               " patterns (" + n("automata") + (automata == 1 ? " automaton, " : " automata, ") +
               n("states") + " states, " + n("automatonBytes") + " bytes)";
        if (c.at("indexDecides").get<std::size_t>() > 0)
            out += ", the index decides " + n("indexDecides") + " alone";
        if (c.at("slowPath").empty())
            out += "\n";
        else
            out += "; matched one by one:\n";
        for (const Json &p : c.at("slowPath"))
            out += "  expression " + std::to_string(p.at("expression").get<int>()) + ", line " +
                   where(p) + ": " + p.at("why").get<std::string>() + "\n";
        if (c.at("cues").get<std::size_t>() > 0) {
            char figures[160];
            std::snprintf(figures, sizeof figures,
                          "a cue's lookup takes %.2f us at the median and %.2f us at worst, over "
                          "%zu cues of the file's own worst shapes; the worst: ",
                          c.at("typicalNs").get<double>() / 1000,
                          c.at("worstNs").get<double>() / 1000, c.at("cues").get<std::size_t>());
            out += file + ": " + figures + quoted(c.at("worstCue")) + "\n";
        }
    } else if (type == "test") {
        if (r.contains("case"))
            out += hwtools::printable(bytesOf(r.at("case").at("file"))) + ":" +
                   std::to_string(r.at("case").at("line").get<int>()) + ": ";
        out += quoted(r.at("text")) + ": ";
        auto pattern = [&] {
            std::string at = std::to_string(r.at("line").get<int>());
            if (r.at("loaderLine") != r.at("line"))
                at += " (loader line " + std::to_string(r.at("loaderLine").get<int>()) + ")";
            return "expression " + std::to_string(r.at("expression").get<int>()) + ", line " + at +
                   ": " + quoted(r.at("pattern"));
        };
        const std::string verdict = r.at("verdict");
        if (verdict == "pass")
            out += "passes";
        else if (r.contains("budget"))
            out += "refused, as " + pattern() + " ran out of its match budget";
        else if (r.contains("expression"))
            out += "banned by " + pattern();
        else if (r.contains("reason"))
            out += "refused, the sender is told " + quoted(r.at("reason"));
        else
            out += "refused";
        if (r.contains("ok") && !r.at("ok").get<bool>())
            out += std::string("; DIFFERS: expected ") +
                   (r.at("expected") == "banned" ? "banned" : "to pass");
        out += "\n";
        if (r.contains("logs"))
            for (const Json &l : r.at("logs"))
                out += "  the plug-in logs " + quoted(l) + "\n";
    } else if (type == "cases") {
        int differ = r.at("differ").get<int>();
        out += std::to_string(r.at("cases").get<std::size_t>()) + " cases, " +
               (differ == 0 ? std::string("every verdict as expected")
                            : std::to_string(differ) + " differ from the expected verdict") +
               "\n";
    } else if (type == "corpus") {
        const std::string file = hwtools::printable(bytesOf(r.at("file")));
        auto number = [](const Json &v) { return std::to_string(v.get<std::size_t>()); };
        out += file + ": " + number(r.at("messages")) + " messages: " + number(r.at("banned")) +
               " banned by a pattern, " + number(r.at("scanner")) + " refused by the scanner, " +
               number(r.at("passed")) + " passed\n\n";
        char row[96];
        std::snprintf(row, sizeof row, "%10s %10s %6s  %s\n", "refused", "expression", "line",
                      "pattern");
        out += row;
        for (const Json &p : r.at("patterns")) {
            std::snprintf(row, sizeof row, "%10zu %10d %6d  ", p.at("refused").get<std::size_t>(),
                          p.at("expression").get<int>(), p.at("line").get<int>());
            out += row + quoted(p.at("pattern"));
            if (std::size_t budget = p.at("budget").get<std::size_t>(); budget > 0)
                out += " (" + std::to_string(budget) + " as it ran out of its match budget)";
            out += "\n";
        }
        auto examples = [&](const Json &first) {
            for (const Json &e : first)
                out +=
                    "    " + file + ":" + number(e.at("line")) + ": " + quoted(e.at("text")) + "\n";
        };
        bool heading = false;
        for (const Json &p : r.at("patterns")) {
            if (p.at("first").empty())
                continue;
            if (!heading)
                out += "\nthe first messages each pattern refuses:\n";
            heading = true;
            out += "  expression " + std::to_string(p.at("expression").get<int>()) + ":\n";
            examples(p.at("first"));
        }
        if (!r.at("reasons").empty()) {
            out += "\nrefused by no pattern but by the scanner's limits:\n";
            for (const Json &g : r.at("reasons")) {
                out += "  " + quoted(g.at("reason")) + ": " + number(g.at("refused")) + "\n";
                examples(g.at("first"));
            }
        }
        if (!r.at("firstPassed").empty()) {
            out += "\npassed: " + number(r.at("passed")) + "\n";
            examples(r.at("firstPassed"));
        }
        out += "\npatterns that refuse nothing:";
        if (r.at("unused").empty())
            out += " none";
        for (const Json &e : r.at("unused"))
            out += " " + std::to_string(e.get<int>());
        out += r.at("unused").empty() ? "\n" : " (expression numbers)\n";
    } else if (type == "dump") {
        for (const Json &line : r.at("lines"))
            out += hwtools::printable(bytesOf(line), true) + "\n";
    } else if (type == "match") {
        for (const Json &s : r.at("subjects")) {
            out += quoted(s.at("subject")) + ": ";
            if (s.contains("stopped")) {
                out += "the matcher stopped: " + hwtools::printable(bytesOf(s.at("stopped")));
            } else if (!s.at("matched").get<bool>()) {
                out += "no match";
            } else {
                bool first = true;
                for (const Json &g : s.at("groups")) {
                    out += first ? "match "
                                 : ", group " + std::to_string(g.at("group").get<int>()) + " ";
                    first = false;
                    out += std::to_string(g.at("start").get<std::size_t>()) + "-" +
                           std::to_string(g.at("end").get<std::size_t>()) + " " +
                           quoted(g.at("text"));
                }
            }
            out += "\n";
        }
    } else if (type == "subs") {
        out += quoted(r.at("result")) + "\n";
    }
}

// ---- Compiling and matching ----

// The groups a program holds (BOT n), in order of their numbers.
std::vector<int> groupsOf(const RegExpDfa &p) {
    bool present[VEK_RE_NGROUPS] = {};
    ReItem it;
    for (unsigned at = 0; reDecode(p.dfa, at, &it) == nullptr && it.op != END; at += it.length)
        if (it.op == BOT)
            present[it.operand] = true;
    std::vector<int> out;
    for (int n = 1; n < VEK_RE_NGROUPS; ++n)
        if (present[n])
            out.push_back(n);
    return out;
}

// Compiles pattern; on failure says so (stderr for text, the document for JSON).
bool compile(RegExpDfa &dfa, const std::string &pattern, const char *type, hwtools::Sink &sink) {
    if (vek_re_comp(&dfa, pattern.c_str()) == 0)
        return true;
    if (sink.format() == hwtools::Format::JsonLines)
        sink.emit({{"type", type}, {"pattern", hwtools::bytes(pattern)}, {"error", dfa.error}});
    else
        std::fprintf(stderr, "hushwarden-re: %s: %s\n", hwtools::quote(pattern).c_str(), dfa.error);
    return false;
}

Json matchOf(RegExpDfa &dfa, const std::string &subject, RegExpMatches &m) {
    Json s = {{"subject", hwtools::bytes(subject)}};
    dfa.error = nullptr;
    m = RegExpMatches{};
    bool matched = vek_re_exec(&dfa, subject.c_str(), &m) != 0;
    if (dfa.error != nullptr) {
        s["matched"] = false;
        s["stopped"] = dfa.error;
        return s;
    }
    s["matched"] = matched;
    if (!matched)
        return s;
    Json groups = Json::array();
    std::vector<int> numbers = groupsOf(dfa);
    numbers.insert(numbers.begin(), 0);
    for (int n : numbers) {
        if (m.bopat[n] == nullptr || m.eopat[n] == nullptr)
            continue;
        auto start = static_cast<std::size_t>(m.bopat[n] - subject.c_str());
        auto end = static_cast<std::size_t>(m.eopat[n] - subject.c_str());
        std::string text = end > start ? subject.substr(start, end - start) : std::string();
        groups.push_back(
            {{"group", n}, {"start", start}, {"end", end}, {"text", hwtools::bytes(text)}});
    }
    s["groups"] = std::move(groups);
    return s;
}

// ---- The commands ----

struct CheckOptions {
    bool strict = false; // warnings fail too
    bool quiet = false;  // findings only
};

Json lineFields(int loaderLine, int physical) {
    return {{"line", physical == 0 ? Json(nullptr) : Json(physical)},
            {"loaderLine", loaderLine == 0 ? Json(nullptr) : Json(loaderLine)}};
}

int runCheck(const std::string &file, const CheckOptions &options, hwtools::Sink &sink) {
    hwtools::CueShape shape = hwtools::scannerCueShape();
    hwre::BannedList list;
    std::string why;
    if (!list.load(file, why)) {
        std::fprintf(stderr, "hushwarden-re: cannot read %s: %s\n",
                     hwtools::printable(file).c_str(), why.c_str());
        return kExitFinding;
    }
    hwre::CostReport cost = hwre::cost(list);
    hwre::CheckReport report = hwre::check(list, shape, &cost);
    Json slow = Json::array();
    for (const hwre::SlowPattern &p : cost.slow) {
        Json o = {{"expression", p.expression}};
        o.update(lineFields(p.line, p.physical));
        o["why"] = p.why;
        slow.push_back(std::move(o));
    }
    Json costs = {{"patterns", report.patterns.size()},
                  {"fastPath", cost.matcher.held},
                  {"indexDecides", cost.matcher.indexed},
                  {"automata", cost.matcher.automata},
                  {"states", cost.matcher.states},
                  {"automatonBytes", cost.matcher.bytes},
                  {"slowPath", std::move(slow)},
                  {"bytes", cost.bytes},
                  {"cues", cost.cues},
                  {"typicalNs", cost.typicalNs},
                  {"worstNs", cost.worstNs},
                  {"worstCue", hwtools::bytes(cost.worstCue)}};
    Json patterns = Json::array();
    for (const hwre::Pattern &p : report.patterns) {
        Json o = {{"expression", p.expression}};
        o.update(lineFields(p.line, p.physical));
        o["text"] = hwtools::bytes(p.text);
        patterns.push_back(std::move(o));
    }
    Json findings = Json::array();
    for (const hwre::Finding &f : report.findings) {
        Json o = lineFields(f.line, f.physical);
        o["error"] = f.error;
        o["code"] = f.code;
        o["text"] = hwtools::bytes(f.text);
        findings.push_back(std::move(o));
    }
    Json r = {{"type", "check"},
              {"file", hwtools::bytes(file)},
              {"patterns", std::move(patterns)},
              {"findings", std::move(findings)},
              {"errors", report.errors},
              {"warnings", report.warnings},
              {"silenced", report.silenced},
              {"bytes", report.bytes},
              {"cost", std::move(costs)}};
    if (options.quiet && sink.format() == hwtools::Format::Text)
        r["quiet"] = true;
    sink.emit(r);
    if (report.errors != 0 || (options.strict && report.warnings != 0))
        return kExitFinding;
    return kExitOk;
}

// ---- test: texts, cases and a corpus through the plug-in's own screening ----

struct TestOptions {
    std::string expect; // banned or passed: every TEXT's expected verdict
    std::string cases;  // a file of TEXT -> VERDICT lines
    std::string corpus; // a chat log
};

Json testRecord(const Screener &screener, const std::string &text, const Screening &s) {
    Json r = {{"type", "test"},
              {"text", hwtools::bytes(text)},
              {"verdict", s.refused ? "refuse" : "pass"}};
    if (!s.reason.empty())
        r["reason"] = hwtools::bytes(s.reason);
    if (const hwre::Pattern *p = screener.pattern(s.expression)) {
        r.update(patternFields(*p));
        if (s.budget)
            r["budget"] = true;
    }
    if (!s.logs.empty()) {
        Json logs = Json::array();
        for (const std::string &l : s.logs)
            logs.push_back(hwtools::bytes(l));
        r["logs"] = std::move(logs);
    }
    return r;
}

// A cases file: "TEXT -> banned" or "TEXT -> passed" a line; '#' lines and
// empty lines are skipped. The text is everything before the last " -> ".
struct Case {
    int line = 0;
    std::string text;
    std::string expect;
};

bool readCases(const std::string &file, std::vector<Case> &out) {
    std::ifstream in(file, std::ios::binary);
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !in) {
        std::fprintf(
            stderr, "hushwarden-re: cannot read %s: %s\n", hwtools::printable(file).c_str(),
            stat(file.c_str(), &st) != 0 ? std::strerror(errno) : "it is not a regular file");
        return false;
    }
    int lineno = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t arrow = line.rfind(" -> ");
        std::string verdict = arrow == std::string::npos ? "" : line.substr(arrow + 4);
        if (verdict != "banned" && verdict != "passed") {
            std::fprintf(stderr,
                         "hushwarden-re: %s:%d: a case is TEXT -> banned or TEXT -> passed, "
                         "not %s\n",
                         hwtools::printable(file).c_str(), lineno, hwtools::quote(line).c_str());
            return false;
        }
        out.push_back({lineno, line.substr(0, arrow), verdict});
    }
    return true;
}

int runCorpus(hwre::BannedList &list, const std::string &corpus, hwtools::Sink &sink);

int runTest(const std::string &file, const std::vector<std::string> &texts,
            const TestOptions &options, hwtools::Sink &sink) {
    hwre::BannedList list;
    int errors = 0;
    if (!loadForTest(list, file, errors))
        return kExitFinding;
    if (!options.corpus.empty()) {
        int status = runCorpus(list, options.corpus, sink);
        return errors != 0 ? kExitFinding : status;
    }
    std::vector<Case> cases;
    if (!options.cases.empty() && !readCases(options.cases, cases))
        return kExitFinding;
    if (options.cases.empty()) {
        std::vector<std::string> all = texts;
        if (texts.empty() || (texts.size() == 1 && texts[0] == "-")) {
            all.clear();
            for (std::string line; std::getline(std::cin, line);)
                all.push_back(line);
        }
        for (const std::string &t : all)
            cases.push_back({0, t, options.expect});
    }
    Screener screener(list);
    int differ = 0;
    for (const Case &c : cases) {
        Json r = testRecord(screener, c.text, screener.screen(c.text));
        if (!c.expect.empty()) {
            bool banned = r.at("verdict") == "refuse";
            bool ok = banned == (c.expect == "banned");
            r["expected"] = c.expect;
            r["ok"] = ok;
            if (c.line != 0)
                r["case"] = {{"file", hwtools::bytes(options.cases)}, {"line", c.line}};
            differ += ok ? 0 : 1;
        }
        sink.emit(r);
    }
    bool expecting = !options.expect.empty() || !options.cases.empty();
    if (expecting)
        sink.emit(
            {{"type", "cases"}, {"cases", cases.size()}, {"differ", differ}, {"errors", errors}});
    return errors != 0 || differ != 0 ? kExitFinding : kExitOk;
}

// ---- test --corpus: what a list would refuse in a chat log ----

constexpr std::size_t kFirstLines = 3; // examples kept per row

struct CorpusRow {
    std::size_t count = 0;
    std::size_t budget = 0; // of count: refused as its budget ran out
    Json first = Json::array();
    void add(std::size_t line, const std::string &text, bool ranOut = false) {
        ++count;
        budget += ranOut ? 1 : 0;
        if (first.size() < kFirstLines)
            first.push_back({{"line", line}, {"text", hwtools::bytes(text)}});
    }
};

int runCorpus(hwre::BannedList &list, const std::string &corpus, hwtools::Sink &sink) {
    Screener screener(list);
    const std::vector<hwre::Pattern> &patterns = list.patterns();
    std::vector<CorpusRow> byPattern(patterns.size());
    std::map<std::string, CorpusRow> byReason;
    CorpusRow passed;
    std::size_t messages = 0;
    bool read = readCorpus(corpus, [&](std::size_t line, const std::string &text) {
        ++messages;
        Screening s = screener.screen(text);
        if (!s.refused)
            passed.add(line, text);
        else if (s.expression >= 1 && static_cast<std::size_t>(s.expression) <= patterns.size())
            byPattern[static_cast<std::size_t>(s.expression) - 1].add(line, text, s.budget);
        else
            byReason[s.reason.empty() ? "refused" : s.reason].add(line, text);
    });
    if (!read)
        return kExitFinding;
    Json rows = Json::array();
    Json unused = Json::array();
    std::size_t banned = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        Json row = patternFields(patterns[i]);
        row["refused"] = byPattern[i].count;
        row["budget"] = byPattern[i].budget;
        row["first"] = byPattern[i].first;
        banned += byPattern[i].count;
        if (byPattern[i].count == 0)
            unused.push_back(patterns[i].expression);
        rows.push_back(std::move(row));
    }
    Json reasons = Json::array();
    std::size_t scanner = 0;
    for (const auto &[reason, row] : byReason) {
        reasons.push_back(
            {{"reason", hwtools::bytes(reason)}, {"refused", row.count}, {"first", row.first}});
        scanner += row.count;
    }
    sink.emit({{"type", "corpus"},
               {"file", hwtools::bytes(corpus)},
               {"messages", messages},
               {"banned", banned},
               {"scanner", scanner},
               {"passed", passed.count},
               {"patterns", std::move(rows)},
               {"reasons", std::move(reasons)},
               {"firstPassed", passed.first},
               {"unused", std::move(unused)}});
    return kExitOk;
}

int runDump(const std::string &pattern, hwtools::Sink &sink) {
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "dump", sink))
        return kExitFinding;
    standin::Host host;
    dfadump(nullptr, dfa.dfa);
    Json lines = Json::array();
    for (const standin::Event &e : host.events)
        if (e.kind == standin::EventKind::Log)
            lines.push_back(hwtools::bytes(e.text));
    sink.emit(
        {{"type", "dump"}, {"pattern", hwtools::bytes(pattern)}, {"lines", std::move(lines)}});
    return kExitOk;
}

int runMatch(const std::string &pattern, const std::vector<std::string> &subjects,
             hwtools::Sink &sink) {
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "match", sink))
        return kExitFinding;
    Json results = Json::array();
    bool all = true;
    for (const auto &subject : subjects) {
        RegExpMatches m{};
        Json s = matchOf(dfa, subject, m);
        all = all && s.at("matched").get<bool>();
        results.push_back(std::move(s));
    }
    sink.emit({{"type", "match"},
               {"pattern", hwtools::bytes(pattern)},
               {"subjects", std::move(results)}});
    return all ? kExitOk : kExitFinding;
}

int runSubs(const std::string &pattern, const std::string &subject, const std::string &templ,
            std::size_t size, hwtools::Sink &sink) {
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "subs", sink))
        return kExitFinding;
    RegExpMatches m{};
    Json s = matchOf(dfa, subject, m);
    Json r = {{"type", "subs"},
              {"pattern", hwtools::bytes(pattern)},
              {"subject", hwtools::bytes(subject)},
              {"template", hwtools::bytes(templ)},
              {"size", size}};
    std::string why;
    if (!s.at("matched").get<bool>()) {
        why = s.contains("stopped") ? "the matcher stopped: " + s.at("stopped").get<std::string>()
                                    : "the pattern does not match the subject";
    } else if (templ.empty()) {
        why = "the template is empty";
    } else {
        std::vector<char> buf(size, '\0');
        if (vek_re_subs(templ.c_str(), buf.data(), buf.data() + buf.size(), &m) == 0)
            why = "the result does not fit in " + std::to_string(size) + " bytes";
        else
            r["result"] = hwtools::bytes(buf.data());
    }
    if (!why.empty()) {
        r["error"] = why;
        if (sink.format() == hwtools::Format::JsonLines)
            sink.emit(r);
        else
            std::fprintf(stderr, "hushwarden-re: %s\n", why.c_str());
        return kExitFinding;
    }
    sink.emit(r);
    return kExitOk;
}

} // namespace

int main(int argc, char **argv) {
    enum { kJson = 1000, kHelp, kVersion, kSize, kStrict, kExpect, kCases, kCorpus };
    static const option globalOptions[] = {{"json", no_argument, nullptr, kJson},
                                           {"help", no_argument, nullptr, kHelp},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
    bool json = false;
    opterr = 0;
    // Options before the command; '+' stops at the command word.
    for (int opt; (opt = getopt_long(argc, argv, "+:h", globalOptions, nullptr)) != -1;) {
        switch (opt) {
        case kJson: json = true; break;
        case 'h':
        case kHelp: printHelp(); return kExitOk;
        case kVersion:
            std::printf("hushwarden-re (hushwarden) %s\n", hwtools::kVersion);
            return kExitOk;
        default: usageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    if (optind >= argc)
        usageError("no command given (check, test, diff, dump, match or subs)");
    const std::string name = argv[optind];
    const Command *command = nullptr;
    for (const Command &c : kCommands)
        if (name == c.name)
            command = &c;
    if (command == nullptr)
        usageError("unknown command '" + name + "'");

    if (name == "diff") // its options stand anywhere before "--", as diff(1)'s do
        return hwre::diffCommand(argc - optind, argv + optind, json,
                                 {[&] { printCommandHelp(*command); },
                                  [&](const std::string &what) { usageError(what, "diff"); }});

    // The command's own options, up to its first operand or "--".
    static const option commandOptions[] = {{"json", no_argument, nullptr, kJson},
                                            {"help", no_argument, nullptr, kHelp},
                                            {"size", required_argument, nullptr, kSize},
                                            {"strict", no_argument, nullptr, kStrict},
                                            {"quiet", no_argument, nullptr, 'q'},
                                            {"expect", required_argument, nullptr, kExpect},
                                            {"cases", required_argument, nullptr, kCases},
                                            {"corpus", required_argument, nullptr, kCorpus},
                                            {nullptr, 0, nullptr, 0}};
    int subArgc = argc - optind;
    char **subArgv = argv + optind;
    optind = 0; // start afresh on the command's words
    std::size_t size = kDefaultSubsSize;
    CheckOptions checkOptions;
    TestOptions testOptions;
    auto testOnly = [&](const char *option) {
        if (name != "test")
            usageError(std::string(option) + " is an option of test only", command->name);
    };
    auto checkOnly = [&](const char *option) {
        if (name != "check")
            usageError(std::string(option) + " is an option of check only", command->name);
    };
    for (int opt; (opt = getopt_long(subArgc, subArgv, "+:hqW:", commandOptions, nullptr)) != -1;) {
        switch (opt) {
        case 'W':
            if (std::strcmp(optarg, "error") != 0)
                usageError("unknown option '-W" + std::string(optarg) + "' (-Werror is --strict)",
                           command->name);
            [[fallthrough]];
        case kStrict:
            checkOnly(opt == 'W' ? "-Werror" : "--strict");
            checkOptions.strict = true;
            break;
        case 'q':
            checkOnly("-q");
            checkOptions.quiet = true;
            break;
        case kExpect:
            testOnly("--expect");
            if (std::strcmp(optarg, "banned") != 0 && std::strcmp(optarg, "passed") != 0)
                usageError("--expect needs banned or passed, not '" + std::string(optarg) + "'",
                           command->name);
            testOptions.expect = optarg;
            break;
        case kCases:
            testOnly("--cases");
            testOptions.cases = optarg;
            break;
        case kCorpus:
            testOnly("--corpus");
            testOptions.corpus = optarg;
            break;
        case kJson: json = true; break;
        case 'h':
        case kHelp: printCommandHelp(*command); return kExitOk;
        case kSize: {
            char *end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(optarg, &end, 10);
            if (name != "subs")
                usageError("--size is an option of subs only", command->name);
            if (*optarg == '\0' || *end != '\0' || errno != 0 || n < 1 || n > kMaxSubsSize ||
                optarg[0] == '-')
                usageError("--size needs a number of bytes from 1 to " +
                               std::to_string(kMaxSubsSize) + ", not '" + optarg + "'",
                           command->name);
            size = static_cast<std::size_t>(n);
            break;
        }
        case ':': usageError(std::string(subArgv[optind - 1]) + " needs a value", command->name);
        default:
            usageError("unknown option '" + std::string(subArgv[optind - 1]) + "'", command->name);
        }
    }
    std::vector<std::string> operands(subArgv + optind, subArgv + subArgc);

    hwtools::Sink sink(stdout, json ? hwtools::Format::JsonLines : hwtools::Format::Text,
                       renderRecord);
    auto need = [&](std::size_t least, std::size_t most) {
        if (operands.size() < least)
            usageError(std::string(command->name) + " needs " + command->operands, command->name);
        if (operands.size() > most)
            usageError("too many operands for " + std::string(command->name) + " (" +
                           command->name + " " + command->operands + ")",
                       command->name);
    };
    if (name == "check") {
        need(1, 1);
        return runCheck(operands[0], checkOptions, sink);
    }
    if (name == "test") {
        bool fromFile = !testOptions.cases.empty() || !testOptions.corpus.empty();
        need(1, fromFile ? 1 : static_cast<std::size_t>(-1));
        if (!testOptions.corpus.empty() &&
            (!testOptions.cases.empty() || !testOptions.expect.empty()))
            usageError("--corpus goes without --cases and --expect", command->name);
        if (!testOptions.cases.empty() && !testOptions.expect.empty())
            usageError("--cases holds its own verdicts: it goes without --expect", command->name);
        return runTest(operands[0], {operands.begin() + 1, operands.end()}, testOptions, sink);
    }
    if (name == "dump") {
        need(1, 1);
        return runDump(operands[0], sink);
    }
    if (name == "match") {
        need(2, static_cast<std::size_t>(-1));
        return runMatch(operands[0], {operands.begin() + 1, operands.end()}, sink);
    }
    need(3, 3);
    return runSubs(operands[0], operands[1], operands[2], size, sink);
}
