// hushwarden-re diff (see re_diff.h). The stand-in host records into the host
// made last, so the two lists are never loaded at once: the chat logs are
// screened with OLD's list first, each message's outcome kept in a few bytes,
// then again with NEW's, each message compared as it is read.
#include "tools/re_diff.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>

#include "tools/re_cli.h"
#include "tools/re_screen.h"

namespace hwre {
namespace {

using hwtools::Json;

// What decided one message: 0 it passed, n > 0 the list's expression n
// banned it, n < 0 the scanner refused it with reply number -n - 1.
struct Outcome {
    std::int32_t decider = 0;
    bool budget = false; // the expression ran out of its match budget
};

// The scanner's replies, numbered in the order they are first met.
struct Replies {
    std::vector<std::string> texts;
    std::int32_t number(const std::string &reply) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == reply)
                return -static_cast<std::int32_t>(i) - 1;
        texts.push_back(reply);
        return -static_cast<std::int32_t>(texts.size());
    }
};

Outcome outcomeOf(const Screening &s, Replies &replies) {
    if (!s.refused)
        return {};
    if (s.expression > 0)
        return {s.expression, s.budget};
    return {replies.number(s.reason.empty() ? "refused" : s.reason), false};
}

// One side of the diff: the patterns of its file, kept past its list.
struct Side {
    std::string file;
    std::vector<Pattern> patterns; // their programs are gone with the list
    const Pattern *pattern(std::int32_t expression) const {
        if (expression < 1 || static_cast<std::size_t>(expression) > patterns.size())
            return nullptr;
        return &patterns[static_cast<std::size_t>(expression) - 1];
    }
};

// Whether two outcomes are decided alike: the same pattern text (wherever it
// stands in each file) or the same reply of the scanner.
bool sameDecider(const Outcome &a, const Side &as, const Outcome &b, const Side &bs) {
    if (a.decider <= 0 || b.decider <= 0)
        return a.decider == b.decider;
    const Pattern *pa = as.pattern(a.decider);
    const Pattern *pb = bs.pattern(b.decider);
    return pa != nullptr && pb != nullptr && pa->text == pb->text && a.budget == b.budget;
}

// The messages of standard input, held from the first screening for the
// second: a pipe cannot be read twice.
using HeldLog = std::vector<std::pair<std::size_t, std::string>>;

// The name a chat log has in the output.
std::string logName(const std::string &corpus) { return corpus == "-" ? "<stdin>" : corpus; }

using EachOutcome = std::function<void(const std::string &corpus, std::size_t line,
                                       const std::string &text, const Outcome &)>;

// Screens every message of the logs with one file's list.
bool screenAll(const std::string &file, const Options &options, Side &side, Replies &replies,
               HeldLog &held, const EachOutcome &each, std::string &problem) {
    BannedList list;
    int errors = 0;
    if (!loadForTest(list, file, errors, problem))
        return false;
    side.file = file;
    side.patterns = list.patterns();
    for (Pattern &p : side.patterns)
        p.program = nullptr;
    Screener screener(list);
    const bool replay = !held.empty();
    bool replayed = false; // a second "-" reads nothing, as the first screening found
    for (const std::string &corpus : options.corpus) {
        auto one = [&](std::size_t line, const std::string &text) {
            if (corpus == "-" && !replay)
                held.emplace_back(line, text);
            each(logName(corpus), line, text, outcomeOf(screener.screen(text), replies));
        };
        if (corpus == "-" && replay) {
            for (std::size_t i = 0; !replayed && i < held.size(); ++i)
                one(held[i].first, held[i].second);
            replayed = true;
        } else if (!readCorpus(corpus, one, problem)) {
            return false;
        }
    }
    return true;
}

Json deciderFields(const Outcome &o, const Side &side, const Replies &replies) {
    if (o.decider < 0)
        return {
            {"reason", hwtools::bytes(replies.texts[static_cast<std::size_t>(-o.decider - 1)])}};
    const Pattern *p = side.pattern(o.decider);
    if (p == nullptr)
        return nullptr;
    Json j = patternFields(*p);
    if (o.budget)
        j["budget"] = true;
    return j;
}

// A group of messages: how each changed and what decides it now and before.
enum class Change { Banned, Passed, Other };
const char *changeName(Change c) {
    switch (c) {
    case Change::Banned: return "banned";
    case Change::Passed: return "passed";
    case Change::Other: return "other";
    }
    return "other";
}

struct Group {
    std::size_t count = 0;
    Json first = Json::array();
};
// Groups in the order they are shown: by change, then the deciding
// expression (the scanner's replies after the patterns).
using GroupKey = std::tuple<int, std::int64_t, std::int64_t, bool, bool>;

std::int64_t order(const Outcome &o) {
    return o.decider > 0 ? o.decider : std::int64_t{1} << 40 | -o.decider;
}

} // namespace

bool diffLists(const std::string &oldFile, const std::string &newFile, const Options &options,
               Json &record, std::string &problem) {
    Replies replies;
    Side before;
    Side after;
    std::vector<Outcome> kept;
    HeldLog held;
    if (!screenAll(
            oldFile, options, before, replies, held,
            [&](const std::string &, std::size_t, const std::string &, const Outcome &o) {
                kept.push_back(o);
            },
            problem))
        return false;
    std::map<GroupKey, std::pair<Outcome, Outcome>> deciders;
    std::map<GroupKey, Group> groups;
    std::size_t at = 0;
    std::size_t counts[3] = {};
    bool ok = screenAll(
        newFile, options, after, replies, held,
        [&](const std::string &corpus, std::size_t line, const std::string &text,
            const Outcome &now) {
            if (at++ >= kept.size()) // the log grew between the two readings
                return;
            const Outcome was = kept[at - 1];
            Change change;
            if (now.decider != 0 && was.decider == 0)
                change = Change::Banned;
            else if (now.decider == 0 && was.decider != 0)
                change = Change::Passed;
            else if (now.decider != 0 && !sameDecider(now, after, was, before))
                change = Change::Other;
            else
                return;
            ++counts[static_cast<int>(change)];
            GroupKey key{static_cast<int>(change), change == Change::Passed ? 0 : order(now),
                         change == Change::Banned ? 0 : order(was), now.budget, was.budget};
            deciders.try_emplace(key, now, was);
            Group &g = groups[key];
            ++g.count;
            if (g.first.size() < options.show)
                g.first.push_back({{"file", hwtools::bytes(corpus)},
                                   {"line", line},
                                   {"text", hwtools::bytes(text)}});
        },
        problem);
    if (!ok)
        return false;
    if (at != kept.size()) {
        problem = "the chat log changed while it was read: " + std::to_string(kept.size()) +
                  " messages the first time, " + std::to_string(at) + " the second";
        return false;
    }
    Json rows = Json::array();
    for (auto &[key, g] : groups) {
        auto change = static_cast<Change>(std::get<0>(key));
        const auto &[now, was] = deciders.at(key);
        Json row = {{"change", changeName(change)}};
        if (change != Change::Passed)
            row["new"] = deciderFields(now, after, replies);
        if (change != Change::Banned)
            row["old"] = deciderFields(was, before, replies);
        row["messages"] = g.count;
        row["first"] = std::move(g.first);
        rows.push_back(std::move(row));
    }
    Json corpora = Json::array();
    for (const std::string &c : options.corpus)
        corpora.push_back(hwtools::bytes(logName(c)));
    record = {{"type", "diff"},
              {"old", hwtools::bytes(oldFile)},
              {"new", hwtools::bytes(newFile)},
              {"corpus", std::move(corpora)},
              {"messages", kept.size()},
              {"changed", counts[0] + counts[1]},
              {"banned", counts[0]},
              {"passed", counts[1]},
              {"other", counts[2]},
              {"groups", std::move(rows)}};
    return true;
}

namespace {

std::string quoted(const Json &v) { return hwtools::quote(hwtools::bytesOf(v)); }
std::string number(const Json &v) { return std::to_string(v.get<std::size_t>()); }

// "expression 3, line 4 of FILE: "beep"", or the scanner's reply.
std::string deciderText(const Json &d, const std::string &file) {
    if (d.is_null())
        return "a pattern";
    if (d.contains("reason"))
        return "the scanner, which tells the sender " + quoted(d.at("reason"));
    std::string at = number(d.at("line"));
    if (d.at("loaderLine") != d.at("line"))
        at += " (loader line " + number(d.at("loaderLine")) + ")";
    std::string text = "expression " + std::to_string(d.at("expression").get<int>()) + ", line " +
                       at + " of " + file + ": " + quoted(d.at("pattern"));
    if (d.value("budget", false))
        text += ", as it ran out of its match budget";
    return text;
}

} // namespace

void renderDiff(const Json &r, std::string &out) {
    const std::string oldFile = hwtools::printable(hwtools::bytesOf(r.at("old")));
    const std::string newFile = hwtools::printable(hwtools::bytesOf(r.at("new")));
    std::size_t changed = r.at("changed").get<std::size_t>();
    out += oldFile + " -> " + newFile + ": " + number(r.at("messages")) + " messages, ";
    out += changed == 0 ? std::string("no message changes verdict")
                        : number(r.at("changed")) + " change verdict (" + number(r.at("banned")) +
                              " banned now, " + number(r.at("passed")) + " passed now)";
    if (std::size_t other = r.at("other").get<std::size_t>(); other > 0)
        out += ", " + std::to_string(other) + " banned by another pattern";
    out += "\n";
    std::string shown;
    for (const Json &g : r.at("groups")) {
        const std::string change = g.at("change");
        if (change != shown) {
            out += change == "banned"   ? "\nbanned now, passed before:\n"
                   : change == "passed" ? "\npassed now, banned before:\n"
                                        : "\nbanned by another pattern now:\n";
            shown = change;
        }
        if (change == "banned")
            out += "  by " + deciderText(g.at("new"), newFile);
        else if (change == "passed")
            out += "  before by " + deciderText(g.at("old"), oldFile);
        else
            out += "  by " + deciderText(g.at("new"), newFile) + "\n    before by " +
                   deciderText(g.at("old"), oldFile);
        out += ": " + number(g.at("messages")) + "\n";
        for (const Json &e : g.at("first"))
            out += "    " + hwtools::printable(hwtools::bytesOf(e.at("file"))) + ":" +
                   number(e.at("line")) + ": " + quoted(e.at("text")) + "\n";
    }
}

int runDiff(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink) {
    Json record;
    std::string problem;
    if (!diffLists(operands.at(0), operands.at(1), options, record, problem)) {
        std::fprintf(stderr, "hushwarden-re: %s\n", problem.c_str());
        if (sink.format() == hwtools::Format::JsonLines)
            sink.emit({{"type", "error"}, {"code", "E-read"}, {"error", hwtools::bytes(problem)}});
        return kDiffTrouble;
    }
    sink.emit(record);
    return record.at("changed").get<std::size_t>() == 0 ? kDiffSame : kDiffChanged;
}

} // namespace hwre
