// The lazy automaton on long subjects: the same matches and groups as the
// simulation and plain backtracking, and a cost per subject byte that does not
// grow with the program's closures (counted in steps, never in time).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engines.h"
#include "re_support.h"
#include "regexp/program.h"
#include "support/repeat.h"

using namespace retest;

namespace {

void expectSame(const EngineRun &want, const EngineRun &got, const std::string &ctx) {
    ASSERT_EQ(want.rc, got.rc) << ctx;
    EXPECT_STREQ(want.error == nullptr ? "" : want.error, got.error == nullptr ? "" : got.error)
        << ctx;
    if (want.rc == 0) {
        EXPECT_EQ(got.m.bopat[0], nullptr) << ctx;
        return;
    }
    for (int g = 0; g < 10; ++g) {
        EXPECT_EQ(want.m.bopat[g], got.m.bopat[g]) << "bopat " << g << ": " << ctx;
        EXPECT_EQ(want.m.eopat[g], got.m.eopat[g]) << "eopat " << g << ": " << ctx;
    }
}

struct Maker {
    std::mt19937_64 rng;
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
    std::string atom() {
        static const char *const atoms[] = {"a", "b", "x", ".", "[ab]", "[^a]", "[a-z]", "_"};
        return atoms[pick(8)];
    }
    // Many closures, groups, anchors and word boundaries, no back reference.
    std::string pattern(int closures) {
        std::string p = pick(6) == 0 ? "^" : "";
        int open = 0, groups = 0;
        for (int i = 0; i < closures; ++i) {
            if (groups < 9 && pick(8) == 0) {
                p += "(";
                ++open;
                ++groups;
            }
            p += atom();
            p += pick(4) == 0 ? "+" : "*";
            if (pick(5) == 0)
                p += atom();
            if (pick(20) == 0)
                p += pick(2) ? "\\<" : "\\>";
            if (open > 0 && pick(4) == 0) {
                p += ")";
                --open;
            }
        }
        p += atom();
        for (; open > 0; --open)
            p += ")";
        return pick(5) == 0 ? p + "$" : p;
    }
    std::string subject(size_t n) {
        static const char alphabet[] = "aaab x_-";
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[pick(sizeof alphabet - 1)];
        return s;
    }
};

// Random programs of up to 60 closures on subjects of 1 to 6 KiB: the shipped
// matcher (backtracking, then the automaton) against the simulation alone.
TEST(Automaton, LongSubjectsAndManyClosuresMatchTheSimulation) {
    Maker mk{std::mt19937_64(4242)};
    int automaton = 0, matched = 0, grouped = 0;
    for (int i = 0; i < 300; ++i) {
        std::string pat = mk.pattern(1 + mk.pick(60));
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, pat.c_str()), 0) << pat;
        std::string s = mk.subject(1024 + static_cast<size_t>(mk.pick(5 * 1024)));
        // (Appended piece by piece: g++ -O3 warns falsely on a chain of +.)
        std::string ctx = "'";
        ctx.append(pat).append("' on ").append(std::to_string(s.size())).append(" bytes");
        EngineRun want = runWith(simulateOptions(), rec, s);
        EngineRun got = runWith(shippedOptions(), rec, s);
        expectSame(want, got, ctx);
        expectSame(want, runWith(automatonOptions(), rec, s),
                   std::string("automaton: ").append(ctx));
        automaton += got.report.automaton;
        matched += want.rc;
        grouped += want.rc == 1 && want.m.bopat[1] != nullptr;
        if (::testing::Test::HasFailure())
            return;
    }
    // (The compilers build the patterns in other orders: loose floors.)
    EXPECT_GT(automaton, 30) << matched << " matched, " << grouped << " with groups";
    EXPECT_GT(matched, 60);
    EXPECT_GT(grouped, 20);
}

// The automaton from the start against plain backtracking on short subjects,
// where backtracking itself is the oracle.
TEST(Automaton, ShortSubjectsMatchPlainBacktracking) {
    Maker mk{std::mt19937_64(77)};
    int automaton = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pat = mk.pattern(1 + mk.pick(5));
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, pat.c_str()), 0) << pat;
        std::string s = mk.subject(static_cast<size_t>(mk.pick(14)));
        EngineRun got = runWith(automatonOptions(), rec, s);
        std::string ctx = "'";
        ctx.append(pat).append("' on '").append(show(s)).append("'");
        expectSame(runWith(plainOptions(), rec, s), got, ctx);
        automaton += got.report.automaton;
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(automaton, 1500); // the others need no attempt at all
}

// The automaton's byte classes are split by every byte a class holds, the
// lowest (0x01) and the highest among them: where a class differs from the
// others by one such byte alone, the automaton answers as backtracking.
TEST(Automaton, EveryByteOfAClassSplitsTheByteClasses) {
    struct Case {
        const char *pattern;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {"[\x01]", {"zzz", "z\x01z", "\x02"}},
        {"a[\x01]z", {"axz", "a\x01z", "aaz"}},
        {"q[\x01\x02]y\x02", {"q\x01y\x01", "q\x01y\x02", "q\x02y\x01"}},
        {"a[\x01-\x03]z", {"a\x02z", "axz", "a\x04z", "a\x01z"}},
        {"[^\x01]", {"\x01\x01", "\x01z"}},
        {"x[\x01b]y", {"xby", "x\x01y", "xcy", "x\x7fy"}},
        {"q[\x7f]*z", {"q\x7f\x7fz", "qaz", "qz"}},
        {"[\xff]", {"\x7f", "a\xffz", "a"}},
    };
    for (const Case &c : cases) {
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern), 0) << show(c.pattern);
        for (const std::string &s : c.subjects)
            expectSame(runWith(plainOptions(), rec, s), runWith(automatonOptions(), rec, s),
                       show(c.pattern) + " on " + show(s));
    }
}

// On a long subject the automaton finds the match; the simulation then
// runs over it only for a program with groups, and the report says which.
TEST(Automaton, TheReportTellsWhenTheSimulationPlacedTheGroups) {
    const std::string s = std::string(2000, 'x') + "aab";
    struct Case {
        const char *pattern;
        bool simulated;
    };
    for (const Case c : {Case{"(a+)b", true}, Case{"a+b", false}}) {
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern), 0);
        const EngineRun r = runWith(automatonOptions(), rec, s);
        ASSERT_EQ(r.rc, 1) << c.pattern;
        EXPECT_TRUE(r.report.automaton) << c.pattern;
        EXPECT_EQ(r.report.simulated, c.simulated) << c.pattern;
        expectSame(runWith(plainOptions(), rec, s), r, c.pattern);
    }
}

struct Hostile {
    const char *why;
    std::string head; // repeated closures
    int most;         // of them that fit the program
    std::string tail;
    std::string fill; // the subject, repeated up to 1 MiB
    std::string end;  // and its last bytes
    int rc;
};

// A megabyte costs at most four steps a byte whatever the number of
// closures: 10, 100 or 250 of them in front of the same tail.
TEST(Automaton, StepsPerByteDoNotGrowWithTheClosures) {
    const Hostile cases[] = {
        {".* then xy on ayx", ".*", 250, "xy", "ayx", "", 0},
        {"a* then ab on a", "a*", 250, "ab", "a", "cb", 0},
        {"[a-z]* then a digit on letters", "[a-z]*", 52, "[0-9]", "abc", "", 0},
        {".* then y, the last byte", ".*", 250, "y$", "ayx", "y", 1},
    };
    const size_t mb = size_t{1} << 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::string s = hwtest::repeat(c.fill, static_cast<int>(mb / c.fill.size())) + c.end;
        unsigned long long fewest = 0;
        for (int k : {10, c.most / 2, c.most}) {
            RegExpDfa rec;
            std::string pat = hwtest::repeat(c.head, k) + c.tail;
            ASSERT_EQ(vek_re_comp(&rec, pat.c_str()), 0);
            EngineRun r = runWith(shippedOptions(), rec, s);
            EXPECT_EQ(r.rc, c.rc) << k << " closures";
            // (A match at the end is found by backtracking at once.)
            EXPECT_TRUE(r.report.automaton || r.rc == 1) << k << " closures";
            EXPECT_LE(r.report.steps, 4 * s.size() + 64 * 1024) << k << " closures";
            // More closures cost more only in the few states they build.
            if (k == 10)
                fewest = r.report.steps;
            EXPECT_LE(r.report.steps, fewest + 64 * 1024) << k << " closures";
            if (r.rc == 1) {
                EXPECT_EQ(r.m.bopat[0], s.c_str());
                EXPECT_EQ(r.m.eopat[0], s.c_str() + s.size());
            }
        }
    }
}

// A program whose states do not fit the cache flushes it and goes on, with
// the simulation's answer.
TEST(Automaton, AFullCacheIsFlushedWithTheSameResult) {
    // [ab]* then the 12th byte from the end an a: states for every window.
    std::string pat = "[ab]*a" + hwtest::repeat("[ab]", 11) + "$";
    RegExpDfa rec;
    ASSERT_EQ(vek_re_comp(&rec, pat.c_str()), 0);
    Maker mk{std::mt19937_64(9)};
    std::string s;
    for (int i = 0; i < 40000; ++i)
        s += mk.pick(2) ? 'a' : 'b';
    s += 'b';
    s.append(11, 'a');
    EngineRun got = runWith(shippedOptions(), rec, s);
    EXPECT_TRUE(got.report.automaton);
    expectSame(runWith(simulateOptions(), rec, s), got, pat);
}

} // namespace
