// hushwarden-re dump, match and subs from the outside, held to the engine
// itself in this process.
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

// Runs the command-line tool and repeats the same work in this process through vek_re_comp,
// vek_re_exec and vek_re_subs, then compares the two. For matches the positions and the exit
// status must agree, for substitutions the text or the failure to fit. The engine's answer is
// computed at run time, so the tables hold inputs and few expected results. The last test gives a
// pattern that fails to compile to each command.
TEST(Engine, MatchGivesTheEnginesPositions) {
    struct Case {
        std::string pattern;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {"a(b+)", {"xabbc", "zzz", "ab"}},
        {"(a*)b\\1", {"aabaa", "aaba"}},
        {"^\\)(bo)(o*)m$", {")boooom", ")bom", ")boomer"}},
        {"\\<a", {"ba a"}},
        {"a*", {"b", ""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"match", "--json", "--", c.pattern};
        args.insert(args.end(), c.subjects.begin(), c.subjects.end());
        Result r = re(args);
        Json doc = document(r);
        ASSERT_EQ(doc["subjects"].size(), c.subjects.size());
        // One run takes every subject of the case, and its status is 0 only if each of them
        // matches: "zzz" alone turns the first case into 1.
        bool all = true;
        for (std::size_t i = 0; i < c.subjects.size(); ++i) {
            const std::string &subject = c.subjects[i];
            RegExpDfa dfa{};
            ASSERT_EQ(vek_re_comp(&dfa, c.pattern.c_str()), 0);
            RegExpMatches m{};
            bool matched = vek_re_exec(&dfa, subject.c_str(), &m) != 0;
            all = all && matched;
            const Json &got = doc["subjects"][i];
            EXPECT_EQ(got["matched"], matched) << c.pattern << " on " << subject;
            if (!matched)
                continue;
            for (const Json &g : got["groups"]) {
                int n = g["group"];
                // The engine gives pointers into the subject, with the end one past the last byte;
                // subtracting the subject's start turns them into the offsets the tool prints.
                EXPECT_EQ(g["start"], m.bopat[n] - subject.c_str()) << c.pattern << " " << n;
                EXPECT_EQ(g["end"], m.eopat[n] - subject.c_str()) << c.pattern << " " << n;
            }
        }
        EXPECT_EQ(r.status, all ? 0 : 1) << c.pattern;
    }
    Result text = re({"match", "a(b+)", "xabbc", "zzz"});
    EXPECT_EQ(splitLines(text.out),
              (std::vector<std::string>{"\"xabbc\": match 1-4 \"abb\", group 1 2-4 \"bb\"",
                                        "\"zzz\": no match"}));
}

TEST(Engine, SubsGivesTheEnginesResult) {
    struct Case {
        std::string templ;
        std::size_t size;
    };
    // The size of 4 counts the closing NUL: "abc" needs 4 bytes and "abcd" 5, while "&" stands for
    // "abb" and "x&" needs 5.
    const Case cases[] = {{"[&]", 1024}, {"[$1]", 1024}, {"$$ $& $x", 1024}, {"\\1", 1024},
                          {"$2|", 1024}, {"abc", 4},     {"abcd", 4},        {"&", 4},
                          {"x&", 4},     {"&x", 4},      {"a$", 1024},       {"", 1024}};
    const std::string pattern = "a(b+)";
    const std::string subject = "xabbc";
    for (const Case &c : cases) {
        RegExpDfa dfa{};
        ASSERT_EQ(vek_re_comp(&dfa, pattern.c_str()), 0);
        RegExpMatches m{};
        ASSERT_EQ(vek_re_exec(&dfa, subject.c_str(), &m), 1);
        std::vector<char> buf(c.size, '\0');
        // The buffer is exactly as long as the size passed to the tool, so both meet the same
        // limit; zero means the result did not fit.
        int fits = vek_re_subs(c.templ.c_str(), buf.data(), buf.data() + buf.size(), &m);
        Result r =
            re({"subs", "--json", "--size", std::to_string(c.size), pattern, subject, c.templ});
        Json doc = document(r);
        EXPECT_EQ(r.status, fits ? 0 : 1) << c.templ;
        if (fits)
            EXPECT_EQ(text(doc["result"]), std::string(buf.data())) << c.templ;
        else
            EXPECT_TRUE(doc.contains("error")) << c.templ;
    }
    // A subject without a match leaves nothing to substitute, which is an error message and status
    // 1, not an empty result.
    Result none = re({"subs", "x", "abc", "&"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "hushwarden-re: the pattern does not match the subject\n");
}

TEST(Engine, APatternThatDoesNotCompileIsAnError) {
    for (const char *command : {"dump", "match", "subs"}) {
        std::vector<std::string> args = {command, "a)", "x", "y"};
        // Cuts the list to the operands each command takes: the pattern for dump, a subject too
        // for match, and a template as well for subs. Otherwise the extra operands could be the
        // error reported.
        args.resize(std::string(command) == "dump" ? 2 : std::string(command) == "match" ? 3 : 4);
        Result r = re(args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "hushwarden-re: \"a)\": Unmatched )\n") << command;
    }
}

// ---- The command line ----

} // namespace
