// hushwarden-re diff from the outside, held to the plug-in itself: the example
// banned file and a changed copy, over a generated chat log, each message
// screened by the plug-in loaded from each file in the stand-in host; the
// messages diff says change verdict are exactly those whose verdict differs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tools/run_program.h"
#include "tools/sink.h"

namespace {

using hwtest::TempDir;
using Json = nlohmann::ordered_json;

// Runs the diff command as a separate program and checks its report against verdicts worked out
// independently. The first test makes two rule files from the example list and a generated chat
// log, has the plug-in screen the log once per file, and compares line by line. The later tests
// use small hand-written lists and logs whose outcome can be traced by eye, covering grouping,
// exit statuses, standard input and message limits. Rule files and logs live in a temporary
// directory per test, and the program is given their bare names.
const std::string kExample = HUSHWARDEN_SOURCE_DIR "/examples/bad-sounds.txt";

std::string exampleText() { return hwtest::readFile(kExample); }

// The example with one pattern changed, one removed, one added and one moved.
std::string changedExample() {
    std::string text = exampleText();
    // Replaces the first occurrence. The patterns are passed with the newlines around them, so
    // "fart" inside a comment or a longer pattern is not taken for the line that holds just
    // "fart".
    auto replace = [&](const std::string &from, const std::string &to) {
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("\nfart\n", "\nfarts\n");
    replace("\nscream[1-3]\n", "\nscream[1-4]\n");
    // One newline has to stay in place of the removed line, or the lines before and after it would
    // join into a single pattern.
    replace("\nugh$\n", "\n");
    // The prepended pattern comes ahead of the rest of the list, so it becomes the first to match
    // ")boom" and can take over messages another pattern decided before. That changes the deciding
    // line but not the verdict.
    return "# moved\n^\\)boom$\n" + text + "beep\nb[o0]+m\n";
}

// Chat lines: sound cues near the example's patterns, plain talk, and the
// scanner's own limits (two sounds, a long name, faces).
std::string chatLog(int lines) {
    // Near misses on purpose: "farts" and "kafart" hold "fart", "scream4" is outside [1-3] but
    // inside [1-4], "ughs" does not end in "ugh", and "FARTS" and "BoOm" try the case.
    static const char *const kNames[] = {"fart",    "farts",   "kafart",  "boom", "boomer", "b00m",
                                         "scream1", "scream3", "scream4", "burp", "buuurp", "ugh",
                                         "bugh",    "ughs",    "beep",    "bop",  "FARTS",  "BoOm"};
    // The fixed seed gives the same log on every run. The standard fixes the output of mt19937 but
    // not that of the distributions, so plain remainders are used below to keep the log alike
    // across standard libraries.
    std::mt19937 rng(5);
    std::string out;
    for (int i = 0; i < lines; ++i) {
        std::string name = kNames[rng() % std::size(kNames)];
        // The name is drawn before the kind, in a statement of its own, so the order of the draws
        // is fixed. Plain talk uses up a name too without showing it.
        switch (rng() % 6) {
        case 0: out += "hello " + std::to_string(i); break;
        // The second name has no ")" before it, so this is one cue followed by words, such as
        // ")fart and boom"; the next kind has two real cues.
        case 1: out += ")" + name + " and " + kNames[rng() % std::size(kNames)]; break;
        case 2: out += ")" + name + " )" + kNames[rng() % std::size(kNames)]; break;
        case 3: out += ":):):) )" + name; break;
        // A tail of 2 or 30 letters: "ugh" becomes 5 or 33 characters long, "scream1" 9 or 37, so
        // both ordinary and overlong names occur.
        case 4: out += ")" + name + std::string(rng() % 2 ? 30 : 2, 'x'); break;
        default: out += ")" + name; break;
        }
        out += "\n";
    }
    return out;
}

// The plug-in's verdict on each line, loaded from `banned` in a host of its own.
std::vector<bool> pluginPasses(const std::string &banned, const std::vector<std::string> &texts) {
    // The session is local, so each call starts from a fresh host and nothing left by one rule
    // file can affect the verdicts of another.
    hwtest::Session s;
    s.load({banned});
    ServerUserPtr sender = s.host.addUser({"sender", 0, 0, 0, 0, Point{}});
    std::vector<bool> out;
    // One verdict per text in the same order, true where the message passed; the callers rely on
    // index i standing for log line i + 1.
    for (const std::string &t : texts)
        out.push_back(s.send(sender, MSG_TALK, standin::Bytes().text(t).b));
    return out;
}

// The file names in args are relative to dir.path. Standard input is empty here, so a test that
// pipes a log calls runProgram itself.
hwtest::Result diff(const std::vector<std::string> &args, const TempDir &dir) {
    return hwtest::runProgram(HUSHWARDEN_RE, args, "", dir.path);
}

// The lines of a change's groups (--show all shows each of them).
std::set<std::size_t> linesOf(const Json &doc, const std::string &change, std::size_t &counted) {
    std::set<std::size_t> out;
    counted = 0;
    for (const Json &g : doc.at("groups")) {
        if (g.at("change") != change)
            continue;
        // The count comes from the group's own total and the set from the messages it lists. A
        // line reported in two groups would enter the set once but be counted twice, so comparing
        // both sizes exposes it.
        counted += g.at("messages").get<std::size_t>();
        for (const Json &e : g.at("first"))
            out.insert(e.at("line").get<std::size_t>());
    }
    return out;
}

// The expected sets come from the plug-in and not from a stored list, so the test still holds when
// the example file gains patterns, as long as the three lines changedExample edits remain.
TEST(Diff, AgreesWithThePluginLoadedFromEachFile) {
    TempDir dir;
    dir.file("old.txt", exampleText());
    dir.file("new.txt", changedExample());
    const std::string log = chatLog(3000);
    dir.file("chat.log", log);
    std::vector<std::string> texts = hwtest::splitLines(log);

    hwtest::Result r = diff(
        {"--json", "diff", "old.txt", "new.txt", "--corpus", "chat.log", "--show", "all"}, dir);
    // Status 1 means that some message changed, as with the ordinary diff tool; 0 is no change and
    // 2 an error.
    ASSERT_EQ(r.status, 1) << r.err;
    Json doc = Json::parse(r.out);

    std::vector<bool> before = pluginPasses((dir.path / "old.txt").string(), texts);
    std::vector<bool> after = pluginPasses((dir.path / "new.txt").string(), texts);
    // Line numbers count from 1 as in the report, hence the i + 1 below.
    std::set<std::size_t> bannedNow;
    std::set<std::size_t> passedNow;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (before[i] && !after[i])
            bannedNow.insert(i + 1);
        if (!before[i] && after[i])
            passedNow.insert(i + 1);
    }
    // Without changes in both directions the comparisons below could hold with empty sets and
    // prove nothing.
    ASSERT_FALSE(bannedNow.empty());
    ASSERT_FALSE(passedNow.empty());
    std::size_t banned = 0;
    std::size_t passed = 0;
    EXPECT_EQ(linesOf(doc, "banned", banned), bannedNow);
    EXPECT_EQ(linesOf(doc, "passed", passed), passedNow);
    EXPECT_EQ(banned, bannedNow.size());
    EXPECT_EQ(passed, passedNow.size());
    EXPECT_EQ(doc.at("banned").get<std::size_t>(), bannedNow.size());
    EXPECT_EQ(doc.at("passed").get<std::size_t>(), passedNow.size());
    // A message banned under both lists by different patterns keeps its verdict, so it counts
    // under "other" and not here.
    EXPECT_EQ(doc.at("changed").get<std::size_t>(), bannedNow.size() + passedNow.size());
    EXPECT_EQ(doc.at("messages").get<std::size_t>(), texts.size());

    // Each group's pattern, alone in a file, bans its first message: it is
    // what decides it (the first pattern of the list to match it).
    for (const Json &g : doc.at("groups")) {
        // A message that passes now was decided by a pattern of the old list; one banned now, or
        // banned by another pattern, is decided by the new list.
        const char *side = g.at("change") == "passed" ? "old" : "new";
        // A side that names no pattern leaves nothing to try alone.
        if (!g.at(side).contains("pattern"))
            continue;
        dir.file("one.txt", hwtools::bytesOf(g.at(side).at("pattern")) + std::string("\n"));
        const std::string text = hwtools::bytesOf(g.at("first").at(0).at("text"));
        EXPECT_FALSE(pluginPasses((dir.path / "one.txt").string(), {text}).front()) << g.dump();
    }
}

TEST(Diff, GroupsByWhatDecidesTheMessageNow) {
    TempDir dir;
    dir.file("old.txt", "fart\nboom\nugh\n");
    // The same texts moved to other lines decide alike; "fart" became "farts".
    dir.file("new.txt", "# rules\n\nugh\nboom\nfarts\nbeep\n");
    dir.file("chat.log", ")farts\n)fart\n)boom\n)ugh\n)beep\n)beeps\nhi\n)boom )ugh\n)fart\n");
    hwtest::Result r = diff({"--json", "diff", "old.txt", "new.txt", "--corpus", "chat.log"}, dir);
    ASSERT_EQ(r.status, 1) << r.err;
    Json doc = Json::parse(r.out);
    // An empty now or before means that side is not compared; the rows stand in the order the
    // report must give its groups.
    struct Row {
        std::string change, now, before;
        std::size_t messages;
        std::vector<std::size_t> lines;
    };
    std::vector<Row> want = {
        {"banned", "beep", "", 2, {5, 6}},
        {"passed", "", "fart", 2, {2, 9}},
        {"other", "farts", "fart", 1, {1}},
    };
    ASSERT_EQ(doc.at("groups").size(), want.size()) << r.out;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Json &g = doc.at("groups").at(i);
        EXPECT_EQ(g.at("change"), want[i].change);
        if (!want[i].now.empty()) {
            EXPECT_EQ(hwtools::bytesOf(g.at("new").at("pattern")), want[i].now);
        }
        if (!want[i].before.empty()) {
            EXPECT_EQ(hwtools::bytesOf(g.at("old").at("pattern")), want[i].before);
        }
        EXPECT_EQ(g.at("messages"), want[i].messages);
        std::vector<std::size_t> lines;
        for (const Json &e : g.at("first"))
            lines.push_back(e.at("line").get<std::size_t>());
        EXPECT_EQ(lines, want[i].lines) << g.dump();
    }
    // The one message whose pattern changed is counted apart from the four whose verdict did.
    EXPECT_EQ(doc.at("other"), 1);
    EXPECT_EQ(doc.at("messages"), 9);

    r = diff({"diff", "--show", "1", "old.txt", "new.txt", "--corpus=chat.log"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "old.txt -> new.txt: 9 messages, 4 change verdict (2 banned now, 2 passed "
                     "now), 1 banned by another pattern\n"
                     "\n"
                     "banned now, passed before:\n"
                     "  by expression 4, line 6 of new.txt: \"beep\": 2\n"
                     "    chat.log:5: \")beep\"\n"
                     "\n"
                     "passed now, banned before:\n"
                     "  before by expression 1, line 1 of old.txt: \"fart\": 2\n"
                     "    chat.log:2: \")fart\"\n"
                     "\n"
                     "banned by another pattern now:\n"
                     "  by expression 3, line 5 of new.txt: \"farts\"\n"
                     "    before by expression 1, line 1 of old.txt: \"fart\": 1\n"
                     "    chat.log:1: \")farts\"\n");
}

TEST(Diff, ExitsAsDiffDoes) {
    TempDir dir;
    dir.file("old.txt", "fart\n");
    dir.file("new.txt", "# the same list\nfart\n");
    // The scanner's refusals, the same under both lists, change nothing either.
    dir.file("chat.log", ")fart\nhello\n:):):)\n)bell )horn\n:):):) )fart\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says; // in standard output, or standard error for 2
    };
    // Naming the log twice screens it twice, 5 + 5 = 10 messages. The three-operand case names
    // files that do not exist and still expects the operand error, so the count must be checked
    // before reading.
    const std::vector<Case> cases = {
        {{"diff", "old.txt", "new.txt", "--corpus", "chat.log"},
         0,
         "old.txt -> new.txt: 5 messages, no message changes verdict\n"},
        {{"diff", "old.txt", "--corpus", "chat.log", "--", "new.txt"}, 0, "no message changes"},
        {{"diff", "old.txt", "new.txt", "--corpus", "chat.log", "--corpus", "chat.log"},
         0,
         "10 messages"},
        {{"diff", "old.txt", "new.txt"}, 2, "diff needs a chat log"},
        {{"diff", "old.txt", "--corpus", "chat.log"}, 2, "diff needs OLD NEW"},
        {{"diff", "a", "b", "c", "--corpus", "chat.log"}, 2, "too many operands"},
        {{"diff", "old.txt", "new.txt", "--corpus", "missing.log"}, 2, "cannot read missing.log"},
        {{"diff", "old.txt", "missing.txt", "--corpus", "chat.log"}, 2, "cannot read missing.txt"},
        {{"diff", "old.txt", "new.txt", "--corpus"}, 2, "--corpus needs a value"},
        {{"diff", "old.txt", "new.txt", "--corpus", "chat.log", "--show", "x"},
         2,
         "--show needs a number of messages or all, not 'x'"},
        {{"diff", "old.txt", "new.txt", "--corpus", "chat.log", "--strict"},
         2,
         "--strict is an option of check only"},
        {{"diff", "--help"}, 0, "usage: hushwarden-re diff"},
        {{"diff", "old.txt", "new.txt", "--json", "--corpus", "chat.log"},
         0,
         "{\"type\":\"diff\",\"old\":\"old.txt\",\"new\":\"new.txt\",\"corpus\":[\"chat.log\"],"
         "\"messages\":5,\"changed\":0,\"banned\":0,\"passed\":0,\"other\":0,"},
    };
    for (const Case &c : cases) {
        hwtest::Result r = diff(c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        // Errors must arrive on standard error, so the text is looked for there when status 2 is
        // expected.
        const std::string &where = c.status == 2 ? r.err : r.out;
        EXPECT_NE(where.find(c.says), std::string::npos) << c.args.back() << ": " << where;
    }
}

// A large log off a terminal: no progress line among the errors.
TEST(Diff, ALargeLogOffATerminalShowsNoProgress) {
    TempDir dir;
    dir.file("old.txt", "fart\n");
    dir.file("new.txt", "farts\n");
    std::string log;
    // Fills 1.5 MiB: 3 << 19 is 1572864 bytes, and at 42 bytes a line the loop stops after 37450
    // lines.
    while (log.size() < (3u << 19))
        log += ")fart and some more words to fill the log\n";
    dir.file("chat.log", log);
    hwtest::Result r = diff({"diff", "old.txt", "new.txt", "--corpus", "chat.log"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// A piped log is read once and held: the second list screens the same
// messages, as from the file itself; a second "-" reads nothing more.
TEST(Diff, ReadsStandardInputOnce) {
    TempDir dir;
    dir.file("old.txt", "fart\nboom\n");
    dir.file("new.txt", "farts\nboom\nbeep\n");
    const std::string log = ")fart\n)farts\n)beep\nhi\n)boom\n";
    dir.file("chat.log", log);
    hwtest::Result file =
        diff({"--json", "diff", "old.txt", "new.txt", "--corpus", "chat.log"}, dir);
    ASSERT_EQ(file.status, 1) << file.err;
    // With "-" given twice the count must still be 5, where a file given twice would count 10.
    for (const std::vector<std::string> &corpus :
         {std::vector<std::string>{"--corpus", "-"},
          std::vector<std::string>{"--corpus", "-", "--corpus", "-"}}) {
        std::vector<std::string> args = {"--json", "diff", "old.txt", "new.txt"};
        args.insert(args.end(), corpus.begin(), corpus.end());
        hwtest::Result piped = hwtest::runProgram(HUSHWARDEN_RE, args, log, dir.path);
        ASSERT_EQ(piped.status, 1) << piped.err;
        Json a = Json::parse(file.out);
        Json b = Json::parse(piped.out);
        EXPECT_EQ(b.at("messages"), 5);
        EXPECT_EQ(b.at("changed"), a.at("changed"));
        EXPECT_EQ(b.at("groups").size(), a.at("groups").size());
        // The groups are compared by position, so a piped log must also give them in the same
        // order; just the file name differs.
        for (std::size_t i = 0; i < a.at("groups").size(); ++i) {
            EXPECT_EQ(b.at("groups").at(i).at("messages"), a.at("groups").at(i).at("messages"));
            EXPECT_EQ(b.at("groups").at(i).at("first").at(0).at("file"), "<stdin>");
            EXPECT_EQ(b.at("groups").at(i).at("first").at(0).at("line"),
                      a.at("groups").at(i).at("first").at(0).at("line"));
        }
    }
}

// A file diff cannot read: exit status 2, and with --json the E-read record.
TEST(Diff, AnUnreadableFileIsAnEReadRecord) {
    TempDir dir;
    dir.file("old.txt", "fart\n");
    dir.file("chat.log", ")fart\n");
    hwtest::Result r =
        diff({"--json", "diff", "old.txt", "missing.txt", "--corpus", "chat.log"}, dir);
    EXPECT_EQ(r.status, 2);
    // The record goes to standard output even though the run fails, so a reader of the JSON gets a
    // document either way.
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc.at("type"), "error");
    EXPECT_EQ(doc.at("code"), "E-read");
    EXPECT_NE(hwtools::bytesOf(doc.at("error")).find("cannot read missing.txt"), std::string::npos);
}

// The old list is empty, so the seven messages ")fart0" to ")fart6" all become banned by one
// pattern and form a single group.
TEST(Diff, ShowsAsManyMessagesAsAsked) {
    TempDir dir;
    dir.file("old.txt", "");
    dir.file("new.txt", "fart\n");
    std::string log;
    for (int i = 0; i < 7; ++i)
        log += ")fart" + std::to_string(i) + "\n";
    dir.file("chat.log", log);
    // An empty first value leaves the option out and so tests the default of 3. With 0 the group
    // stays with its count but lists nothing, and 100 is cut to the 7 there are.
    for (const auto &[show, shown] : std::vector<std::pair<std::string, std::size_t>>{
             {"", 3}, {"0", 0}, {"5", 5}, {"all", 7}, {"100", 7}}) {
        std::vector<std::string> args = {"--json",  "diff",     "old.txt",
                                         "new.txt", "--corpus", "chat.log"};
        if (!show.empty())
            args.insert(args.end(), {"--show", show});
        hwtest::Result r = diff(args, dir);
        ASSERT_EQ(r.status, 1) << r.err;
        Json doc = Json::parse(r.out);
        EXPECT_EQ(doc.at("groups").at(0).at("messages"), 7);
        EXPECT_EQ(doc.at("groups").at(0).at("first").size(), shown) << show;
    }
}

} // namespace
