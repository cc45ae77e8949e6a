// hushwarden-re dump, match and subs: one pattern through the engine's own
// compiler, matcher and substitution, as the list command and the plug-in use them.
#include <cstdio>
#include <string>
#include <vector>

#include "regexp/listing.h"
#include "regexp/program.h"
#include "regexp/regexp.h"
#include "standin/standin.h"
#include "state/state.h"
#include "tools/re_cli.h"

namespace hwre {
namespace {

using hwtools::Json;

// The groups a program holds (BOT n), in order of their numbers.
std::vector<int> groupsOf(const RegExpDfa &p) {
    // A first pass marks the group of each BOT item, stepping by the item's decoded length until
    // END or until reDecode returns non-null. Collecting from the marks afterwards sorts the
    // numbers and drops repeats: items for 2, 1, 2 give {1, 2}. The loop starts at 1, so group 0
    // is left for matchOf to add.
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
    // Each failure is reported here in full, so callers just return kExitFinding and emit no
    // record of their own.
    if (sink.format() == hwtools::Format::JsonLines)
        sink.emit({{"type", type}, {"pattern", hwtools::bytes(pattern)}, {"error", dfa.error}});
    else
        std::fprintf(stderr, "hushwarden-re: %s: %s\n", hwtools::quote(pattern).c_str(), dfa.error);
    return false;
}

// Fills m with pointers into subject's own buffer, so subject must stay alive and unchanged for as
// long as m is used. The result takes one of three shapes: stopped, not matched, or matched with
// its groups.
Json matchOf(RegExpDfa &dfa, const std::string &subject, RegExpMatches &m) {
    Json s = {{"subject", hwtools::bytes(subject)}};
    // runMatch passes the same dfa for every subject; an error left from one would make the next
    // look stopped.
    dfa.error = nullptr;
    m = RegExpMatches{};
    bool matched = vek_re_exec(&dfa, subject.c_str(), &m) != 0;
    // Tested before the match result: a stopped run also reads as matched false, and only
    // "stopped" tells it from a plain mismatch.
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
        // A group the pattern holds but this match did not set is left out, so the numbers listed
        // may have gaps.
        if (m.bopat[n] == nullptr || m.eopat[n] == nullptr)
            continue;
        // Offsets count bytes from 0 and end is exclusive: for "xaby" with a group over "ab",
        // start is 1, end is 3 and the text is substr(1, 2).
        auto start = static_cast<std::size_t>(m.bopat[n] - subject.c_str());
        auto end = static_cast<std::size_t>(m.eopat[n] - subject.c_str());
        // Both offsets are unsigned, so the comparison keeps end - start from wrapping round.
        std::string text = end > start ? subject.substr(start, end - start) : std::string();
        groups.push_back(
            {{"group", n}, {"start", start}, {"end", end}, {"text", hwtools::bytes(text)}});
    }
    s["groups"] = std::move(groups);
    return s;
}

} // namespace

int runDump(const std::vector<std::string> &operands, const Options & /*options*/,
            hwtools::Sink &sink) {
    const std::string &pattern = operands[0];
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "dump", sink))
        return kExitFinding;
    // The host has to exist before dfadump runs, as the dump's lines are picked up from its Log
    // events.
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

int runMatch(const std::vector<std::string> &operands, const Options & /*options*/,
             hwtools::Sink &sink) {
    const std::string &pattern = operands[0];
    const std::vector<std::string> subjects(operands.begin() + 1, operands.end());
    RegExpDfa dfa{};
    if (!compile(dfa, pattern, "match", sink))
        return kExitFinding;
    Json results = Json::array();
    bool all = true;
    for (const auto &subject : subjects) {
        RegExpMatches m{};
        Json s = matchOf(dfa, subject, m);
        // There is no early exit: every subject gets its result, and one mismatch or stopped run
        // is enough for kExitFinding.
        all = all && s.at("matched").get<bool>();
        results.push_back(std::move(s));
    }
    sink.emit({{"type", "match"},
               {"pattern", hwtools::bytes(pattern)},
               {"subjects", std::move(results)}});
    return all ? kExitOk : kExitFinding;
}

int runSubs(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink) {
    const std::string &pattern = operands[0];
    const std::string &subject = operands[1];
    const std::string &templ = operands[2];
    const std::size_t size = options.size;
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
        // The first cause found is the one reported, and vek_re_subs runs only after a match with
        // a template that is not empty.
        why = s.contains("stopped") ? "the matcher stopped: " + s.at("stopped").get<std::string>()
                                    : "the pattern does not match the subject";
    } else if (templ.empty()) {
        why = "the template is empty";
    } else {
        std::vector<char> buf(size, '\0');
        // The end pointer is one past the last byte, and a zero return is reported as a result too
        // long for size.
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

} // namespace hwre
