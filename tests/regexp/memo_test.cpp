// Remembered failures: the same results as plain backtracking, at a cost
// bounded by a polynomial, counted in matcher steps (never in time).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen.h"
#include "re_support.h"
#include "regexp/program.h"
#include "variants.h"

using namespace retest;

namespace {

using Exec = int (*)(RegExpDfaPtr, const char *, RegExpMatchesPtr, unsigned long long *);

int shipped(RegExpDfaPtr c, const char *lp, RegExpMatchesPtr m, unsigned long long *steps) {
    *steps = 0;
    return vek_re_exec(c, lp, m);
}

struct Result {
    int rc;
    RegExpMatches m;
    const char *error;
    unsigned long long steps;
};

const char *const kJunk = "junk entries";

Result runWith(Exec exec, const RegExpDfa &rec, const std::string &s) {
    RegExpDfa copy = rec;
    Result r;
    for (int i = 0; i < 10; ++i)
        r.m.bopat[i] = r.m.eopat[i] = kJunk + i;
    r.rc = exec(&copy, s.c_str(), &r.m, &r.steps);
    r.error = copy.error;
    return r;
}

// Items of a program up to its END, the END included; closures count once.
int itemCount(const RegExpDfa &r) {
    int n = 0;
    for (unsigned ap = 0;; ++n) {
        unsigned char op = r.dfa[ap];
        if (op == END)
            return n + 1;
        ap += op == CLOSURE ? closureLength(r.dfa[ap + 1]) : itemLength(op);
    }
}

// Closures up to the END or the first byte that is no item.
int closureCount(const RegExpDfa &r) {
    int k = 0;
    for (unsigned ap = 0; ap + 1 < sizeof r.dfa && r.dfa[ap] != END;) {
        unsigned char op = r.dfa[ap];
        unsigned len = op == CLOSURE ? closureLength(r.dfa[ap + 1]) : itemLength(op);
        if (len == 0)
            break;
        k += op == CLOSURE;
        ap += len;
    }
    return k;
}

// Subject length n, program items m, closures k: each (closure, offset) pair
// runs at most once, with a run and its tries of at most 2n + 1 steps.
unsigned long long bound(size_t n, int m, int k) {
    return (n + 1) *
           (static_cast<unsigned long long>(m) + static_cast<unsigned long long>(k) * (2 * n + 1));
}

std::string describe(const std::string &pat, const std::string &s) {
    return "'" + show(pat) + "' on '" + show(s) + "'";
}

void expectSame(const Result &want, const Result &got, const std::string &s, const char *which,
                const std::string &ctx) {
    ASSERT_EQ(want.rc, got.rc) << which << ": " << ctx;
    EXPECT_STREQ(want.error == nullptr ? "" : want.error, got.error == nullptr ? "" : got.error)
        << which << ": " << ctx;
    if (want.rc == 0) {
        EXPECT_EQ(got.m.bopat[0], nullptr);
        return;
    }
    for (int g = 0; g < 10; ++g) {
        EXPECT_EQ(want.m.bopat[g], got.m.bopat[g]) << which << " bopat " << g << ": " << ctx;
        EXPECT_EQ(want.m.eopat[g], got.m.eopat[g]) << which << " eopat " << g << ": " << ctx;
    }
    (void)s;
}

TEST(RememberedFailures, SameResultsAsPlainBacktracking) {
    Generator::Options o;
    o.refs = true;
    o.maxClosures = 6;
    o.maxSubject = 24;
    o.maxItems = 8;
    Generator gen(424242, o);
    long matched = 0;
    for (int i = 0; i < 12000; ++i) {
        Pattern p = gen.pattern();
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, p.ours.c_str()), 0) << show(p.ours);
        std::string extras = gen.wordExtras();
        vek_re_modw(&rec, extras.c_str());
        for (int j = 0; j < 6; ++j) {
            std::string s = gen.subject();
            std::string ctx = describe(p.ours, s);
            Result plain = runWith(re_exec_plain, rec, s);
            matched += plain.rc;
            expectSame(plain, runWith(re_exec_memo, rec, s), s, "memo", ctx);
            expectSame(plain, runWith(re_exec_small, rec, s), s, "small bitmap", ctx);
            expectSame(plain, runWith(shipped, rec, s), s, "shipped", ctx);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(matched, 5000);
}

// Damage met during the search gives the same verdict and text either way.
TEST(RememberedFailures, SameResultsOnDamagedPrograms) {
    Generator::Options o;
    o.refs = true;
    o.maxClosures = 4;
    o.maxSubject = 16;
    Generator gen(777, o);
    int damaged = 0;
    for (int i = 0; i < 6000; ++i) {
        Pattern p = gen.pattern();
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, p.ours.c_str()), 0);
        int len = 0;
        while (rec.dfa[len] != END)
            ++len;
        // One or two bytes of the program replaced by anything.
        for (int k = 1 + gen.pick(2); k > 0; --k)
            rec.dfa[gen.pick(len + 1)] = static_cast<unsigned char>(gen.pick(256));
        if (closureCount(rec) > 6)
            continue;
        for (int j = 0; j < 4; ++j) {
            std::string s = gen.subject();
            std::string ctx = describe(p.ours, s) + " damaged";
            Result plain = runWith(re_exec_plain, rec, s);
            damaged += plain.error != nullptr;
            expectSame(plain, runWith(re_exec_memo, rec, s), s, "memo", ctx);
            expectSame(plain, runWith(re_exec_small, rec, s), s, "small bitmap", ctx);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(damaged, 1000);
}

struct CostCase {
    std::string pattern;
    std::string subject;
};

std::string rep(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(RememberedFailures, CostStaysPolynomial) {
    const std::string sound = "b" + std::string(29, 'a') + "c"; // 31 bytes, no match
    std::vector<CostCase> cases = {
        {"a*a*a*a*a*a*a*a*ab", sound},
        {rep(".*", 20) + "x", "the quick brown fox jumps over!"},
        {rep(".*", 20), "the quick brown fox jumps over!"},
        {rep(".*", 20) + "$", "the quick brown fox jumps over!"},
        {rep("[ab]*", 12) + "c", rep("ab", 15) + "a"},
        {"^" + rep("a*", 10) + "b", std::string(31, 'a')},
        {rep("(a*)", 9) + "b", std::string(31, 'a')},
        {rep("a+", 12) + "b", std::string(31, 'a')},
        {rep("[^x]*", 12) + "\\>", std::string(31, 'a')},
        {rep(".*", 340) + "x", "the quick brown fox jumps over!"},
        {rep(".*", 340) + "x", std::string(95, 'q')}, // the longest subject that fits 340 rows
    };
    for (int k = 1; k <= 40; ++k)
        cases.push_back({rep("a*", k) + "ab", sound});
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.pattern, c.subject));
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern.c_str()), 0);
        Result r = runWith(re_exec_memo, rec, c.subject);
        EXPECT_LE(r.steps, bound(c.subject.size(), itemCount(rec), closureCount(rec)))
            << r.steps << " steps";
        // The shipped entry point finds the same.
        Result s = runWith(shipped, rec, c.subject);
        EXPECT_EQ(r.rc, s.rc);
        EXPECT_EQ(r.m.eopat[0], s.m.eopat[0]);
    }
}

// With REF, a closure whose rest reads a group entry written before it keeps
// its row only while the closure before that writer keeps its try: one more
// factor of the subject length per such level.
TEST(RememberedFailures, CostWithBackReferences) {
    const std::string sound = "b" + std::string(29, 'a') + "c";
    const std::string as = std::string(30, 'a') + "c";
    const CostCase cases[] = {
        {"a*a*a*a*a*a*a*a*a(a*)b\\1b", sound}, // rows for the whole call, then one level
        {rep("a*", 12) + "(a)\\1" + rep("a*", 12) + "c", sound}, // group closed before the closures
        {"(b)" + rep("a*", 12) + "\\1x", sound},                 // group entries of the attempt
        {"(" + rep("a*", 8) + ")\\1b", as},                      // bopat of the attempt is live
        {"(a*)" + rep("a*", 8) + "b\\1", as},                    // eopat after the first closure
        {"((a*)a*)a*a*\\2a*\\1b", as},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.pattern, c.subject));
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern.c_str()), 0);
        Result r = runWith(re_exec_memo, rec, c.subject);
        const size_t n = c.subject.size();
        EXPECT_LE(r.steps, (n + 1) * (n + 1) * bound(n, itemCount(rec), closureCount(rec)))
            << r.steps << " steps";
    }
}

// Back references on subjects where plain backtracking has much to undo.
TEST(RememberedFailures, SameResultsWithBackReferencesOnLongRuns) {
    Generator::Options o;
    o.refs = true;
    o.maxClosures = 4;
    o.maxItems = 9;
    Generator gen(99, o);
    int withRef = 0;
    for (int i = 0; i < 16000; ++i) {
        Pattern p = gen.pattern();
        if (!p.hasRef)
            continue;
        ++withRef;
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, p.ours.c_str()), 0) << show(p.ours);
        for (int j = 0; j < 4; ++j) {
            std::string s = gen.subject();
            s = s.substr(0, s.size() / 2) + std::string(gen.pick(12), 'a') + s.substr(s.size() / 2);
            std::string ctx = describe(p.ours, s);
            Result plain = runWith(re_exec_plain, rec, s);
            expectSame(plain, runWith(re_exec_memo, rec, s), s, "memo", ctx);
            expectSame(plain, runWith(re_exec_small, rec, s), s, "small bitmap", ctx);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    EXPECT_GT(withRef, 1000);
}

// A hand-made program that writes one group entry from two places and reads
// it back gets no rows: there a REF can read the entry as a failed try left it,
// and skipping that try would change what it reads.
TEST(RememberedFailures, TwoWritersOfOneEntry) {
    const Prog p =
        prog({eot(1), bot(2), eot(2), star(chr('b')), eot(2), star(chr('b')), chr('a'), ref(2)});
    RegExpDfa rec = handMade(p);
    const std::string subjects[] = {"bba", "bbba", "abba", std::string(12, 'b') + "a"};
    for (const std::string &s : subjects) {
        Result plain = runWith(re_exec_plain, rec, s);
        EXPECT_EQ(plain.rc, 1);
        expectSame(plain, runWith(re_exec_memo, rec, s), s, "memo", show(s));
    }
}

// The counter sees the fault that the bitmap mends: plain backtracking blows
// through the same bound at four closures already, and grows with each one.
TEST(RememberedFailures, PlainBacktrackingIsExponential) {
    const std::string sound = "b" + std::string(29, 'a') + "c";
    unsigned long long last = 0;
    for (int k = 2; k <= 5; ++k) {
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, (rep("a*", k) + "ab").c_str()), 0);
        Result plain = runWith(re_exec_plain, rec, sound);
        Result memo = runWith(re_exec_memo, rec, sound);
        EXPECT_EQ(plain.rc, 0);
        EXPECT_EQ(memo.rc, 0);
        if (k >= 4) {
            EXPECT_GT(plain.steps, 4 * bound(sound.size(), itemCount(rec), k)) << "k " << k;
        }
        EXPECT_GT(plain.steps, 4 * last);
        last = plain.steps;
    }
}

} // namespace
