// The banned-list automata's build in counted work: every unit is charged
// before it is done, so that no build passes its limit; the limit follows the
// file's bytes; a unit stands for a bounded amount of work (a thread's step is
// charged by the items it walks, a state by its row, a sort by its
// comparisons), so that a build at its limit stays within a load's time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "regexp/set.h"
#include "support/repeat.h"
#include "tests/regexp/set_support.h"

using namespace settest;
using hwtest::repeat;

namespace {

// The costliest unit found, in ns, on one pinned CPU of the benchmark's
// machine (set_bench's BM_BuildAtBound, Release): what a unit's time is taken
// to be, to turn a load's bound in time into work.
constexpr double kNsPerUnit = 3.7;

// A load's bound on a machine three times slower than the benchmark's, in ns
// of the benchmark's machine: a third of 50 ms + 1 us a byte of file.
double loadBoundNs(const std::vector<std::string> &patterns) {
    double bytes = 0;
    for (const std::string &p : patterns)
        bytes += static_cast<double>(p.size() + 1);
    return (50e6 + 1e3 * bytes) / 3;
}

struct Built {
    RegExpSet *set = nullptr;
    std::vector<unsigned char> plain;
};

Built build(List &list) {
    Built b;
    b.plain.assign(list.progs.size() + 1, 0xEE);
    b.set = reSetBuild(list.data(), list.size(), RE_SET_DEFAULT_BUDGET, &kCounted, b.plain.data());
    return b;
}

List compiled(const std::vector<std::string> &patterns) {
    List list;
    for (const std::string &p : patterns)
        EXPECT_TRUE(list.addPattern(p)) << p.substr(0, 40);
    return list;
}

// The caller's path (automata, then the plain programs behind their
// prefilters) answers as the in-order walk over the whole list.
void expectExact(List &list, const Built &b, const std::vector<std::string> &cues,
                 const char *why) {
    std::vector<RegExpPrefilter> filters(list.progs.size());
    for (size_t i = 0; i < list.progs.size(); ++i)
        rePrefilterMake(&list.progs[i], &filters[i]);
    for (const std::string &cue : cues)
        EXPECT_EQ(firstByCaller(b.set, list, b.plain, filters, cue.c_str()),
                  firstByExec(list, cue.c_str(), [](int32_t) { return true; }))
            << why << " on " << cue;
}

std::vector<std::string> ledByOtherLetters() {
    std::vector<std::string> out;
    for (int i = 0; i < 50; ++i)
        out.push_back(std::string(1, static_cast<char>(i < 25 ? 'b' + i : 'A' + i - 25)) + "*" +
                      repeat("a*", 253) + "z");
    return out;
}

// The list of the set_fuzz input that passed the old bound inside one state's
// expansion: closures of `.` before 150 distinct bytes, each a class.
std::vector<std::string> manyClassesAfterDots() {
    std::string bytes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int c = 0x80; bytes.size() < 150; ++c)
        bytes += static_cast<char>(c);
    return std::vector<std::string>(1024, repeat(".*", 100) + bytes);
}

} // namespace

// The files whose load passed its bound in time, and the fuzz input whose
// build passed its bound of work: the build's work never passes its limit,
// the limit is its share of the file's bytes, the work at the costliest
// unit's time stays within the load's bound on a machine three times slower
// (each file's own bound: 75 ms for 25 KB, 560 ms for 510 KB), and the
// answers stay exact.
TEST(SetWork, EveryHostileFileStaysWithinItsLimit) {
    struct Case {
        const char *why;
        std::vector<std::string> patterns;
    };
    const Case cases[] = {
        {"50 lines of a* x 254 then z", std::vector<std::string>(50, repeat("a*", 254) + "z")},
        {"1,000 of them", std::vector<std::string>(1000, repeat("a*", 254) + "z")},
        {"50 lines each led by another letter's closure", ledByOtherLetters()},
        {"100 lines of .* x 250 then [0-9]",
         std::vector<std::string>(100, repeat(".*", 250) + "[0-9]")},
        {"1,024 lines of .* x 100 then 150 classes", manyClassesAfterDots()},
    };
    const std::vector<std::string> cues = {std::string(1, ')') + std::string(29, 'a') + "b",
                                           std::string(30, 'a') + "z",
                                           "xyz",
                                           std::string(1, 'b') + std::string(20, 'a') + "z",
                                           std::string(1, 'Z') + std::string(5, 'a') + "z",
                                           "12345",
                                           "abcdefghijklmnopqrstuvwxyzABCD"};
    for (const Case &c : cases) {
        List list = compiled(c.patterns);
        Built b = build(list);
        ASSERT_NE(b.set, nullptr) << c.why;
        EXPECT_LE(b.set->work, b.set->workLimit) << c.why;
        EXPECT_LE(b.set->workLimit, workBound(c.patterns)) << c.why;
        EXPECT_LE(static_cast<double>(b.set->work) * kNsPerUnit, loadBoundNs(c.patterns)) << c.why;
        if (list.size() <= 100)
            expectExact(list, b, cues, c.why);
        reSetFree(b.set, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// The bound itself, at the costliest unit's time: a file of a few bytes at
// its limit, and a byte's share, each within a third of its load's bound.
TEST(SetWork, TheLimitAtTheCostliestUnitFitsALoad) {
    EXPECT_LE(static_cast<double>(RE_SET_BUILD_WORK) * kNsPerUnit, 50e6 * 0.4);
    EXPECT_LE(static_cast<double>(RE_SET_BUILD_WORK_PER_ITEM) * kNsPerUnit, 1e3 / 3);
}

// A thread's step is charged by the items it walks: a state of `a*` x k then
// `z` holds k threads, each walking up to k closures, so that twice the
// closures cost about four times the work (a step of one unit: twice).
TEST(SetWork, AStepIsChargedByTheItemsItWalks) {
    uint64_t work[2] = {};
    for (int i = 0; i < 2; ++i) {
        List list = compiled({repeat("a*", 100 << i) + "z"});
        Built b = build(list);
        ASSERT_NE(b.set, nullptr);
        ASSERT_EQ(b.plain[0], 0);
        work[i] = b.set->work;
        reSetFree(b.set, &kCounted);
    }
    EXPECT_GE(work[1], 3 * work[0]) << work[0] << " then " << work[1];
    EXPECT_EQ(counts().allocs, counts().releases);
}

// A state is charged by its row (a cell a class and two more), besides the
// work of finding its threads.
TEST(SetWork, AStateIsChargedByItsRow) {
    List list = compiled(typicalPatterns(200, 3));
    Built b = build(list);
    ASSERT_NE(b.set, nullptr);
    ASSERT_EQ(b.set->automata, 1u);
    EXPECT_GE(b.set->work, static_cast<uint64_t>(b.set->states) * (b.set->classes + 2));
    reSetFree(b.set, &kCounted);
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Sorting a state's successors is work too: 100 lines of 250 closures of `.`
// then a class make long unsorted buckets on every state, and hold a program
// or two in automata within the bound (left uncounted, 30 of them in 31
// automata, at four times the load's time).
TEST(SetWork, SortsAreCharged) {
    std::vector<std::string> patterns(100, repeat(".*", 250) + "[0-9]");
    List list = compiled(patterns);
    Built b = build(list);
    ASSERT_NE(b.set, nullptr);
    EXPECT_LE(b.set->patterns, 2);
    EXPECT_LE(b.set->automata, 2u);
    reSetFree(b.set, &kCounted);
    EXPECT_EQ(counts().allocs, counts().releases);
}

// A run that does not fit leaves room for a smaller one: 20,000 usual words,
// far too many for one automaton within the bound, still leave some held.
TEST(SetWork, ARunThatOverflowsLeavesRoom) {
    List list = compiled(typicalPatterns(20000, 5));
    Built b = build(list);
    ASSERT_NE(b.set, nullptr);
    EXPECT_GT(b.set->patterns, 0);
    EXPECT_LE(b.set->work, b.set->workLimit);
    reSetFree(b.set, &kCounted);
    EXPECT_EQ(counts().allocs, counts().releases);
}

// The step of a fresh attempt is charged by the items it walks too, and so is
// the look past a byte it takes for what may follow before the END. Lists
// that make no thread that outlives a byte, only attempts that walk 200 or
// more items: 300 word-start tests then `a`, wherever a word begins (at the start
// and after a byte of no word, before `a` and before the other word bytes);
// `a` then 200 closures, wherever an `a` stands (at the start, after a word
// byte, after another): each program's attempt once at each of three such
// places at least.
TEST(SetWork, AFreshAttemptIsChargedByTheItemsItWalks) {
    for (const std::string &pattern :
         {repeat("\\<", 300) + "a", std::string(1, 'a') + repeat("b*", 200)}) {
        std::vector<std::string> patterns(100, pattern);
        List list = compiled(patterns);
        Built b = build(list);
        ASSERT_NE(b.set, nullptr);
        ASSERT_EQ(b.set->patterns, 100);
        EXPECT_GE(b.set->work, uint64_t{100} * 200 * 3)
            << pattern.substr(0, 8) << ": " << b.set->work;
        reSetFree(b.set, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}
