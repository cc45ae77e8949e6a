// Bounded matching: the simulation against plain backtracking on random
// programs, the step budget of programs with back references, and cost
// bounds counted in steps (never in time) on long subjects.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines.h"
#include "gen.h"
#include "re_support.h"
#include "regexp/program.h"
#include "support/repeat.h"

using namespace retest;

namespace {

std::string describe(const Prog &p, const std::string &s) {
    std::string out = "program";
    char b[8];
    for (unsigned char c : p) {
        std::snprintf(b, sizeof b, " %02x", c);
        out += b;
    }
    return out + " on '" + show(s) + "'";
}

void expectSame(const EngineRun &want, const EngineRun &got, const char *which,
                const std::string &ctx) {
    ASSERT_EQ(want.rc, got.rc) << which << ": " << ctx;
    EXPECT_STREQ(want.error == nullptr ? "" : want.error, got.error == nullptr ? "" : got.error)
        << which << ": " << ctx;
    if (want.rc == 0) {
        EXPECT_EQ(got.m.bopat[0], nullptr) << which << ": " << ctx;
        return;
    }
    for (int g = 0; g < 10; ++g) {
        EXPECT_EQ(want.m.bopat[g], got.m.bopat[g]) << which << " bopat " << g << ": " << ctx;
        EXPECT_EQ(want.m.eopat[g], got.m.eopat[g]) << which << " eopat " << g << ": " << ctx;
    }
}

// Random hand-made programs: every item the matcher knows but REF, in any
// order, classes over all 256 bytes, sometimes one damaged item.
struct ProgramMaker {
    std::mt19937_64 rng;
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }

    unsigned char byte() {
        static const char common[] = "ab_ \xe1\xe9\x80";
        return pick(3) ? static_cast<unsigned char>(common[pick(sizeof common - 1)])
                       : static_cast<unsigned char>(pick(256));
    }
    Prog set() {
        Prog s(16, 0);
        for (int i = pick(5); i > 0; --i)
            s[pick(16)] = static_cast<unsigned char>(rng());
        setAdd(s.data(), byte());
        return s;
    }
    Prog consumer() {
        Prog p;
        switch (pick(4)) {
        case 0: return chr(byte());
        case 1: return any();
        default:
            p.push_back(pick(2) ? CCL : NCL);
            Prog s = set();
            p.insert(p.end(), s.begin(), s.end());
            return p;
        }
    }
    Prog damage() {
        switch (pick(5)) {
        case 0: return {static_cast<unsigned char>(13 + pick(243))};
        case 1: return {CLOSURE, static_cast<unsigned char>(pick(2) ? BOL : 13 + pick(100)), END};
        case 2: return {static_cast<unsigned char>(BOT + pick(2)), 0};
        case 3: return {EOT, static_cast<unsigned char>(10 + pick(246))};
        default: return {REF, 0};
        }
    }
    Prog item() {
        int r = pick(100);
        if (r < 30)
            return consumer();
        if (r < 55)
            return star(consumer());
        if (r < 75)
            return pick(2) ? bot(static_cast<unsigned char>(1 + pick(9)))
                           : eot(static_cast<unsigned char>(1 + pick(9)));
        if (r < 82)
            return bow();
        if (r < 89)
            return eow();
        if (r < 95)
            return bol();
        return eol();
    }
    Prog program(int maxItems, int maxClosures, bool damaged) {
        Prog p;
        int closures = 0;
        int n = 1 + pick(maxItems);
        int bad = damaged ? pick(n) : -1;
        for (int i = 0; i < n; ++i) {
            Prog it = i == bad ? damage() : item();
            if (i != bad && it[0] == CLOSURE && closures++ >= maxClosures)
                it = consumer();
            p.insert(p.end(), it.begin(), it.end());
        }
        p.push_back(END);
        return p;
    }
    std::string subject(int maxLength) {
        static const char alphabet[] = "aab_ \xe1\xe9\x80";
        std::string s;
        for (int i = pick(maxLength + 1); i > 0; --i)
            s += pick(10) ? alphabet[pick(sizeof alphabet - 1)] : static_cast<char>(1 + pick(255));
        return s;
    }
};

TEST(Simulation, SameResultsAsPlainBacktrackingOnHandMadePrograms) {
    ProgramMaker mk{std::mt19937_64(31337)};
    const ReExecOptions plain = plainOptions(), sim = simulateOptions(),
                        oneSlot = simulateOptions(1), threeSlots = simulateOptions(3),
                        automaton = automatonOptions(), shipped = shippedOptions();
    long matched = 0, damaged = 0, groups = 0;
    for (int i = 0; i < 20000; ++i) {
        Prog p = mk.program(9, 4, mk.pick(5) == 0);
        RegExpDfa rec = handMade(p);
        if (mk.pick(4) == 0)
            vek_re_modw(&rec, mk.pick(2) ? "\x80" : "- \xe1");
        for (int j = 0; j < 4; ++j) {
            std::string s = mk.subject(14);
            std::string ctx = describe(p, s);
            EngineRun want = runWith(plain, rec, s);
            matched += want.rc;
            damaged += want.error != nullptr;
            groups += want.rc == 1 && want.m.bopat[1] != nullptr;
            expectSame(want, runWith(sim, rec, s), "simulation", ctx);
            expectSame(want, runWith(oneSlot, rec, s), "simulation, one slot a run", ctx);
            expectSame(want, runWith(threeSlots, rec, s), "simulation, three slots a run", ctx);
            expectSame(want, runWith(automaton, rec, s), "automaton", ctx);
            expectSame(want, runWith(shipped, rec, s), "shipped", ctx);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(matched, 8000);
    EXPECT_GT(damaged, 2000);
    EXPECT_GT(groups, 800);
}

TEST(Simulation, SameResultsAsBacktrackingOnCompiledPatterns) {
    Generator::Options o;
    o.refs = false;
    o.maxClosures = 8;
    o.maxItems = 9;
    o.maxSubject = 40;
    Generator gen(8086, o);
    const ReExecOptions memo = memoOptions(), sim = simulateOptions(),
                        twoSlots = simulateOptions(2), automaton = automatonOptions(2),
                        shipped = shippedOptions();
    long matched = 0;
    for (int i = 0; i < 15000; ++i) {
        Pattern p = gen.pattern();
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, p.ours.c_str()), 0) << show(p.ours);
        vek_re_modw(&rec, gen.wordExtras().c_str());
        for (int j = 0; j < 4; ++j) {
            std::string s = gen.subject();
            if (j == 3)
                s.append(std::string(gen.pick(30), 'a').append(std::string(s)));
            std::string ctx = "'";
            ctx.append(show(p.ours)).append("' on '").append(show(s)).append("'");
            // Remembered failures give plain backtracking's results (memo_test).
            EngineRun want = runWith(memo, rec, s);
            matched += want.rc;
            expectSame(want, runWith(sim, rec, s), "simulation", ctx);
            expectSame(want, runWith(twoSlots, rec, s), "simulation, two slots a run", ctx);
            expectSame(want, runWith(automaton, rec, s), "automaton, two slots a run", ctx);
            expectSame(want, runWith(shipped, rec, s), "shipped", ctx);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(matched, 9000);
}

// Program items up to the END, the END included.
unsigned long long itemCount(const RegExpDfa &r) {
    unsigned long long n = 1;
    for (unsigned ap = 0; r.dfa[ap] != END; ++n)
        ap += r.dfa[ap] == CLOSURE ? closureLength(r.dfa[ap + 1]) : itemLength(r.dfa[ap]);
    return n;
}

struct LongCase {
    const char *why;
    std::string pattern; // empty: the program below
    Prog program;
    std::string subject;
};

// Without REF the whole call costs at most c x subject x program steps, where
// c grows only with the simulation's runs: backtracking gives up after
// 2 (n + 1)(m + 1) steps, and a run visits each item at most three times a position.
TEST(Simulation, CostIsLinearInTheSubjectWithoutReferences) {
    const std::string kb(1024, 'a'), kb32(32767, 'a'), mb(1 << 20, 'a');
    Prog dots; // 341 closures over ANY fill the program up to its last byte, an END
    for (int i = 0; i < 341; ++i)
        dots.insert(dots.end(), {CLOSURE, ANY, END});
    dots.push_back(END);
    const LongCase cases[] = {
        // Every byte that a match needs is there (no shortcut), but no match.
        {"a* x50 then ab, 1 KiB", hwtest::repeat("a*", 50) + "ab", {}, kb + "cb"},
        {"a*a*a*a*ab, 32 KiB", "a*a*a*a*ab", {}, kb32 + "cb"},
        {"a*a*a*a*ab, 1 MiB", "a*a*a*a*ab", {}, mb + "cb"},
        {"the 8-closure sound pattern, 1 MiB", "a*a*a*a*a*a*a*a*ab", {}, mb + "cb"},
        {".*.*xy, 1 MiB", ".*.*xy", {}, mb + "yx"},
        {"nine groups of a*, 32 KiB", hwtest::repeat("(a*)", 9) + "ab", {}, kb32 + "cb"},
        {"nine groups, a match at the end, 1 MiB", hwtest::repeat("(a*)", 9) + "$", {}, mb},
        {"341 .* by hand, 200 bytes", "", dots, std::string(200, 'q')},
        {"341 .* by hand, 1 KiB", "", dots, kb},
        {"classes and a word end, 32 KiB",
         hwtest::repeat("\\)[a-z]*", 8) + "[0-9]\\>",
         {},
         hwtest::repeat(")abc", 8191) + ")"},
    };
    int simulated = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RegExpDfa rec;
        if (c.pattern.empty()) {
            rec = handMade(c.program);
        } else {
            ASSERT_EQ(vek_re_comp(&rec, c.pattern.c_str()), 0);
        }
        EngineRun r = runWith(shippedOptions(), rec, c.subject);
        const unsigned long long n = c.subject.size(), m = itemCount(rec);
        EXPECT_EQ(r.error, nullptr);
        EXPECT_FALSE(r.report.overBudget);
        EXPECT_LE(r.report.steps, (5 + 3ull * r.report.runs) * (n + 1) * (m + 1))
            << r.report.steps << " steps, " << r.report.runs << " runs";
        simulated += r.report.simulated || r.report.automaton;
    }
    EXPECT_GE(simulated, 6);
}

// The 8-closure pattern goes to the simulation on a sound name and finds
// what backtracking finds.
TEST(Simulation, TakesOverFromBacktrackingWithTheSameResult) {
    RegExpDfa rec;
    ASSERT_EQ(vek_re_comp(&rec, "(a*)a*a*a*a*a*a*(a*)ab"), 0);
    for (const std::string &s :
         {")" + std::string(28, 'a') + "cb", "b" + std::string(40, 'a') + "cab"}) {
        EngineRun shipped = runWith(shippedOptions(), rec, s);
        EXPECT_TRUE(shipped.report.simulated) << show(s);
        expectSame(runWith(memoOptions(), rec, s), shipped, "shipped", show(s));
    }
    // An ordinary pattern never needs it.
    ASSERT_EQ(vek_re_comp(&rec, "bu+rp"), 0);
    EXPECT_FALSE(runWith(shippedOptions(), rec, ")buuurps").report.simulated);
}

TEST(Budget, ReferencesOverTheBudgetFailWithItsText) {
    RegExpDfa rec;
    const std::string nine = hwtest::repeat("(a*)", 9) + "\\1\\2\\3\\4\\5\\6\\7\\8\\9b";
    ASSERT_EQ(vek_re_comp(&rec, nine.c_str()), 0);
    const std::string s = ")" + std::string(29, 'a') + "b";
    EngineRun r = runWith(shippedOptions(), rec, s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.m.bopat[0], nullptr);
    EXPECT_STREQ(r.error, kReBudgetExceeded);
    EXPECT_TRUE(r.report.overBudget);
    EXPECT_GT(r.report.steps, kReDefaultBudget);
    EXPECT_LE(r.report.steps, kReDefaultBudget + s.size() + 1);

    // A chosen budget, also for a program without REF when only backtracking runs.
    ReExecOptions small = shippedOptions();
    small.budget = 500;
    const std::string as = std::string(30, 'a') + "yx";
    ASSERT_EQ(vek_re_comp(&rec, "(a*)a*a*\\1x"), 0);
    r = runWith(small, rec, as);
    EXPECT_STREQ(r.error, kReBudgetExceeded);
    EXPECT_LE(r.report.steps, 500u + 31);
    ReExecOptions plain = plainOptions();
    plain.budget = 500;
    ASSERT_EQ(vek_re_comp(&rec, "a*a*a*x"), 0);
    EXPECT_STREQ(runWith(plain, rec, as).error, kReBudgetExceeded);
    // Without REF the shipped matcher never meets a budget.
    r = runWith(small, rec, as);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.error, nullptr);

    // A record that went over keeps the text until the next compile, like damage.
    RegExpDfa kept;
    ASSERT_EQ(vek_re_comp(&kept, nine.c_str()), 0);
    RegExpMatches m;
    EXPECT_EQ(vek_re_exec(&kept, s.c_str(), &m), 0);
    EXPECT_STREQ(kept.error, kReBudgetExceeded);
    EXPECT_EQ(vek_re_comp(&kept, "a"), 0);
    EXPECT_EQ(kept.error, nullptr);
}

// Hostile programs with references: every unit of work counts, so each meets
// the budget and stops right after it, whatever the subject's length.
TEST(Budget, HostileReferencesStopRightAfterTheBudget) {
    std::string six = "^\\)(a*)(a*)(a*)(a*)(a*)(a*)[0-9]";
    const std::string refs = "\\1\\2\\3\\4\\5\\6";
    const std::string cue = ")" + std::string(30, 'a');
    struct Case {
        std::string pattern;
        std::string subject;
    };
    const Case cases[] = {
        {"^(a*)\\1b", std::string(65535, 'a') + "b"},
        {"^(a*)\\1b", std::string(399999, 'a') + "b"},
        {"(a*)\\1b", std::string(200000, 'a') + "b"},
        {six + hwtest::repeat("b*", 20) + refs, cue},
        {six + hwtest::repeat("b*", 230) + refs, cue},
        {hwtest::repeat("(a*)", 9) + "\\1\\2\\3\\4\\5\\6\\7\\8\\9b",
         ")" + std::string(29, 'a') + "b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 60) + " on " + std::to_string(c.subject.size()) +
                     " bytes");
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern.c_str()), 0) << rec.error;
        for (unsigned long long budget : {kReDefaultBudget, 20000ull}) {
            ReExecOptions opt = shippedOptions();
            opt.budget = budget;
            EngineRun r = runWith(opt, rec, c.subject);
            EXPECT_EQ(r.rc, 0);
            EXPECT_STREQ(r.error, kReBudgetExceeded);
            EXPECT_TRUE(r.report.overBudget);
            EXPECT_GT(r.report.steps, budget);
            // One try's bookkeeping at most: a memo list, the items checked.
            EXPECT_LE(r.report.steps, budget + 256) << "budget " << budget;
        }
    }
}

// A run of literal items is tried at once, yet a step each: the budget stops
// it at the item where it runs out, not at the run's end.
TEST(Budget, ALiteralRunStopsAtTheBudget) {
    RegExpDfa rec;
    ASSERT_EQ(vek_re_comp(&rec, ("(ab)\\1" + std::string(200, 'c')).c_str()), 0) << rec.error;
    std::string subject;
    while (subject.size() < 20000)
        subject += "abab" + std::string(150, 'c') + "d";
    for (unsigned long long budget : {1000ull, 5003ull, 20000ull}) {
        ReExecOptions opt = shippedOptions();
        opt.budget = budget;
        EngineRun r = runWith(opt, rec, subject);
        EXPECT_EQ(r.rc, 0);
        EXPECT_TRUE(r.report.overBudget) << budget;
        EXPECT_LE(r.report.steps, budget + 2) << budget;
    }
}

// A back reference costs the bytes it compares. On n a's and a b, the try of
// (a*) at length L compares min(L, n - L + 1) bytes, so the whole search has
// at least their sum of work.
TEST(Budget, ReferencesCountTheBytesTheyCompare) {
    RegExpDfa rec;
    ASSERT_EQ(vek_re_comp(&rec, "^(a*)\\1b"), 0);
    for (unsigned n : {1u, 2u, 101u, 1001u}) {
        SCOPED_TRACE(n);
        unsigned long long compared = 0;
        for (unsigned len = 0; len <= n; ++len)
            compared += len <= n - len ? len : n - len + 1;
        EngineRun r = runWith(shippedOptions(), rec, std::string(n, 'a') + "b");
        EXPECT_EQ(r.rc, n % 2 == 0 ? 1 : 0);
        EXPECT_FALSE(r.report.overBudget);
        if (n % 2 != 0) {
            EXPECT_GE(r.report.steps, compared);
            EXPECT_LE(r.report.steps, compared + 12ull * (n + 2) + 64); // 64: the set-up
        }
    }
}

// The failure memo's bookkeeping is work: every closure whose row depends on
// the last group writer is forgotten at each of that closure's tries, at
// least one per run length on the first attempt.
TEST(Budget, TheMemosBookkeepingCountsItsEntries) {
    const std::string head = "^\\)(a*)(a*)(a*)(a*)(a*)(a*)[0-9]";
    const std::string refs = "\\1\\2\\3\\4\\5\\6";
    const unsigned n = 8;
    const std::string cue = ")" + std::string(n, 'a');
    unsigned long long steps[2];
    const int closures[2] = {20, 230};
    for (int k = 0; k < 2; ++k) {
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, (head + hwtest::repeat("b*", closures[k]) + refs).c_str()), 0);
        ReExecOptions opt = shippedOptions();
        opt.budget = ULLONG_MAX;
        EngineRun r = runWith(opt, rec, cue);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.error, nullptr);
        steps[k] = r.report.steps;
    }
    EXPECT_GE(steps[1], steps[0] + (closures[1] - closures[0]) * (n + 1ull));
}

// What a call does before its first attempt counts too: the search for the
// first byte that can start one.
TEST(Budget, TheSearchForAStartCountsItsBytes) {
    const std::string s(10000, 'a');
    for (const char *pattern : {"x", "[xy]z", "(x)\\1", "\\<x", "b*x", "a*a*a*x", "(a*)a*\\1x"}) {
        SCOPED_TRACE(pattern);
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, pattern), 0);
        EngineRun r = runWith(shippedOptions(), rec, s);
        EXPECT_EQ(r.rc, 0);
        EXPECT_GE(r.report.steps, s.size());
        // A costly search looks for the byte that every match needs, once.
        EXPECT_LE(r.report.steps, 4 * s.size());
        EXPECT_FALSE(r.report.simulated);
        EXPECT_EQ(r.error, nullptr);
    }
}

// A short program whose every match needs a byte that the cue lacks is
// answered without an attempt per position: its items checked once, the cue
// scanned once (a program without closure, group or REF may try its first
// attempt before the scan, a step an item).
TEST(Budget, ACueWithoutTheRequiredByteCostsNoAttempt) {
    struct Case {
        const char *pattern;
        const char *cue;
        unsigned items; // before the END
    };
    const Case cases[] = {
        {"x.*yz", ")xaaaaaaaaaaaaaaaaaaaaaaaaaaaay", 4},
        {"^\\)boom$", ")laughs1", 7},
        {"[o0]+il[e3]t", ")oil_e3_roll_ooo_oile", 6},
        {"(a*)b\\1c", ")aaaaaaaaaaab", 7},
        {"\\<ki+ll\\>", ")kill_bill_kiiil", 7},
        {"ab", ")aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 2},
        {"\\<bad\\>", ")ba_ba_ba_ba_ba_ba_ba_ba_ba_b", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern), 0);
        EngineRun r = runWith(shippedOptions(), rec, c.cue);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.error, nullptr);
        EXPECT_FALSE(r.report.simulated);
        // The start, the items and the END, the scans for a start and the byte.
        EXPECT_LE(r.report.steps, 2 + c.items + 2 * (std::strlen(c.cue) + 1));
        EXPECT_EQ(runWith(plainOptions(), rec, c.cue).rc, 0);
    }
}

// A match on the first attempt of a program without closure, group or REF
// costs the same on any cue: nothing after the match is looked at.
TEST(Budget, AFirstAttemptMatchCostsNothingBeyondIt) {
    const char *const cases[][2] = {
        {"fart", ")bigfart"},   {"\\<bad\\>", ")bad-"}, {"sl.p", ")slip"},
        {"fa[r0-9]t", ")fa9t"}, {"[^a-z]", ")"},        {"^\\)scream", ")scream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c[0]), 0);
        EngineRun shortCue = runWith(shippedOptions(), rec, c[1]);
        EXPECT_EQ(shortCue.rc, 1);
        EngineRun longCue =
            runWith(shippedOptions(), rec, std::string(c[1]) + "zzzzzzzzzzzzzzzzzzzz");
        EXPECT_EQ(longCue.rc, 1);
        EXPECT_EQ(longCue.report.steps, shortCue.report.steps);
    }
}

TEST(Budget, RealisticReferencesStayFarBelowIt) {
    struct Case {
        const char *pattern;
        std::string subject;
        int rc;
    };
    const Case cases[] = {
        {"(..*)\\1", ")abcabcabcabcabcabcabcabcabcabc", 1},
        {"(..*)\\1", ")abcdefghijklmnopqrstuvwxyz0123", 0},
        {"(.)\\1\\1", ")aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1},
        {"(a*)b\\1", ")aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 1},
        {"\\)(.*)x\\1", ")abcdefghijklmnopqrstuvwxyzabcd", 0},
        {"(fa*r)t\\1", ")faaaaartfaaaaaaaaaaaaaaaaaaaar", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern), 0);
        EngineRun r = runWith(shippedOptions(), rec, c.subject);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.error, nullptr);
        EXPECT_LT(r.report.steps, kReDefaultBudget / 100);
    }
}

} // namespace
