// The matcher's quick path in front of the full routine: damage met as it
// runs is the full routine's to report, with its text; nothing is written on
// a failure; a back reference goes on within what is left of the budget;
// and an ordinary pattern costs a step an item and a unit a byte scanned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engines.h"
#include "re_support.h"
#include "regexp/program.h"

using namespace retest;

namespace {

struct Damaged {
    const char *why;
    Prog program;
    const char *subject;
    const char *error; // null: never reached
};

// A class cut short by the program's end (its set would end one byte past
// it), behind a closure that the quick path reaches within its steps and in
// its only attempt: ^, 56 classes and 26 literals of 'a', .*, then the class
// in the last 16 bytes.
Prog classCutByTheEnd() {
    Prog p = bol();
    for (int i = 0; i < 56; ++i) {
        const Prog c = ccl("a");
        p.insert(p.end(), c.begin(), c.end());
    }
    for (int i = 0; i < 26; ++i)
        p.insert(p.end(), {CHR, 'a'});
    const Prog dots = star(any());
    p.insert(p.end(), dots.begin(), dots.end());
    p.push_back(CCL);
    p.resize(VEK_RE_DFA_SIZE, 0);
    return p;
}
const std::string kPastTheCutClass = std::string(82, 'a') + "qq";

TEST(QuickPath, DamageIsReportedWhereAPathReachesIt) {
    const Damaged cases[] = {
        {"no opcode after a literal", prog({chr('a'), {13}}), "xa", kReBadDfa},
        {"no opcode, the literal absent", prog({chr('a'), {13}}), "xyz", nullptr},
        {"a closure over BOL", prog({chr('a'), {CLOSURE, BOL, END}}), "ba", kReBadClosure},
        {"a leading group 0", prog({bot(0), chr('a')}), "bbb", kReBadDfa},
        {"a group 12 behind a literal", prog({chr('a'), bot(12)}), "zzz", nullptr},
        {"a group 12 reached", prog({chr('a'), eot(12)}), "zza", kReBadDfa},
        {"after a leading closure", prog({star(chr('a')), {14}}), "bbb", kReBadDfa},
        {"behind a class", prog({ccl("xy"), {200}}), "abcy", kReBadDfa},
        {"behind a class, no class byte", prog({ccl("xy"), {200}}), "abc", nullptr},
        {"a CHR in the last byte", Prog(1023, 0), "a", nullptr},
        {"a class cut by the end, behind a closure", classCutByTheEnd(), kPastTheCutClass.c_str(),
         kReBadDfa},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Prog p = c.program;
        if (std::strcmp(c.why, "a CHR in the last byte") == 0) {
            for (unsigned i = 0; i + 1 < 1022; i += 2)
                p[i] = CHR, p[i + 1] = 'a';
            p[1022] = CHR; // its operand would lie past the program
        }
        RegExpDfa rec = handMade(p);
        EngineRun got = runWith(shippedOptions(), rec, c.subject);
        EngineRun want = runWith(plainOptions(), rec, c.subject);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(want.rc, 0);
        EXPECT_STREQ(got.error == nullptr ? "" : got.error, c.error == nullptr ? "" : c.error);
        EXPECT_STREQ(got.error == nullptr ? "" : got.error,
                     want.error == nullptr ? "" : want.error);
    }
}

// A failed call leaves every group entry as the caller had it, and a match
// writes exactly the program's groups.
TEST(QuickPath, GroupsAreWrittenOnlyOnAMatch) {
    RegExpDfa rec;
    ASSERT_EQ(vek_re_comp(&rec, "(a)(b*)x"), 0);
    EngineRun miss = runWith(shippedOptions(), rec, "abbbab aab x");
    EXPECT_EQ(miss.rc, 0);
    for (int g = 0; g < 10; ++g) {
        EXPECT_EQ(miss.m.bopat[g], nullptr) << g;
        if (g > 0) {
            EXPECT_EQ(miss.m.eopat[g], kJunk + g) << g;
        }
    }
    const std::string s = "zabbx";
    EngineRun hit = runWith(shippedOptions(), rec, s);
    ASSERT_EQ(hit.rc, 1);
    EngineRun want = runWith(plainOptions(), rec, s);
    for (int g = 0; g < 10; ++g) {
        EXPECT_EQ(hit.m.bopat[g], want.m.bopat[g]) << g;
        if (want.m.bopat[g] != nullptr) {
            EXPECT_EQ(hit.m.eopat[g], want.m.eopat[g]) << g;
        } else {
            EXPECT_EQ(hit.m.eopat[g], kJunk + g) << g;
        }
    }
}

// A back reference met on the quick path goes to the full routine within
// what is left of the caller's budget: the whole call stops right after it.
TEST(QuickPath, AReferenceGoesOnWithinTheBudgetLeft) {
    RegExpDfa rec;
    ASSERT_EQ(vek_re_comp(&rec, "(a*)(a*)(a*)(a*)\\1\\2\\3\\4b"), 0);
    const std::string s = std::string(30, 'a') + "b";
    for (unsigned long long budget : {300ull, 5000ull, 20000ull}) {
        ReExecOptions opt = shippedOptions();
        opt.budget = budget;
        EngineRun r = runWith(opt, rec, s);
        EXPECT_EQ(r.rc, 0) << budget;
        EXPECT_STREQ(r.error, kReBudgetExceeded) << budget;
        EXPECT_GT(r.report.steps, budget);
        // One try's bookkeeping at most, as for the full routine alone.
        EXPECT_LE(r.report.steps, budget + 256) << budget;
    }
    // Given enough, the same call finds backtracking's match.
    EngineRun r = runWith(shippedOptions(), rec, s);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.m.bopat[0], runWith(plainOptions(), rec, s).m.bopat[0]);
}

// An ordinary pattern on a cue: a step an item run, a unit a byte scanned
// for a start, the call's start; nothing checked or set up before.
TEST(QuickPath, AnOrdinaryCueCostsItsItemsAndScans) {
    struct Case {
        const char *pattern;
        const char *cue;
        unsigned long long most;
    };
    const Case cases[] = {
        {"fart", ")bigfartsound", 1 + 4 + 5},              // the scan to 'f', four items, the END
        {"^\\)boom$", ")boom", 1 + 8},                     // eight items with the END
        {"\\<bad\\>", ")not-bad-at-all", 1 + 4 + 7},       // the scans to 'b', the items
        {"b[o0]+m", ")b00m", 1 + 1 + 7},                   // the run of two counted
        {"[0-9]+[a-z]*x$", ")sound12345abcx", 1 + 6 + 16}, // six bytes to the first digit
        {"[a-z]*[0-9][0-9]$", ")track12", 1 + 1 + 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern), 0);
        const std::string cue = c.cue;
        EngineRun r = runWith(shippedOptions(), rec, cue);
        EXPECT_EQ(r.rc, 1);
        EXPECT_LE(r.report.steps, c.most);
        EXPECT_FALSE(r.report.simulated);
        EngineRun want = runWith(plainOptions(), rec, cue);
        EXPECT_EQ(r.m.bopat[0], want.m.bopat[0]);
        EXPECT_EQ(r.m.eopat[0], want.m.eopat[0]);
    }
}

// After a failed first attempt the quick path looks for the byte that every
// match needs, read item by item from the program's start: patterns whose
// bytes are opcodes too (0x01 is CHR) find the same matches as backtracking.
TEST(QuickPath, TheRequiredByteIsTheProgramsOwn) {
    struct Case {
        const char *pattern;
        const char *subject;
    };
    const Case cases[] = {
        {"\x01\x01", "\x01z\x01\x01"}, {"\x01\x01", "\x01z\x01"}, {"\x01\x03", "\x01z\x01\x03"},
        {"\x02\x01", "\x02z\x02\x01"}, {"a\x01", "azza\x01"},     {"[ab]\x01", "azzb\x01"},
    };
    for (const Case &c : cases) {
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, c.pattern), 0) << show(c.pattern);
        const std::string subject = c.subject;
        const EngineRun got = runWith(shippedOptions(), rec, subject);
        const EngineRun want = runWith(plainOptions(), rec, subject);
        EXPECT_EQ(got.rc, want.rc) << show(c.pattern) << " on " << show(c.subject);
        EXPECT_EQ(got.m.bopat[0], want.m.bopat[0]) << show(c.pattern);
    }
}

} // namespace
