// hushwarden-re test from the outside: texts, cases and corpora, held to the
// verdicts of the real hushwarden.so in hushwarden-host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "tests/tools/re_cli_support.h"

namespace {

using namespace hwretest;

// Runs the command-line tool as a user would and holds its exit status, standard output and
// standard error to what is expected. Two tests take their expectations from a run of the plug-in
// in the host: the same texts go through both programs, and verdicts, reasons and expression
// numbers have to agree. The other tests write small pattern, cases and chat files into a
// temporary folder of their own and compare the printed words or JSON records. Across them, status
// 0 means a completed run, 1 a faulty input file or an unexpected verdict, and 2 a wrong command
// line.
TEST(Test, VerdictsAreThePluginsOwn) {
    const std::vector<std::string> texts = {")boom hello",
                                            ")FARTS",
                                            ")bell )horn",
                                            ":):):)",
                                            "hello",
                                            "))",
                                            ")abcdefghijklmnopqrstuvwxyz12345",
                                            "@10,20)boom",
                                            ")scream3 aah",
                                            "",
                                            ":):):))boom",
                                            ")ughs",
                                            ")zap"};
    TempDir dir;
    const fs::path banned = kSource + "/examples/bad-sounds.txt";
    // The debug command comes before the texts because the expression numbers are read below from
    // the host's log calls. The texts are sent by a second user, so that the operator's own
    // command can be told apart from them.
    std::string script = "user op flags=1\nuser a\nop talk `hushwarden debug on\n";
    for (const auto &t : texts)
        script += "a talk " + t + "\n";
    Result host =
        hwtest::runProgram(kHost, {"--json", "--plugin", kPlugin, dir.file("s", script).string(),
                                   "--", banned.string()});
    ASSERT_EQ(host.status, 0) << host.err;
    std::vector<Json> expected;
    for (const auto &line : splitLines(host.out)) {
        Json o = Json::parse(line);
        // Only messages sent by a are kept. That leaves one record for each text, in the order of
        // texts, which the comparison by index further down relies on.
        if (o["type"] != "message" || o["sender"] != "a")
            continue;
        // The host and the tool use different words: pass becomes passed, and any other host
        // verdict counts as banned.
        Json v = {{"verdict", o["verdict"] == "pass" ? "passed" : "banned"}};
        for (const Json &call : o["calls"]) {
            // A call may carry no string as its text. The empty string then takes its place, so
            // that it fails the prefix test below instead of stopping the test.
            std::string t = text(call["text"].is_string() ? call["text"] : Json(""));
            if (call["kind"] == "message")
                v["reason"] = t;
            // rfind from position 0 matches only at the very start. The prefix is 11 characters
            // long, so substr(11) begins at the number, and stoi stops at the first character that
            // is no digit: "expression 4: x" gives 4.
            if (call["kind"] == "log" && t.rfind("expression ", 0) == 0)
                v["expression"] = std::stoi(t.substr(11));
        }
        expected.push_back(v);
    }
    // The loop below reads expected[i] for each text, so a missing or extra host record has to end
    // the test here.
    ASSERT_EQ(expected.size(), texts.size());

    // One text a line. The empty text becomes a blank line, and that line must get a verdict of
    // its own for the count of output lines to come out right.
    std::string input;
    for (const auto &t : texts)
        input += t + "\n";
    // The same texts go in twice, first as operands and then on standard input with the pattern
    // file as the only operand. Both ways are held to the same expected verdicts.
    for (bool fromStdin : {false, true}) {
        std::vector<std::string> args = {"test", "--json", banned.string()};
        if (!fromStdin)
            args.insert(args.end(), texts.begin(), texts.end());
        Result r = re(args, fromStdin ? input : "");
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = splitLines(r.out);
        ASSERT_EQ(lines.size(), texts.size()) << r.out;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Json o = Json::parse(lines[i]);
            EXPECT_EQ(text(o["text"]), texts[i]);
            // Only the compared fields are copied, and the optional ones only when present. A
            // reason or expression that just one side gives therefore makes the two objects
            // unequal.
            Json got = {{"verdict", o["verdict"]}};
            if (o.contains("reason"))
                got["reason"] = text(o["reason"]);
            if (o.contains("expression"))
                got["expression"] = o["expression"];
            EXPECT_EQ(got, expected[i]) << texts[i];
        }
    }
}

TEST(Test, NamesTheBanningPatternByLineAndText) {
    TempDir dir;
    fs::path file = dir.file("b.txt", "# x\n\nFart\nboom$\n");
    Result r = re({"test", file.string(), ")kaboom", ":):):)", "hi", ")bell )horn"});
    // Banned texts alone leave the status at 0; it takes --expect or a cases file to turn a
    // verdict into a failure.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{
                  "\")kaboom\": banned by expression 2, line 4: \"boom$\"",
                  "\":):):)\": banned, the sender is told \"Stop making faces\"", "\"hi\": passed",
                  "\")bell )horn\": banned, the sender is told \"Too many sounds\""}));
}

TEST(Test, ExitsOneWhenTheFileHasErrors) {
    TempDir dir;
    fs::path file = dir.file("e.txt", "a)\nfart\n");
    Result r = re({"test", file.string(), ")fart", "hi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, file.string() + ":1:2: error: Unmatched ) [E-compile]\n");
    EXPECT_EQ(splitLines(r.out).size(), 2u) << r.out; // the verdicts still come
    fs::path longer = dir.file("l.txt", std::string(600, 'x') + "\n(a)*\n");
    EXPECT_EQ(re({"test", longer.string(), "hi"}).err,
              longer.string() + ":2:4: error: Illegal closure (loader line 3) [E-compile]\n");
    // With --json, a file test cannot read is a record of the output too.
    const fs::path none = dir.path / "none.txt";
    // A pattern file without errors, so that in the second and third run the missing corpus or
    // cases file is the only cause of status 1.
    const fs::path clean = dir.file("ok.txt", "fart\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "test", none.string(), "hi"},
          std::vector<std::string>{"--json", "test", "--corpus", none.string(), clean.string()},
          std::vector<std::string>{"--json", "test", "--cases", none.string(), clean.string()}}) {
        Result j = re(args);
        EXPECT_EQ(j.status, 1);
        std::vector<std::string> lines = splitLines(j.out);
        ASSERT_FALSE(lines.empty()) << testing::PrintToString(args);
        // The error is looked for in the last record, whatever is printed before it. The same
        // words must also reach standard error, behind the program's name.
        Json last = Json::parse(lines.back());
        EXPECT_EQ(last["type"], "error");
        EXPECT_EQ(last["code"], "E-read");
        EXPECT_EQ(text(last["error"]),
                  "cannot read " + none.string() + ": No such file or directory");
        EXPECT_EQ(j.err, "hushwarden-re: " + text(last["error"]) + "\n");
    }
}

TEST(Test, ExpectedVerdictsFailOnAnyDifference) {
    TempDir dir;
    fs::path banned = dir.file("b.txt", "fart\nboom$\n");
    // One run with --expect: its options, the texts it judges, the exit status, and for each text
    // whether its verdict is the expected one. ok runs parallel to texts and must have the same
    // length.
    struct Case {
        std::vector<std::string> args; // after test, before the file
        std::vector<std::string> texts;
        int status;
        std::vector<bool> ok;
    };
    // The pattern fart matches anywhere, so ")farts" is banned, while boom$ needs boom at the end,
    // so ")kaboom" is banned and ")boomer" passes. ")bell" fits neither pattern, and that one
    // difference is enough for status 1.
    const Case cases[] = {
        {{"--expect", "banned"}, {")fart", ")kaboom"}, 0, {true, true}},
        {{"--expect", "banned"}, {")fart", ")bell"}, 1, {true, false}},
        {{"--expect", "passed"}, {"hello", ")boomer"}, 0, {true, true}},
        {{"--expect", "passed"}, {")farts"}, 1, {false}},
        {{"--expect", "banned"}, {":):):)"}, 0, {true}}, // refused, if not by a pattern
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"test", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(banned.string());
        args.insert(args.end(), c.texts.begin(), c.texts.end());
        Result r = re(args);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> lines = splitLines(r.out);
        // One record for each text and a summary after them. The size has to hold before the loop
        // indexes the lines.
        ASSERT_EQ(lines.size(), c.texts.size() + 1) << r.out;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(Json::parse(lines[i])["ok"], c.ok[i]) << lines[i];
            // A text of the command line has no place in a cases file.
            EXPECT_FALSE(Json::parse(lines[i]).contains("case")) << lines[i];
        }
        Json summary = Json::parse(lines.back());
        EXPECT_EQ(summary["type"], "cases");
        // The summary counts the texts whose verdict differs: the row with ok {true, false} must
        // give 1.
        EXPECT_EQ(summary["differ"], std::count(c.ok.begin(), c.ok.end(), false));
    }

    // A cases file: its lines, and where each difference stands.
    fs::path good = dir.file("good.cases", "# the file's own tests\n)fart -> banned\n\n"
                                           "hello -> passed\n)x -> y -> passed\n");
    fs::path off = dir.file("off.cases", ")fart -> banned\n)boomer -> banned\n");
    EXPECT_EQ(re({"test", "--cases", good.string(), banned.string()}).status, 0);
    Result r = re({"test", "--cases", off.string(), banned.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{
                                     off.string() + ":1: \")fart\": banned by expression 1, line "
                                                    "1: \"fart\"",
                                     off.string() + ":2: \")boomer\": passed; DIFFERS: expected "
                                                    "banned",
                                     "2 cases, 1 differ from the expected verdict"}));
    struct Bad {
        std::string content;
        std::string says;
    };
    const Bad bad[] = {{")fart banned\n", ":1: a case is TEXT -> banned or TEXT -> passed"},
                       {"hi -> passed\n)x -> refused\n", ":2: a case is TEXT"},
                       {"hi ->passed\n", ":1: a case is TEXT"}};
    // Each round writes to the same file name, and opening it for output drops the former content,
    // so that only the current row is read.
    for (const Bad &b : bad) {
        fs::path f = dir.file("bad.cases", b.content);
        Result e = re({"test", "--cases", f.string(), banned.string()});
        EXPECT_EQ(e.status, 1) << b.content;
        EXPECT_NE(e.err.find(f.string() + b.says), std::string::npos) << e.err;
    }
    Result none = re({"test", "--cases", (dir.path / "none").string(), banned.string()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("No such file or directory"), std::string::npos);
}

TEST(Test, NamesTheBudgetRefusalEveryTime) {
    TempDir dir;
    // Nine groups are followed by references to the same nine, so what the groups take is matched
    // twice, and an even number of a's must stand before the b. Starting at the first of the 29
    // a's no split can fit, and the many ways of sharing them out use up the match budget.
    fs::path file = dir.file(
        "b.txt", "boom\n(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b\n");
    std::string cue(31, 'a'); // ")aaa...ab": 29 a's
    cue.front() = ')';
    cue.back() = 'b';
    // The cue is given twice because the second refusal must be explained in the same words as the
    // first, and ")boom" shows that the other pattern still works after them.
    Result r = re({"test", file.string(), cue, cue, ")boom"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = splitLines(r.out);
    // quote doubles each backslash, so \1 in the pattern file is shown as \\1, written with four
    // backslashes in this literal.
    const std::string refused =
        hwtools::quote(cue) +
        ": banned, as expression 2, line 2: \"(a*)(a*)(a*)(a*)(a*)(a*)(a*)"
        "(a*)(a*)\\\\1\\\\2\\\\3\\\\4\\\\5\\\\6\\\\7\\\\8\\\\9b\" ran out of its "
        "match budget";
    // Three texts give five lines: a further line, not compared here, follows each of the two
    // refusals. The verdicts therefore stand at 0, 2 and 4.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], refused);
    EXPECT_EQ(lines[2], refused);
    EXPECT_EQ(lines[4], "\")boom\": banned by expression 1, line 1: \"boom\"");
    // In a corpus, each such cue counts under its pattern, as run out.
    fs::path chat = dir.file("chat.txt", cue + "\n)boom\n" + cue + "\n");
    Json doc = document(re({"test", "--json", "--corpus", chat.string(), file.string()}));
    // The array counts from 0 and expressions from 1, so index 1 is expression 2. A cue that ran
    // out of budget counts both as banned and under budget; ")boom" adds nothing to the budget
    // count of expression 1.
    EXPECT_EQ(doc["patterns"][1]["banned"], 2);
    EXPECT_EQ(doc["patterns"][1]["budget"], 2);
    EXPECT_EQ(doc["patterns"][0]["budget"], 0);
}

// The corpus counts against the real plug-in screening the same chat as talk
// messages; the stand-in host's own JSON records then serve as a corpus too.
TEST(Test, CorpusCountsAreThePluginsOwn) {
    const std::vector<std::string> words = {"hello",
                                            ")fart",
                                            ")boom",
                                            ")boom hi",
                                            ")kaboom",
                                            ")bell )horn",
                                            ":):):)",
                                            ")scream2 x",
                                            ")scream4",
                                            ")ugh",
                                            ")ughs",
                                            "@10,20)burp",
                                            ")abcdefghijklmnopqrstuvwxyz12345",
                                            ")zap"};
    // The fixed seed gives the same chat on each run. The standard fixes the numbers of mt19937,
    // and taking the remainder avoids the distribution classes, whose results may differ between
    // libraries.
    std::mt19937 random(7);
    std::vector<std::string> chat;
    for (int i = 0; i < 300; ++i)
        chat.push_back(words[random() % words.size()]);
    TempDir dir;
    const fs::path banned = kSource + "/examples/bad-sounds.txt";
    std::string script = "user op flags=1\nuser a\nop talk `hushwarden debug on\n";
    std::string log;
    // The script for the host and the plain log are built in the same loop, so that both hold the
    // same messages in the same order.
    for (const auto &t : chat) {
        script += "a talk " + t + "\n";
        log += t + "\n";
    }
    Result host =
        hwtest::runProgram(kHost, {"--json", "--plugin", kPlugin, dir.file("s", script).string(),
                                   "--", banned.string()});
    ASSERT_EQ(host.status, 0) << host.err;
    // What the host did, counted from its calls: log calls give the bans of each expression,
    // message calls the number of times each reason was told to a sender.
    std::map<int, std::size_t> byExpression;
    std::map<std::string, std::size_t> byReason;
    std::size_t passed = 1; // the operator's command passes the scanner
    for (const auto &line : splitLines(host.out)) {
        Json o = Json::parse(line);
        if (o["type"] != "message" || o["sender"] != "a")
            continue;
        if (o["verdict"] == "pass")
            ++passed;
        for (const Json &call : o["calls"]) {
            std::string t = text(call["text"].is_string() ? call["text"] : Json(""));
            if (call["kind"] == "message")
                ++byReason[t];
            if (call["kind"] == "log" && t.rfind("expression ", 0) == 0)
                ++byExpression[std::stoi(t.substr(11))];
        }
    }
    // The host's records already hold the operator's command, so the plain log gets it as an extra
    // first line. Both corpora then have 301 messages and can share one set of expectations.
    for (const fs::path &corpus :
         {dir.file("chat.txt", "`hushwarden debug on\n" + log), dir.file("chat.json", host.out)}) {
        SCOPED_TRACE(corpus.string());
        Result r = re({"test", "--json", "--corpus", corpus.string(), banned.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        Json doc = document(r);
        EXPECT_EQ(doc["messages"], chat.size() + 1);
        EXPECT_EQ(doc["passed"], passed);
        std::vector<int> unused;
        for (const Json &p : doc["patterns"]) {
            int n = p["expression"];
            // Looking up an expression the host never logged adds it with a count of 0, which is
            // the figure the tool must report for it; the test for unused patterns below reads the
            // same entry.
            EXPECT_EQ(p["banned"], byExpression[n]) << n;
            if (byExpression[n] == 0)
                unused.push_back(n);
            for (const Json &first : p["first"]) // each example is a line of the corpus
                EXPECT_EQ(re({"test", "--json", banned.string(), text(first["text"])})
                                  .out.find("\"expression\":" + std::to_string(n)) !=
                              std::string::npos,
                          true);
        }
        // JSON arrays compare in order, so the unused expressions must be listed in the order of
        // the patterns.
        EXPECT_EQ(doc["unused"], Json(unused));
        // Collected into a map, the reasons compare without regard to their order, but a reason
        // that only one side knows still fails.
        std::map<std::string, std::size_t> reasons;
        for (const Json &g : doc["reasons"])
            reasons[text(g["reason"])] = g["banned"];
        EXPECT_EQ(reasons, byReason);
    }
}

TEST(Test, CorpusTextFormAndBadCorpora) {
    TempDir dir;
    fs::path banned = dir.file("b.txt", "fart\nzzz\n");
    fs::path chat = dir.file("chat.txt", "hi\n)fart 1\n)fart 2\n)bell )horn\n)fart 3\n)fart 4\n");
    Result r = re({"test", "--corpus", chat.string(), banned.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string c = chat.string();
    const std::string rules = banned.string();
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{
                  c + ": 6 messages: 4 banned by a pattern, 1 banned by the scanner, 1 passed",
                  "",
                  "    banned expression   line  pattern",
                  "         4          1      1  \"fart\"",
                  "         0          2      2  \"zzz\"",
                  "",
                  "the first messages each pattern bans:",
                  "  expression 1:",
                  "    " + c + ":2: \")fart 1\"",
                  "    " + c + ":3: \")fart 2\"",
                  "    " + c + ":5: \")fart 3\"",
                  "",
                  "banned by no pattern but by the scanner's limits:",
                  "  \"Too many sounds\": 1",
                  "    " + c + ":4: \")bell )horn\"",
                  "",
                  "passed: 1",
                  "    " + c + ":1: \"hi\"",
                  "",
                  "patterns that ban nothing:",
                  "  " + rules + ":2: expression 2: \"zzz\""}));
    // A log saved with CR-LF endings: each message without its carriage return.
    fs::path crlf = dir.file("crlf.txt", ")zzz\r\nhi\r\n");
    // The anchor makes the carriage return matter: if it stayed in the message, zzz would not
    // stand at the end and the pattern would ban nothing.
    fs::path anchored = dir.file("a.txt", "zzz$\n");
    Json counted = document(re({"test", "--json", "--corpus", crlf.string(), anchored.string()}));
    EXPECT_EQ(counted["banned"], 1);
    EXPECT_EQ(text(counted["firstPassed"][0]["text"]), "hi");
    // No progress shown where standard error is no terminal.
    std::string many;
    // 40,000 messages, far more than in the other corpora here, give a progress display every
    // chance to appear; the captured standard error must still be empty.
    for (int i = 0; i < 40000; ++i)
        many += ")fart\n";
    Result quiet = re({"test", "--corpus", dir.file("many.txt", many).string(), banned.string()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    fs::path records = dir.file("r.json", "{\"type\":\"user\"}\nnot json\n");
    Result bad = re({"test", "--corpus", records.string(), banned.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(records.string() + ":2: not a JSON record"), std::string::npos)
        << bad.err;
    // A folder in place of a corpus file must end in status 1 as well.
    EXPECT_EQ(re({"test", "--corpus", dir.path.string(), banned.string()}).status, 1);
    struct Usage {
        std::vector<std::string> args;
        std::string says;
    };
    // The corpus and pattern files named here exist and can be read, so that only the combination
    // of options and operands is at fault.
    const Usage usage[] = {
        {{"test", "--corpus", c, banned.string(), ")x"}, "too many operands"},
        {{"test", "--corpus", c, "--expect", "banned", banned.string()}, "--corpus goes without"},
        {{"test", "--cases", c, "--expect", "banned", banned.string()}, "--cases holds its own"},
        {{"test", "--expect", "refuse-it", banned.string()}, "--expect needs banned or passed"},
        {{"check", "--corpus", c, banned.string()}, "--corpus is an option of test and diff only"},
    };
    for (const Usage &u : usage) {
        Result e = re(u.args);
        // A wrong command line gives 2, apart from the 1 given for input files that cannot be
        // used.
        EXPECT_EQ(e.status, 2) << testing::PrintToString(u.args);
        EXPECT_NE(e.err.find(u.says), std::string::npos) << e.err;
    }
}

// ---- dump, match and subs against the engine in this process ----

// What operators were bitten by: an option after the file taken as a text, a
// second --corpus replacing the first, no standard input, three examples only,
// and a compressed or binary log counted as chat.
TEST(Test, CorpusConventionsOperatorsRelyOn) {
    TempDir dir;
    fs::path banned = dir.file("b.txt", "fart\n");
    fs::path one = dir.file("one.txt", ")fart 1\n)fart 2\n)fart 3\n)fart 4\nhi\n");
    fs::path two = dir.file("two.txt", ")fart 5\n");
    // The option after the file is an option, not two texts.
    Json after = document(re({"--json", "test", banned.string(), "--corpus", one.string()}));
    EXPECT_EQ(after["type"], "corpus");
    EXPECT_EQ(after["messages"], 5);
    // Two logs in turn, counted together; the messages of each named by its file.
    Json both = document(re(
        {"--json", "test", "--corpus", one.string(), "--corpus", two.string(), banned.string()}));
    // one.txt has five messages, four of them banned, and two.txt adds one banned message: 6
    // messages and 5 bans in all.
    EXPECT_EQ(both["messages"], 6);
    EXPECT_EQ(both["banned"], 5);
    // --show all and --show 1.
    Json all = document(re({"--json", "test", "--show", "all", "--corpus", one.string(), "--corpus",
                            two.string(), banned.string()}));
    // All five bans are listed, beyond the default of three. The logs are read in the order given,
    // so the last example, at index 4, must carry the name of the second file.
    ASSERT_EQ(all["patterns"][0]["first"].size(), 5u);
    EXPECT_EQ(text(all["patterns"][0]["first"][4]["file"]), two.string());
    Json shown1 =
        document(re({"--json", "test", "--show", "1", "--corpus", one.string(), banned.string()}));
    EXPECT_EQ(shown1["patterns"][0]["first"].size(), 1u);
    // Standard input as -.
    Result in = re({"--json", "test", "--corpus", "-", banned.string()}, ")fart x\nhey\n");
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(document(in)["banned"], 1);
    // A gzip file, UTF-16 and random bytes are no chat: exit 1 with the reason.
    std::string random;
    std::mt19937 gen(19);
    for (int k = 0; k < 4096; ++k)
        random += static_cast<char>(gen() & 0xFF);
    // The first two strings are built with an explicit length of 8, since they contain zero bytes
    // and would otherwise end at the first of them.
    const std::pair<std::string, std::string> notChat[] = {
        {std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + "junk\n", "gzip-compressed"},
        {std::string("\xff\xfe)\0f\0\n\0", 8), "UTF-16"},
        {random, "not a chat log"},
    };
    for (const auto &[bytes, says] : notChat) {
        Result r = re({"test", "--corpus", dir.file("x.log", bytes).string(), banned.string()});
        EXPECT_EQ(r.status, 1) << says;
        // Nothing may be printed before the refusal, so that no partial counts are taken for a
        // result.
        EXPECT_EQ(r.out, "") << says;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
    // The old verdict words of a cases file or --expect are still read.
    EXPECT_EQ(re({"test", "--expect", "refused", banned.string(), ")fart"}).status, 0);
}

} // namespace
