// hushwarden-re's text form: each kind of record the commands emit has a
// renderer of its own; the JSON form is the records themselves.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/re_cli.h"
#include "tools/re_diff.h"

namespace hwre {
namespace {

using hwtools::Json;

std::string bytesOf(const Json &v) { return hwtools::bytesOf(v); }
std::string quoted(const Json &v) { return hwtools::quote(bytesOf(v)); }

// "FILE:LINE:COL: " as compilers write it; "FILE: " for the file as a whole.
std::string findingPlace(const std::string &file, const Json &f) {
    // A null line marks a finding about the whole file. Otherwise the column is added if the
    // record has one, as in "banned.txt:12:5: "; a missing column and a null one are treated
    // alike.
    if (f.at("line").is_null())
        return file + ": ";
    std::string at = file + ":" + std::to_string(f.at("line").get<int>());
    if (f.contains("column") && !f.at("column").is_null())
        at += ":" + std::to_string(f.at("column").get<int>());
    return at + ": ";
}

std::string where(const Json &o) {
    std::string at = std::to_string(o.at("line").get<int>());
    if (o.at("loaderLine") != o.at("line"))
        at += " (loader line " + std::to_string(o.at("loaderLine").get<int>()) + ")";
    return at;
}

// The reset at the end keeps the colour from running into the text that follows; with color off
// the text comes back unchanged.
std::string paint(bool color, const char *sgr, const std::string &text) {
    return color ? std::string("\033[") + sgr + "m" + text + "\033[0m" : text;
}

// The pattern under a finding with a column, and a caret under that column.
void caretLines(const Json &f, std::string &out) {
    // A finding with a source must have a column key, even if null, since at() throws on a missing
    // key.
    if (!f.contains("source") || f.at("column").is_null())
        return;
    const std::string source = bytesOf(f.at("source"));
    const auto column = f.at("column").get<std::size_t>();
    std::string shown;
    std::size_t caret = 0;
    // Each byte is made printable by itself, because one byte may take several characters on
    // screen. The column counts source bytes from 1, so the caret moves by the shown width of the
    // bytes before it: at column 3, with one byte shown as one character and the next as two, it
    // is indented by 3.
    for (std::size_t k = 0; k < source.size(); ++k) {
        std::string one = hwtools::printable(source.substr(k, 1));
        if (k + 1 < column)
            caret += one.size();
        shown += one;
    }
    out += "    " + shown + "\n    " + std::string(caret, ' ') + "^\n";
}

// Expects file to be printable already, while the text and advice are raw bytes from the record
// and are made printable here.
void renderFinding(const std::string &file, const Json &f, bool color, std::string &out) {
    out += paint(color, "1", findingPlace(file, f));
    out += f.at("error").get<bool>() ? paint(color, "1;31", "error:") + " "
                                     : paint(color, "1;35", "warning:") + " ";
    out += hwtools::printable(bytesOf(f.at("text")));
    if (f.contains("advice"))
        out += " (" + hwtools::printable(bytesOf(f.at("advice"))) + ")";
    if (!f.at("line").is_null() && f.at("loaderLine") != f.at("line"))
        out += " (loader line " + std::to_string(f.at("loaderLine").get<int>()) + ")";
    // The newline must be written before caretLines adds the pattern and the caret as lines of
    // their own.
    out += " [" + f.at("code").get<std::string>() + "]\n";
    caretLines(f, out);
}

// Takes the singular and adds an s for any number but one: "0 patterns", "1 pattern", "2
// patterns". It suits just those words that form their plural so.
std::string count(std::size_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void renderCost(const std::string &file, const Json &c, std::string &out) {
    // Reads a figure by its key as an unsigned number; a record that lacks the key makes at()
    // throw, so the cost record must be complete up to the slow path.
    auto n = [&](const char *key) { return std::to_string(c.at(key).get<std::size_t>()); };
    std::size_t automata = c.at("automata").get<std::size_t>();
    out += file + ": the compiled list takes " + n("bytes") + " bytes; the automaton holds " +
           n("fastPath") + " of " + n("patterns") + " patterns (" + n("automata") +
           (automata == 1 ? " automaton, " : " automata, ") + n("states") + " states, " +
           n("automatonBytes") + " bytes)";
    if (c.at("indexDecides").get<std::size_t>() > 0)
        out += ", the index decides " + n("indexDecides") + " alone";
    // The first line is still open here. It ends at once when no pattern is on the slow path, else
    // it introduces the indented list below.
    out += c.at("slowPath").empty() ? "\n" : "; matched one by one:\n";
    for (const Json &p : c.at("slowPath"))
        out += "  expression " + std::to_string(p.at("expression").get<int>()) + ", line " +
               where(p) + ": " + p.at("why").get<std::string>() + "\n";
    // The timings are optional: without cues there is nothing measured to tell, and the keys read
    // below may be absent.
    if (!c.contains("cues") || c.at("cues").get<std::size_t>() == 0)
        return;
    // The buffer holds the fixed wording and the figures alone. The cue can be of any length, so
    // it is appended as a string afterwards. Times come in nanoseconds and are shown in
    // microseconds: 1500 becomes "1.50 us".
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  "a cue's lookup takes %.2f us at the median and %.2f us at worst, over "
                  "%zu cues of the file's own worst shapes; the one of the most work: ",
                  c.at("typicalNs").get<double>() / 1000, c.at("worstNs").get<double>() / 1000,
                  c.at("cues").get<std::size_t>());
    out += file + ": " + figures + quoted(c.at("worstCue")) + "\n";
}

// The findings, then the verdict line; the listing and the cost when asked.
void renderCheck(const Json &r, std::string &out) {
    // Made printable once here, since renderFinding and renderCost put the name out as they get
    // it.
    const std::string file = hwtools::printable(bytesOf(r.at("file")));
    const bool color = r.value("color", false);
    // The display switches are read with value(), so a record without them gives the plain form:
    // no colour, no listing, no cost, but a verdict line.
    if (r.value("list", false))
        for (const Json &p : r.at("patterns"))
            out += file + ":" + std::to_string(p.at("line").get<int>()) + ": expression " +
                   std::to_string(p.at("expression").get<int>()) + ": " + quoted(p.at("text")) +
                   (p.at("loaderLine") != p.at("line")
                        ? " (loader line " + std::to_string(p.at("loaderLine").get<int>()) + ")"
                        : std::string()) +
                   "\n";
    for (const Json &f : r.at("findings"))
        renderFinding(file, f, color, out);
    if (r.contains("cost") && r.value("showCost", false))
        renderCost(file, r.at("cost"), out);
    // Quiet drops the verdict line alone; the listing, findings and cost asked for are already in
    // out.
    if (r.value("quiet", false))
        return;
    // The verdict is taken from the record and not worked out from the counts, so the two can't be
    // made to disagree here by a second rule.
    const bool passed = r.at("verdict") == "passed";
    out += file + ": " + paint(color, passed ? "1;32" : "1;31", passed ? "passed" : "failed") +
           ": " + count(r.at("patterns").size(), "pattern") + ", " +
           count(r.at("errors").get<std::size_t>(), "error") + ", " +
           count(r.at("warnings").get<std::size_t>(), "warning");
    if (int silenced = r.at("silenced").get<int>(); silenced > 0)
        out += " (" + std::to_string(silenced) + " silenced)";
    out += "\n";
}

void renderTest(const Json &r, std::string &out) {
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
    if (verdict == "passed")
        out += "passed";
    else if (r.contains("budget"))
        out += "banned, as " + pattern() + " ran out of its match budget";
    else if (r.contains("expression"))
        out += "banned by " + pattern();
    else if (r.contains("reason"))
        out += "banned, the sender is told " + quoted(r.at("reason"));
    else
        out += "banned";
    // A record without "ok" had no expected verdict to compare with, so nothing is said about a
    // difference.
    if (r.contains("ok") && !r.at("ok").get<bool>())
        out += std::string("; DIFFERS: expected ") + r.at("expected").get<std::string>();
    out += "\n";
    if (r.contains("logs"))
        for (const Json &l : r.at("logs"))
            out += "  the plug-in logs " + quoted(l) + "\n";
}

void renderCases(const Json &r, std::string &out) {
    // With 12 cases of which 2 differ, the line is "12 cases, 2 differ from the expected verdict".
    int differ = r.at("differ").get<int>();
    out += std::to_string(r.at("cases").get<std::size_t>()) + " cases, " +
           (differ == 0 ? std::string("every verdict as expected")
                        : std::to_string(differ) + " differ from the expected verdict") +
           "\n";
}

// For counts and line numbers that are never negative; the value is read as an unsigned size.
std::string number(const Json &v) { return std::to_string(v.get<std::size_t>()); }

void renderExamples(const Json &first, std::string &out) {
    for (const Json &e : first)
        out += "    " + hwtools::printable(bytesOf(e.at("file"))) + ":" + number(e.at("line")) +
               ": " + quoted(e.at("text")) + "\n";
}

void renderCorpusTable(const Json &r, std::string &out) {
    // The rows stay within 96 bytes: with 64-bit sizes and 32-bit ints, the widest is 20 + 1 + 11
    // + 1 + 11 + 2 = 46 characters. The widths in the heading and in the rows must be changed
    // together to keep the columns aligned.
    char row[96];
    std::snprintf(row, sizeof row, "%10s %10s %6s  %s\n", "banned", "expression", "line",
                  "pattern");
    out += row;
    for (const Json &p : r.at("patterns")) {
        std::snprintf(row, sizeof row, "%10zu %10d %6d  ", p.at("banned").get<std::size_t>(),
                      p.at("expression").get<int>(), p.at("line").get<int>());
        // The pattern has no length limit, so it is added to the string and not formatted into
        // row.
        out += row + quoted(p.at("pattern"));
        if (std::size_t budget = p.at("budget").get<std::size_t>(); budget > 0)
            out += " (" + std::to_string(budget) + " as it ran out of its match budget)";
        out += "\n";
    }
}

void renderCorpus(const Json &r, std::string &out) {
    std::string files;
    // The separator is chosen before the name is added, so the first name gets none and the rest
    // are joined by ", ".
    for (const Json &f : r.at("files"))
        files += (files.empty() ? "" : ", ") + hwtools::printable(bytesOf(f));
    out += files + ": " + number(r.at("messages")) + " messages: " + number(r.at("banned")) +
           " banned by a pattern, " + number(r.at("scanner")) + " banned by the scanner, " +
           number(r.at("passed")) + " passed\n\n";
    renderCorpusTable(r, out);
    bool heading = false;
    for (const Json &p : r.at("patterns")) {
        if (p.at("first").empty())
            continue;
        // The heading waits for the first pattern that has examples, so it is left out altogether
        // when none has.
        if (!heading)
            out += "\nthe first messages each pattern bans:\n";
        heading = true;
        out += "  expression " + std::to_string(p.at("expression").get<int>()) + ":\n";
        renderExamples(p.at("first"), out);
    }
    if (!r.at("reasons").empty()) {
        out += "\nbanned by no pattern but by the scanner's limits:\n";
        for (const Json &g : r.at("reasons")) {
            out += "  " + quoted(g.at("reason")) + ": " + number(g.at("banned")) + "\n";
            renderExamples(g.at("first"), out);
        }
    }
    if (!r.at("firstPassed").empty()) {
        out += "\npassed: " + number(r.at("passed")) + "\n";
        renderExamples(r.at("firstPassed"), out);
    }
    out += "\npatterns that ban nothing:";
    // The sentence begun above ends with "none" on the same line, or breaks off for the list that
    // follows.
    out += r.at("unused").empty() ? " none\n" : "\n";
    const std::string rules = hwtools::printable(bytesOf(r.at("rules")));
    for (const Json &p : r.at("unused"))
        out += "  " + rules + ":" + std::to_string(p.at("line").get<int>()) + ": expression " +
               std::to_string(p.at("expression").get<int>()) + ": " + quoted(p.at("pattern")) +
               "\n";
}

void renderDump(const Json &r, std::string &out) {
    for (const Json &line : r.at("lines"))
        out += hwtools::printable(bytesOf(line), true) + "\n";
}

void renderMatch(const Json &r, std::string &out) {
    for (const Json &s : r.at("subjects")) {
        out += quoted(s.at("subject")) + ": ";
        // A stopped subject is handled first, so "matched" and "groups" are read just for a
        // subject the matcher finished.
        if (s.contains("stopped")) {
            out += "the matcher stopped: " + hwtools::printable(bytesOf(s.at("stopped")));
        } else if (!s.at("matched").get<bool>()) {
            out += "no match";
        } else {
            // The first entry is introduced as the match itself and its group number isn't
            // printed; later ones carry theirs. Entries 2-5 and 3-4, the second with group number
            // 1, read "match 2-5 ..., group 1 3-4 ...", each with its quoted text.
            bool first = true;
            for (const Json &g : s.at("groups")) {
                out +=
                    first ? "match " : ", group " + std::to_string(g.at("group").get<int>()) + " ";
                first = false;
                out += std::to_string(g.at("start").get<std::size_t>()) + "-" +
                       std::to_string(g.at("end").get<std::size_t>()) + " " + quoted(g.at("text"));
            }
        }
        out += "\n";
    }
}

void renderSubs(const Json &r, std::string &out) { out += quoted(r.at("result")) + "\n"; }

using Renderer = void (*)(const Json &, std::string &);
struct RecordKind {
    const char *type;
    Renderer render;
};
// A new kind of record needs an entry here, or it prints nothing. Each type must appear once, as
// renderRecord doesn't stop at the first entry that fits.
const RecordKind kRecordKinds[] = {
    {"check", renderCheck},   {"test", renderTest}, {"cases", renderCases},
    {"corpus", renderCorpus}, {"dump", renderDump}, {"match", renderMatch},
    {"subs", renderSubs},     {"diff", renderDiff},
};

} // namespace

// Appends to out and leaves what is there. A record with an "error" key is passed over unless it
// is a check.
void renderRecord(const Json &r, std::string &out) {
    // Held as a std::string so that the comparisons below are of contents and not of pointers.
    const std::string type = r.at("type");
    if (r.contains("error") && type != "check")
        return; // said on standard error
    for (const RecordKind &k : kRecordKinds)
        if (type == k.type)
            k.render(r, out);
}

} // namespace hwre
