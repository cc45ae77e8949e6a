// hushwarden-re diff (see re_diff.h). The stand-in host records into the host
// made last, so the two lists are never loaded at once: the chat logs are
// screened with OLD's list first, each message's outcome kept in a few bytes,
// then again with NEW's, each message compared as it is read.
#include "tools/re_diff.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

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

// Screens every message of the logs with one file's list.
bool screenAll(const DiffOptions &options, const std::string &file, Side &side,
               const std::function<void(const std::string &corpus, std::size_t line,
                                        const std::string &text, const Outcome &)> &each,
               Replies &replies) {
    BannedList list;
    int errors = 0;
    if (!loadForTest(list, file, errors))
        return false;
    side.file = file;
    side.patterns = list.patterns();
    for (Pattern &p : side.patterns)
        p.program = nullptr;
    Screener screener(list);
    for (const std::string &corpus : options.corpus)
        if (!readCorpus(corpus, [&](std::size_t line, const std::string &text) {
                each(corpus, line, text, outcomeOf(screener.screen(text), replies));
            }))
            return false;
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

bool diffLists(const DiffOptions &options, Json &record) {
    Replies replies;
    Side before;
    Side after;
    std::vector<Outcome> kept;
    if (!screenAll(
            options, options.oldFile, before,
            [&](const std::string &, std::size_t, const std::string &, const Outcome &o) {
                kept.push_back(o);
            },
            replies))
        return false;
    std::map<GroupKey, std::pair<Outcome, Outcome>> deciders;
    std::map<GroupKey, Group> groups;
    std::size_t at = 0;
    std::size_t counts[3] = {};
    bool ok = screenAll(
        options, options.newFile, after,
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
        replies);
    if (!ok)
        return false;
    if (at != kept.size()) {
        std::fprintf(stderr,
                     "hushwarden-re: the chat log changed while it was read: %zu messages "
                     "the first time, %zu the second\n",
                     kept.size(), at);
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
        corpora.push_back(hwtools::bytes(c));
    record = {{"type", "diff"},
              {"old", hwtools::bytes(options.oldFile)},
              {"new", hwtools::bytes(options.newFile)},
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

namespace {

// "--show N" or "--show all".
bool showCount(const char *text, std::size_t &out) {
    if (std::strcmp(text, "all") == 0) {
        out = static_cast<std::size_t>(-1);
        return true;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0)
        return false;
    out = static_cast<std::size_t>(n);
    return true;
}

// The value of an option: "--name=VALUE" or the next word.
const char *valueOf(int argc, char **argv, int &i, const char *name, const DiffHooks &hooks) {
    const char *arg = argv[i];
    std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) == 0 && arg[n] == '=')
        return arg + n + 1;
    if (i + 1 >= argc)
        hooks.usage(std::string(name) + " needs a value");
    return argv[++i];
}

} // namespace

int diffCommand(int argc, char **argv, bool json, const DiffHooks &hooks) {
    DiffOptions options;
    std::vector<std::string> operands;
    bool dashdash = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (dashdash || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            dashdash = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--help" || arg == "-h") {
            hooks.help();
            return kDiffSame;
        } else if (arg == "--corpus" || arg.rfind("--corpus=", 0) == 0) {
            options.corpus.emplace_back(valueOf(argc, argv, i, "--corpus", hooks));
        } else if (arg == "--show" || arg.rfind("--show=", 0) == 0) {
            const char *value = valueOf(argc, argv, i, "--show", hooks);
            if (!showCount(value, options.show))
                hooks.usage("--show needs a number of messages or all, not '" + std::string(value) +
                            "'");
        } else {
            hooks.usage("unknown option '" + arg + "'");
        }
    }
    if (operands.size() != 2)
        hooks.usage(operands.size() < 2 ? "diff needs OLD NEW"
                                        : "too many operands for diff (diff OLD NEW)");
    if (options.corpus.empty())
        hooks.usage("diff needs a chat log: --corpus CHAT");
    options.oldFile = operands[0];
    options.newFile = operands[1];
    Json record;
    if (!diffLists(options, record))
        return kDiffTrouble;
    hwtools::Sink sink(stdout, json ? hwtools::Format::JsonLines : hwtools::Format::Text,
                       renderDiff);
    sink.emit(record);
    return record.at("changed").get<std::size_t>() == 0 ? kDiffSame : kDiffChanged;
}

} // namespace hwre
