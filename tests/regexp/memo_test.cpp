// Remembered failures: the same results as plain backtracking, at a cost
// bounded by a polynomial, counted in matcher steps (never in time).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines.h"
#include "gen.h"
#include "re_support.h"
#include "regexp/memo.h"
#include "regexp/program.h"
#include "support/repeat.h"

using namespace retest;

namespace {

const ReExecOptions kPlain = plainOptions();
const ReExecOptions kMemo = memoOptions();
const ReExecOptions kSmall = memoOptions(16); // rows for only some closures even on short subjects
const ReExecOptions kShipped = shippedOptions();

using Result = EngineRun;

// 31 bytes with no match for the a*...ab patterns, but every byte they need.
const std::string kSound = ")" + std::string(28, 'a') + "cb";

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
            Result plain = runWith(kPlain, rec, s);
            matched += plain.rc;
            expectSame(plain, runWith(kMemo, rec, s), s, "memo", ctx);
            expectSame(plain, runWith(kSmall, rec, s), s, "small bitmap", ctx);
            expectSame(plain, runWith(kShipped, rec, s), s, "shipped", ctx);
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
            Result plain = runWith(kPlain, rec, s);
            damaged += plain.error != nullptr;
            expectSame(plain, runWith(kMemo, rec, s), s, "memo", ctx);
            expectSame(plain, runWith(kSmall, rec, s), s, "small bitmap", ctx);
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

TEST(RememberedFailures, CostStaysPolynomial) {
    const std::string sound = kSound; // 31 bytes, no match
    std::vector<CostCase> cases = {
        {"a*a*a*a*a*a*a*a*ab", sound},
        {hwtest::repeat(".*", 20) + "x", "the quick brown fox jumps over!"},
        {hwtest::repeat(".*", 20), "the quick brown fox jumps over!"},
        {hwtest::repeat(".*", 20) + "$", "the quick brown fox jumps over!"},
        {hwtest::repeat("[ab]*", 12) + "c", hwtest::repeat("ab", 15) + "a"},
        {"^" + hwtest::repeat("a*", 10) + "b", std::string(31, 'a')},
        {hwtest::repeat("(a*)", 9) + "b", std::string(31, 'a')},
        {hwtest::repeat("a+", 12) + "b", std::string(31, 'a')},
        {hwtest::repeat("[^x]*", 12) + "\\>", std::string(31, 'a')},
        {hwtest::repeat(".*", 340) + "x", "the quick brown fox jumps over!"},
        {hwtest::repeat(".*", 340) + "x",
         std::string(95, 'q')}, // the longest subject that fits 340 rows
    };
    for (int k = 1; k <= 40; ++k)
        cases.push_back({hwtest::repeat("a*", k) + "ab", sound});
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.pattern, c.subject));
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern.c_str()), 0);
        Result r = runWith(kMemo, rec, c.subject);
        EXPECT_LE(r.report.steps, bound(c.subject.size(), itemCount(rec), closureCount(rec)))
            << r.report.steps << " steps";
        // The shipped entry point finds the same.
        Result s = runWith(kShipped, rec, c.subject);
        EXPECT_EQ(r.rc, s.rc);
        EXPECT_EQ(r.m.eopat[0], s.m.eopat[0]);
    }
}

// With REF, a closure whose rest reads a group entry written before it keeps
// its row only while the closure before that writer keeps its try: one more
// factor of the subject length per such level.
TEST(RememberedFailures, CostWithBackReferences) {
    const std::string sound = kSound;
    const std::string as = std::string(30, 'a') + "c";
    const CostCase cases[] = {
        {"a*a*a*a*a*a*a*a*a(a*)b\\1b", sound}, // rows for the whole call, then one level
        {hwtest::repeat("a*", 12) + "(a)\\1" + hwtest::repeat("a*", 12) + "c",
         sound},                                            // group closed before the closures
        {"(b)" + hwtest::repeat("a*", 12) + "\\1x", sound}, // group entries of the attempt
        {"(" + hwtest::repeat("a*", 8) + ")\\1b", as},      // bopat of the attempt is live
        {"(a*)" + hwtest::repeat("a*", 8) + "b\\1", as},    // eopat after the first closure
        {"((a*)a*)a*a*\\2a*\\1b", as},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.pattern, c.subject));
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern.c_str()), 0);
        Result r = runWith(kMemo, rec, c.subject);
        const size_t n = c.subject.size();
        EXPECT_LE(r.report.steps, (n + 1) * (n + 1) * bound(n, itemCount(rec), closureCount(rec)))
            << r.report.steps << " steps";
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
            Result plain = runWith(kPlain, rec, s);
            expectSame(plain, runWith(kMemo, rec, s), s, "memo", ctx);
            expectSame(plain, runWith(kSmall, rec, s), s, "small bitmap", ctx);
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
        Result plain = runWith(kPlain, rec, s);
        EXPECT_EQ(plain.rc, 1);
        expectSame(plain, runWith(kMemo, rec, s), s, "memo", show(s));
    }
}

// The counter sees the fault that the bitmap mends: plain backtracking blows
// through the same bound at four closures already, and grows with each one.
TEST(RememberedFailures, PlainBacktrackingIsExponential) {
    const std::string sound = kSound;
    unsigned long long last = 0;
    for (int k = 2; k <= 5; ++k) {
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, (hwtest::repeat("a*", k) + "ab").c_str()), 0);
        Result plain = runWith(kPlain, rec, sound);
        Result memo = runWith(kMemo, rec, sound);
        EXPECT_EQ(plain.rc, 0);
        EXPECT_EQ(memo.rc, 0);
        if (k >= 4) {
            EXPECT_GT(plain.report.steps, 4 * bound(sound.size(), itemCount(rec), k)) << "k " << k;
        }
        EXPECT_GT(plain.report.steps, 4 * last);
        last = plain.report.steps;
    }
}

} // namespace

namespace {

// The rows planned for any subject length and closure count fit the bitmap;
// a subject with more offsets than the bitmap has bits gets no rows.
TEST(FailureMemoUnit, RowsFitTheBitmap) {
    unsigned char bits[kMemoBytes];
    for (unsigned k : {1u, 2u, 7u, 64u, 340u, 341u}) {
        Prog p;
        for (unsigned i = 0; i < k; ++i)
            p.insert(p.end(), {CLOSURE, ANY, END});
        RegExpDfa rec = handMade(prog({p}));
        const unsigned stop = 3 * k;
        for (size_t capacity : {size_t{16}, size_t{100}, kMemoBytes}) {
            for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{95}, size_t{96}, size_t{127},
                             capacity * 8 - 1, capacity * 8, size_t{1} << 20}) {
                SCOPED_TRACE("closures " + std::to_string(k) + ", bitmap " +
                             std::to_string(capacity) + ", length " + std::to_string(n));
                FailureMemo memo;
                bool rows = memoStart(&memo, rec.dfa, stop, bits, capacity, n);
                EXPECT_EQ(rows, n < capacity * 8);
                if (rows) {
                    EXPECT_TRUE(memoFits(&memo));
                    EXPECT_EQ(memo.closures, k);
                    // Every row lies inside the bitmap; the last one ends there at most.
                    unsigned char *last = nullptr;
                    for (unsigned q = 1; q <= k; ++q)
                        if (unsigned char *row = memoRow(&memo, q))
                            last = row;
                    ASSERT_NE(last, nullptr);
                    EXPECT_LE(last + memo.rowBytes, bits + capacity);
                }
            }
        }
    }
}

TEST(FailureMemoUnit, ALayoutBeyondTheBitmapIsRefused) {
    unsigned char bits[64];
    RegExpDfa rec = handMade(prog({star(any()), star(any()), star(any())}));
    FailureMemo memo;
    ASSERT_TRUE(memoStart(&memo, rec.dfa, 9, bits, sizeof bits, 100));
    EXPECT_TRUE(memoFits(&memo));
    memo.rows += 1;
    memo.rowBytes = sizeof bits / 3 + 1;
    EXPECT_FALSE(memoFits(&memo));
    memo.rows = 1;
    memo.rowBytes = 1;
    memo.every = 1; // three closures, one row
    EXPECT_FALSE(memoFits(&memo));
}

} // namespace
