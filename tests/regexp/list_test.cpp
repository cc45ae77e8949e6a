// The list matcher (regexp/list.h) against the in-order walk of vek_re_exec:
// its verdict and first program on lists of every usual shape, with twins,
// back references and cues longer than the automata decide; the budget's
// refusal and where it says it ran out; and that a query writes only its
// scratch record, never the matcher's blocks or the programs' records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/budget.h"
#include "regexp/list.h"
#include "regexp/set.h"
#include "tests/regexp/set_support.h"

namespace {

// Every block the matcher holds, with its size, so that a test can copy them.
std::map<void *, size_t> &liveBlocks() {
    static std::map<void *, size_t> blocks;
    return blocks;
}
void *recordedAlloc(size_t n) {
    void *p = std::calloc(1, n);
    if (p != nullptr)
        liveBlocks()[p] = n;
    return p;
}
void recordedRelease(void *p) {
    liveBlocks().erase(p);
    std::free(p);
}
const RegExpSetMemory kRecorded = {recordedAlloc, recordedRelease};

// The programs of a list in records of their own, as a caller's nodes hold them.
struct Built {
    settest::List list;
    std::vector<ReListProgram> records;
    ReListMatcher m{};
    ReListScratch scratch{};
    explicit Built(const std::vector<std::string> &patterns) {
        for (const std::string &p : patterns)
            EXPECT_TRUE(list.addPattern(p)) << p;
        records.resize(list.progs.size());
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].prog = &list.progs[i];
            records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
        }
        build();
    }
    void build() {
        const std::map<void *, size_t> before = liveBlocks();
        EXPECT_EQ(reListBuild(&m, records.empty() ? nullptr : records.data(), list.size(),
                              RE_LIST_AUTOMATA_BUDGET, &kRecorded, &scratch),
                  1);
        mine.clear();
        for (const auto &[block, size] : liveBlocks())
            if (before.count(block) == 0)
                mine[block] = size;
    }
    ~Built() {
        reListFree(&m, &scratch);
        for (const auto &[block, size] : mine)
            EXPECT_EQ(liveBlocks().count(block), 0u) << "a block outlived the matcher";
    }
    std::map<void *, size_t> mine; // the blocks of the last build
    // What the matcher holds but the scratch's stamps, byte for byte.
    std::map<void *, std::string> matcherBytes() const {
        std::map<void *, std::string> copy;
        for (const auto &[block, size] : mine)
            if (block != scratch.stamps)
                copy[block] = std::string(static_cast<const char *>(block), size);
        return copy;
    }
};

std::vector<std::string> mixedList(int count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out = settest::riskyPatterns(count, seed, 5);
    for (int i = 0; i < count; i += 7)
        out[static_cast<size_t>(i)] =
            "(" + settest::name(rng, 1, 1) + ")\\1" + settest::name(rng, 0, 2); // back references
    for (int i = 3; i < count; i += 11)
        out[static_cast<size_t>(i)] = out[static_cast<size_t>(i - 2)]; // twins
    return out;
}

// Cues that the list's patterns match, others, and some longer than a cue.
std::vector<std::string> cuesFor(const std::vector<std::string> &patterns, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> cues = {")", ")aa", ")" + std::string(40, 'a')};
    for (int i = 0; i < 300; ++i) {
        std::string cue = settest::typicalCue(rng, 2 + static_cast<int>(rng() % 38));
        const std::string &p = patterns[rng() % patterns.size()];
        std::string literal;
        for (char c : p)
            if (c >= 'a' && c <= 'z')
                literal += c;
        const size_t at = rng() % cue.size();
        cue.insert(at == 0 ? 1 : at, literal);
        cues.push_back(cue.substr(0, 1 + rng() % 45));
    }
    return cues;
}

} // namespace

TEST(ListMatcher, FindsTheInOrderWalksFirstAndWritesOnlyItsScratch) {
    for (int count : {20, 300}) {
        SCOPED_TRACE(std::to_string(count) + " patterns");
        const std::vector<std::string> patterns = mixedList(count, 41 + count);
        Built b(patterns);
        ASSERT_EQ(b.m.n, count);
        ASSERT_NE(b.m.index, nullptr);
        const auto before = b.matcherBytes();
        EXPECT_GE(before.size(), 3u) << "the automata, the index and the lookup";
        const std::vector<ReListProgram> records = b.records;
        int matched = 0;
        for (const std::string &cue : cuesFor(patterns, 7 + count)) {
            const int32_t want =
                settest::firstByExec(b.list, cue.c_str(), [](int32_t) { return true; });
            const ReListResult first = reListFind(&b.m, cue.c_str(), RE_LIST_FIRST, &b.scratch);
            ASSERT_EQ(first.verdict, want >= 0 ? reListMatch : reListNone) << cue;
            EXPECT_EQ(first.first, want) << cue;
            EXPECT_EQ(first.ranOutAt, -1) << cue;
            EXPECT_GT(first.work, 0u) << cue;
            const ReListResult any = reListFind(&b.m, cue.c_str(), 0, &b.scratch);
            EXPECT_EQ(any.verdict, first.verdict) << cue;
            EXPECT_EQ(any.first, -1) << cue;
            EXPECT_LE(any.work, first.work) << "any match ends it: " << cue;
            EXPECT_LE(any.tried, first.tried) << cue;
            matched += want >= 0 ? 1 : 0;
        }
        EXPECT_GT(matched, 50);
        EXPECT_EQ(b.matcherBytes(), before) << "a query wrote into the matcher";
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(std::memcmp(&records[i], &b.records[i], sizeof records[i]), 0) << i;
    }
}

// A cue that exhausts the budget is not passed: it comes back as ran out, at
// a program whose work took the count past the budget, whether or not the
// first is sought; a match of a program without a back reference still
// decides, whatever the others cost.
TEST(ListMatcher, RanOutSaysWhere) {
    const std::string hungry = "(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9";
    std::vector<std::string> patterns = {"xyz", "q[0-9]q"};
    for (int i = 0; i < 12; ++i) // each its own program, none a twin
        patterns.push_back(std::string(1, static_cast<char>('c' + i)) + "*" + hungry +
                           "[0-9z][0-9]");
    patterns.push_back("zzzz");
    Built b(patterns);
    const std::string cue = ")5" + std::string(27, 'a') + "z";
    for (unsigned flags : {0u, unsigned{RE_LIST_FIRST}}) {
        const ReListResult r = reListFind(&b.m, cue.c_str(), flags, &b.scratch);
        ASSERT_EQ(r.verdict, reListRanOut) << flags << " " << r.work;
        EXPECT_GE(r.ranOutAt, 2) << "a hungry program, not a cheap one";
        EXPECT_LT(r.ranOutAt, static_cast<int32_t>(patterns.size()) - 1);
        EXPECT_GT(r.work, kReListBudget);
        EXPECT_EQ(r.first, -1);
    }
    EXPECT_EQ(reListFind(&b.m, cue.c_str(), 0, &b.scratch).ranOutAt,
              reListFind(&b.m, cue.c_str(), RE_LIST_FIRST, &b.scratch).ranOutAt);
    // One such program alone takes it past the budget: it is named.
    Built one({"xyz", patterns[5], "zzzz"});
    EXPECT_EQ(reListFind(&one.m, cue.c_str(), RE_LIST_FIRST, &one.scratch).ranOutAt, 1);
    EXPECT_EQ(reListFind(&b.m, (cue + "xyz").c_str(), RE_LIST_FIRST, &b.scratch).first, 0);
    EXPECT_EQ(reListFind(&b.m, (cue + "zzz").c_str(), 0, &b.scratch).verdict, reListMatch);
}

// An empty list matches nothing and costs nothing; a matcher freed and built
// again screens alike.
TEST(ListMatcher, EmptyAndRebuilt) {
    Built empty({});
    const ReListResult r = reListFind(&empty.m, ")abc", RE_LIST_FIRST, &empty.scratch);
    EXPECT_EQ(r.verdict, reListNone);
    EXPECT_EQ(r.work, 0u);
    EXPECT_EQ(reListBytes(&empty.m), 0u);
    Built b({"abc", "d.f"});
    EXPECT_EQ(reListFind(&b.m, ")xdyf", RE_LIST_FIRST, &b.scratch).first, 1);
    reListFree(&b.m, &b.scratch);
    ASSERT_EQ(
        reListBuild(&b.m, b.records.data(), 2, RE_LIST_AUTOMATA_BUDGET, &kRecorded, &b.scratch), 1);
    EXPECT_EQ(reListFind(&b.m, ")xabc", RE_LIST_FIRST, &b.scratch).first, 0);
    size_t held = 0;
    for (const auto &[block, size] : liveBlocks())
        held += size;
    EXPECT_EQ(reListBytes(&b.m), held);
}
