// The matcher: verdicts, whole-match and group positions, and damaged programs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "re_support.h"
#include "regexp/program.h"
#include "tests/support/guarded.h"

using namespace retest;

namespace {

using Span = std::pair<int, int>;

struct MatchCase {
    const char *pattern;
    std::string subject;
    bool matches;
    Span whole;                 // when it matches
    std::vector<Span> groups{}; // groups 1.. in order; {-1,-1} for "bopat null"
};

// Runs with the subject's NUL right before a guard page, so any read past it faults.
struct Outcome {
    int rc;
    RegExpMatches m;
    const char *subject;
};

class Matcher : public ::testing::Test {
  protected:
    hwtest::GuardedBlock block;
    RegExpDfa r{};
    const char *junk = "0123456789"; // what a caller's record held before

    Outcome run(RegExpDfa &rec, const std::string &subject) {
        Outcome out;
        out.subject =
            reinterpret_cast<const char *>(block.place(subject.c_str(), subject.size() + 1));
        for (int i = 0; i < 10; ++i)
            out.m.bopat[i] = out.m.eopat[i] = junk + i;
        out.rc = vek_re_exec(&rec, out.subject, &out.m);
        return out;
    }
    int at(const Outcome &x, const char *p) {
        return p == nullptr ? -1 : static_cast<int>(p - x.subject);
    }

    void check(const MatchCase &c) {
        SCOPED_TRACE(std::string("'") + show(c.pattern) + "' on '" + show(c.subject) + "'");
        ASSERT_EQ(vek_re_comp(&r, c.pattern), 0) << r.error;
        Outcome x = run(r, c.subject);
        ASSERT_EQ(x.rc, c.matches ? 1 : 0);
        if (!c.matches) {
            EXPECT_EQ(x.m.bopat[0], nullptr);
            return;
        }
        EXPECT_EQ(Span(at(x, x.m.bopat[0]), at(x, x.m.eopat[0])), c.whole);
        for (size_t g = 0; g < c.groups.size(); ++g)
            EXPECT_EQ(Span(at(x, x.m.bopat[g + 1]), at(x, x.m.eopat[g + 1])), c.groups[g])
                << "group " << g + 1;
        // Groups the program lacks: bopat null, eopat untouched.
        for (size_t g = c.groups.size() + 1; g < 10; ++g) {
            EXPECT_EQ(x.m.bopat[g], nullptr) << "group " << g;
            EXPECT_EQ(x.m.eopat[g], junk + g) << "group " << g;
        }
        EXPECT_EQ(r.error, nullptr);
    }
};

TEST_F(Matcher, SearchAnchorsAndEmptySubjects) {
    const MatchCase cases[] = {
        {"abc", "xxabcx", true, {2, 5}},
        {"b", "aaa", false, {}},
        {"b.*", "aabab", true, {2, 5}},
        {"^a", "ba", false, {}},
        {"^a", "ab", true, {0, 1}},
        {"^b", "ab", false, {}}, // one attempt only, at the start
        {"^a*", "b", true, {0, 0}},
        {"^a*", "aab", true, {0, 2}},
        // No attempt at the NUL: an empty subject matches only a BOL program.
        {"^", "", true, {0, 0}},
        {"^$", "", true, {0, 0}},
        {"^a*$", "", true, {0, 0}},
        {"a*", "", false, {}},
        {".", "", false, {}},
        {"$", "", false, {}},
        {"$", "a", false, {}},
        {"\\<", "", false, {}},
        {"a*$", "b", false, {}},
        {"a*$", "ba", true, {1, 2}},
        {"a*", "b", true, {0, 0}},
        {"^$", "a", false, {}},
        // '^' and '$' in the middle are plain characters.
        {"a^", "a^b", true, {0, 2}},
        {"a$b", "xa$b", true, {1, 4}},
        {"$$", "a$", true, {1, 2}},
        // A CHR first: skip to its first occurrence, then the general search.
        {"ab", "aaab", true, {2, 4}},
        {"a", "", false, {}},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(Matcher, ClosuresTakeTheLongestRunFirst) {
    const MatchCase cases[] = {
        {".*c", "abcabc", true, {0, 6}},
        {"a+", "baaa", true, {1, 4}},
        {"a*a", "aaa", true, {0, 3}},
        {"a.*", "ab", true, {0, 2}},
        {"x[a-c]*", "xabcd", true, {0, 4}},
        {"x[a-c]*", "xabc", true, {0, 4}}, // a class run stops at the end
        {"[^b]*", "aab", true, {0, 2}},
        {"(a*)(a*)", "aaa", true, {0, 3}, {{0, 3}, {3, 3}}},
        {"(a*)(a+)", "aaa", true, {0, 3}, {{0, 2}, {2, 3}}},
        {"(.*)(b*)c", "abbc", true, {0, 4}, {{0, 3}, {3, 3}}},
        {"a*a*a*a*a*a*a*a*ab", "b" + std::string(29, 'a') + "c", false, {}},
        {"a*a*a*a*a*a*a*a*ab", "b" + std::string(29, 'a') + "b", true, {1, 31}},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(Matcher, ClassesAndHighBytes) {
    const MatchCase cases[] = {
        {"a[^b]", "a", false, {}}, // a class never matches the end
        {"a[^b]", "ax", true, {0, 2}},
        {"a[^b]", "ab", false, {}},
        {"[^a]", "a", false, {}},
        // Only the low seven bits count in a class; a CHR wants the exact byte.
        {"[i]", "\xe9", true, {0, 1}},
        {"[^i]", "\xe9", false, {}},
        {"[\xe9]", "i", true, {0, 1}},
        {"\xe9", "i", false, {}},
        {"\xe9", "x\xe9", true, {1, 2}},
        {"[\x80]x", "\x80x", true, {0, 2}},
        {".", "\xff", true, {0, 1}},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(Matcher, WordBoundaries) {
    const MatchCase cases[] = {
        {"\\<a", "ba a", true, {3, 4}},
        {"a\\>", "ab a", true, {3, 4}},
        {"a\\>", "a", true, {0, 1}}, // the NUL is no word character
        {"x\\<a", "xa", false, {}},
        {"\\>", "a", false, {}},
        {"\\>", "a b", true, {1, 1}},
        {"\\>a", "a", false, {}},
        {"\\<", " a", true, {1, 1}},
        {"\\<b", "ab b", true, {3, 4}},
        // 0xE9 has the bit of 'i': a word character.
        {"x\\>", "x\xe9", false, {}},
        {"\\<\xe9", " \xe9", true, {1, 2}},
        {"_\\>", "a_-", true, {1, 2}},
    };
    for (const auto &c : cases)
        check(c);
}

TEST_F(Matcher, GroupsAndBackReferences) {
    const MatchCase cases[] = {
        {"(ab)", "xaby", true, {1, 3}, {{1, 3}}},
        {"x(ab)y", "xxaby", true, {1, 5}, {{2, 4}}},
        {"((a)b)\\2", "xaba", true, {1, 4}, {{1, 3}, {1, 2}}},
        {"(a*)b\\1", "aabaa", true, {0, 5}, {{0, 2}}},
        // The attempt at 0 fails for every run length; the one at 1 succeeds.
        {"(a*)b\\1", "aaba", true, {1, 4}, {{1, 2}}},
        {"(a*)x\\1", "xb", true, {0, 1}, {{0, 0}}},
        {"(a)\\1", "ab", false, {}},
        {"(a)(b)\\2\\1", "abba", true, {0, 4}, {{0, 1}, {1, 2}}},
        {"(a.)\\1", "a", false, {}},
        {"(.)\\1", "abcc", true, {2, 4}, {{2, 3}}},
        // A reference cut short by the end of the subject.
        {"(ab)x\\1", "abxa", false, {}},
        // A reference to a group that encloses it never matches.
        {"(a(b\\1))", "abab", false, {}},
        {"(a(b\\1))", "ab", false, {}},
        {"(a(b\\1)c)", "abc", false, {}},
        {"(a)(b(c\\1))", "abca", true, {0, 4}, {{0, 1}, {1, 4}, {2, 4}}},
    };
    for (const auto &c : cases)
        check(c);
}

// An enclosing reference must not follow an eopat from an earlier call or attempt.
TEST_F(Matcher, EnclosingReferenceIgnoresStaleEnds) {
    ASSERT_EQ(vek_re_comp(&r, "(a(b\\1))"), 0);
    std::string other(100000, 'a');
    RegExpMatches m;
    for (int i = 0; i < 10; ++i)
        m.bopat[i] = m.eopat[i] = other.c_str() + other.size();
    const char *subject = reinterpret_cast<const char *>(block.place("abab", 5));
    EXPECT_EQ(vek_re_exec(&r, subject, &m), 0);
    // A first call leaves eopat[1] inside the subject; a second must not use it.
    ASSERT_EQ(vek_re_comp(&r, "(a)|"), 0); // '|' is no operator: '(a)' then CHR '|'
    EXPECT_EQ(vek_re_exec(&r, subject, &m), 0);
    ASSERT_EQ(vek_re_comp(&r, "(a(b\\1))"), 0);
    EXPECT_EQ(vek_re_exec(&r, subject, &m), 0);
}

TEST_F(Matcher, FailedMatchLeavesNoWholeMatch) {
    ASSERT_EQ(vek_re_comp(&r, "(a)x"), 0);
    Outcome x = run(r, "aaa");
    EXPECT_EQ(x.rc, 0);
    for (int i = 0; i < 10; ++i) {
        if (i != 1) {
            EXPECT_EQ(x.m.bopat[i], nullptr);
        }
    }
}

// A subject without the byte that every match of a short program needs is
// answered before any attempt writes a group: the record stays as it was.
TEST_F(Matcher, MissingRequiredByteLeavesTheGroupsUntouched) {
    const char *const cases[][2] = {
        {"(a)x", "aaa"},     {"(ab)c", "ababab"},      {"a(b)c", "abababab"}, {"(a*)b", "aaaa"},
        {"(a)(b)x", "abab"}, {"\\<(bo)om", "bobo bo"}, {"(a)\\1x", "aaaaaa"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        ASSERT_EQ(vek_re_comp(&r, c[0]), 0) << r.error;
        Outcome x = run(r, c[1]);
        EXPECT_EQ(x.rc, 0);
        for (int g = 0; g < 10; ++g) {
            EXPECT_EQ(x.m.bopat[g], nullptr) << "group " << g;
            if (g > 0) {
                EXPECT_EQ(x.m.eopat[g], junk + g) << "group " << g;
            }
        }
    }
}

TEST_F(Matcher, WordSetHoldingNulMakesTheEndAWordCharacter) {
    ASSERT_EQ(vek_re_comp(&r, "a\\>"), 0);
    EXPECT_EQ(run(r, "a").rc, 1);
    vek_re_modw(&r, "\x80");
    EXPECT_EQ(run(r, "a").rc, 0);
    EXPECT_EQ(run(r, "a b").rc, 1);
    vek_re_modw(&r, nullptr);
    EXPECT_EQ(run(r, "a").rc, 1);

    ASSERT_EQ(vek_re_comp(&r, "\\<-"), 0);
    EXPECT_EQ(run(r, "a -b").rc, 0);
    vek_re_modw(&r, "-");
    Outcome x = run(r, "a -b");
    EXPECT_EQ(x.rc, 1);
    EXPECT_EQ(at(x, x.m.bopat[0]), 2);
}

// Hand-made records: bytes that no item knows, and programs that run off the end.
struct DamageCase {
    const char *why;
    Prog program;
    std::string subject;
    const char *error; // null: the damage is never reached
};

TEST_F(Matcher, DamagedProgramsNeverMatch) {
    Prog anys(1024, ANY);
    Prog chrs;
    for (int i = 0; i < 512; ++i)
        chrs.insert(chrs.end(), {CHR, 'a'});
    Prog ccl1020(1020, ANY);
    ccl1020.push_back(CCL);
    Prog star1010(1010, ANY);
    star1010.insert(star1010.end(), {CLOSURE, CCL});
    Prog starAtEnd(1023, ANY);
    starAtEnd.push_back(CLOSURE);
    Prog starChrAtEnd(1021, ANY);
    starChrAtEnd.insert(starChrAtEnd.end(), {CLOSURE, CHR, 'a'});
    // A run of CHR items whose last one is the program's last byte: its
    // operand would lie past the program.
    Prog chrAtEnd = {BOL};
    for (int i = 0; i < 511; ++i)
        chrAtEnd.insert(chrAtEnd.end(), {CHR, 'a'});
    chrAtEnd.push_back(CHR);
    const DamageCase cases[] = {
        {"opcode 13 after a CHR", prog({chr('a'), {13}}), "xa", "vek_re_exec: bad dfa."},
        {"opcode 13, never reached", prog({chr('a'), {13}}), "xyz", nullptr},
        {"opcode 13 first", prog({{13}}), "abc", "vek_re_exec: bad dfa."},
        {"opcode 13 first, empty subject", prog({{13}}), "", nullptr},
        {"opcode 255", prog({any(), {255}}), "ab", "vek_re_exec: bad dfa."},
        {"a closure over BOL", prog({{CLOSURE, BOL, END}}), "a", "closure: bad dfa."},
        {"a closure over a closure", prog({{CLOSURE, CLOSURE, ANY, END, END}}), "a",
         "closure: bad dfa."},
        {"a closure over 13", prog({chr('x'), {CLOSURE, 13, END}}), "x", "closure: bad dfa."},
        {"a closure after a closure", prog({star(any()), {CLOSURE, BOT, 1, END}}), "ab",
         "closure: bad dfa."},
        {"a group number beyond 9", prog({bot(10), any()}), "a", "vek_re_exec: bad dfa."},
        {"an EOT beyond 9", prog({any(), eot(200)}), "a", "vek_re_exec: bad dfa."},
        {"a REF beyond 9", prog({any(), ref(10)}), "a", "vek_re_exec: bad dfa."},
        {"1024 ANY and no END", anys, std::string(2000, 'x'), "vek_re_exec: bad dfa."},
        {"512 CHR and no END", chrs, std::string(600, 'a'), "vek_re_exec: bad dfa."},
        {"512 CHR, subject too short", chrs, std::string(511, 'a'), nullptr},
        {"a CCL cut by the end", ccl1020, std::string(1100, 'x'), "vek_re_exec: bad dfa."},
        {"a closed CCL cut by the end", star1010, std::string(1100, 'x'), "vek_re_exec: bad dfa."},
        {"a CLOSURE as the last byte", starAtEnd, std::string(1100, 'x'), "vek_re_exec: bad dfa."},
        {"a closure whose END would be beyond", starChrAtEnd, std::string(1100, 'x'),
         "vek_re_exec: bad dfa."},
        {"a CHR as the last byte, after a run", chrAtEnd, std::string(600, 'a'),
         "vek_re_exec: bad dfa."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RegExpDfa rec = handMade(c.program);
        Outcome x = run(rec, c.subject);
        EXPECT_EQ(x.rc, 0);
        EXPECT_EQ(x.m.bopat[0], nullptr);
        if (c.error == nullptr)
            EXPECT_EQ(rec.error, nullptr);
        else
            EXPECT_STREQ(rec.error, c.error);
    }
}

// Entry 0 belongs to the whole match: a group item that names it is damage,
// like a number above 9, and leaves no whole-match start for vek_re_subs.
TEST_F(Matcher, GroupNumberZeroIsDamage) {
    const DamageCase cases[] = {
        {"BOT 0 first", prog({bot(0), chr('x')}), "ab", "vek_re_exec: bad dfa."},
        {"BOT 0 after an ANY", prog({any(), bot(0), any()}), "ab", "vek_re_exec: bad dfa."},
        {"EOT 0", prog({eot(0), any()}), "ab", "vek_re_exec: bad dfa."},
        {"REF 0", prog({bot(1), any(), eot(1), ref(0)}), "ab", "vek_re_exec: bad dfa."},
        {"BOT 0 never reached", prog({chr('q'), bot(0)}), "ab", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RegExpDfa rec = handMade(c.program);
        Outcome x = run(rec, c.subject);
        EXPECT_EQ(x.rc, 0);
        EXPECT_EQ(x.m.bopat[0], nullptr);
        if (c.error == nullptr)
            EXPECT_EQ(rec.error, nullptr);
        else
            EXPECT_STREQ(rec.error, c.error);
        char out[8] = "unused";
        EXPECT_EQ(vek_re_subs("[&]", out, out + sizeof out, &x.m), 0);
        EXPECT_STREQ(out, "unused");
    }
}

TEST_F(Matcher, DamageReplacesAnEarlierText) {
    RegExpDfa rec = handMade(prog({any(), {13}}));
    rec.error = "earlier";
    EXPECT_EQ(run(rec, "a").rc, 0);
    EXPECT_STREQ(rec.error, "vek_re_exec: bad dfa.");
    EXPECT_EQ(vek_re_comp(&rec, "a"), 0);
    EXPECT_EQ(rec.error, nullptr);
}

// Programs the compiler never makes, but whose items are all sound.
TEST_F(Matcher, HandMadeSoundPrograms) {
    struct Case {
        const char *why;
        Prog program;
        std::string subject;
        int rc;
    };
    const Case cases[] = {
        {"a REF to a group the program lacks", prog({any(), ref(3)}), "ab", 0},
        {"a REF before its group", prog({ref(1), bot(1), any(), eot(1)}), "ab", 0},
        {"EOT before BOT: an empty reference", prog({eot(1), any(), bot(1), ref(1)}), "ab", 1},
        {"CHR 0 never matches the end", prog({any(), chr(0)}), "ab", 0},
        {"CHR 0 first", prog({chr(0)}), "ab", 0},
        {"a closure over CHR 0", prog({any(), star(chr(0)), eol()}), "a", 1},
        {"an empty CCL", prog({ccl("")}), "ab", 0},
        {"an NCL", prog({ncl(std::string("\0", 1) + std::string("\x01\x02"))}), "\x03", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        RegExpDfa rec = handMade(c.program);
        Outcome x = run(rec, c.subject);
        EXPECT_EQ(x.rc, c.rc);
        EXPECT_EQ(rec.error, nullptr);
        if (x.rc == 1) {
            EXPECT_LE(x.m.bopat[0], x.m.eopat[0]);
            EXPECT_LE(x.m.eopat[0], x.subject + c.subject.size());
            EXPECT_EQ(x.m.bopat[0], x.subject);
        }
    }
}

} // namespace
