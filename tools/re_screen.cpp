// A chat text through the plug-in's own checksound, once as screened and,
// for a ban, once traced to find the expression that banned it.
#include "tools/re_screen.h"

#include <algorithm>
#include <cstdio>

#include "sound/sound.h"
#include "tools/re_cli.h"

namespace hwre {
namespace {

// The budget log or the trace's "expression N" line, as the plug-in writes it.
void readLogs(const standin::Host &host, Screening &s) {
    for (const standin::Event &e : host.events) {
        if (e.kind == standin::EventKind::UserMessage && s.reason.empty())
            s.reason = e.text;
        if (e.kind != standin::EventKind::Log)
            continue;
        s.logs.push_back(e.text);
        int n = 0;
        int line = 0;
        if (std::sscanf(e.text.c_str(), kBudgetLog, &n, &line) == 2) {
            s.expression = n;
            s.budget = true;
        }
    }
}

int tracedExpression(const standin::Host &host) {
    for (const standin::Event &e : host.events) {
        int n = 0;
        if (e.kind == standin::EventKind::Log &&
            std::sscanf(e.text.c_str(), "expression %d", &n) == 1)
            return n;
    }
    return 0;
}

} // namespace

Screener::Screener(BannedList &list)
    : list_(list), sender_(list.host().addUser({"sender", 0, 0, 0, 0, Point{}})), server_{sender_} {
}

Screening Screener::screen(const std::string &text) {
    standin::Host &host = list_.host();
    MyState &state = list_.state();
    Screening s;
    host.clearEvents();
    state.debug = 0;
    s.refused = checksound(text.c_str(), &server_, &state) != 0;
    readLogs(host, s);
    if (s.budget) // every cue that meets the budget is to be told, not just the first
        matcherView(state, true);
    if (s.refused && s.reason.empty() && !s.budget) {
        host.clearEvents();
        state.debug = 1;
        checksound(text.c_str(), &server_, &state);
        state.debug = 0;
        s.expression = tracedExpression(host);
    }
    host.clearEvents();
    return s;
}

const Pattern *Screener::pattern(int expression) const {
    const std::vector<Pattern> &all = list_.patterns();
    if (expression < 1 || static_cast<std::size_t>(expression) > all.size())
        return nullptr;
    return &all[static_cast<std::size_t>(expression) - 1];
}

hwtools::Json patternFields(const Pattern &p) {
    return {{"expression", p.expression},
            {"line", p.physical},
            {"loaderLine", p.line},
            {"pattern", hwtools::bytes(p.text)}};
}

std::string cannotRead(const std::string &file, const std::string &why) {
    return "cannot read " + hwtools::printable(file) + ": " + hwtools::printable(why);
}

int readFailed(hwtools::Sink &sink, const std::string &problem) {
    std::fprintf(stderr, "hushwarden-re: %s\n", problem.c_str());
    if (sink.format() == hwtools::Format::JsonLines)
        sink.emit({{"type", "error"}, {"code", "E-read"}, {"error", hwtools::bytes(problem)}});
    return kExitFinding;
}

bool loadForTest(BannedList &list, const std::string &file, int &errors, std::string &problem) {
    std::string why;
    if (!list.load(file, why)) {
        problem = cannotRead(file, why);
        return false;
    }
    errors = 0;
    for (const Finding &f : list.findings()) {
        // As check prints it: FILE:LINE:COL: error: TEXT (loader line N) [CODE].
        std::string where = hwtools::printable(file);
        if (f.line != 0)
            where += ':' + std::to_string(f.physical) + ':' + std::to_string(std::max(1, f.column));
        std::string loader = f.line != 0 && f.physical != f.line
                                 ? " (loader line " + std::to_string(f.line) + ")"
                                 : "";
        std::fprintf(stderr, "%s: error: %s%s [%s]\n", where.c_str(),
                     hwtools::printable(f.text).c_str(), loader.c_str(), f.code.c_str());
        ++errors;
    }
    return true;
}

} // namespace hwre
