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
#include "tests/regexp/shapes.h"

using namespace shapes;

namespace {

// Every block the matcher holds, with its size, so that a test can copy them;
// the allocation numbered failAt (from 1) is refused.
std::map<void *, size_t> &liveBlocks() {
    static std::map<void *, size_t> blocks;
    return blocks;
}
// With oneIn set, every allocation is refused at random too, one in oneIn.
struct Refusal {
    long attempts = 0, failAt = 0;
    unsigned oneIn = 0;
    std::mt19937_64 rng{};
    long refused = 0;
};
Refusal &refusal() {
    static Refusal r;
    return r;
}
void *recordedAlloc(size_t n) {
    Refusal &r = refusal();
    if (++r.attempts == r.failAt || (r.oneIn != 0 && r.rng() % r.oneIn == 0)) {
        ++r.refused;
        return nullptr;
    }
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
// The build must say `whole` (unless it is -1), and its automata get `budget`.
struct Built {
    settest::List list;
    std::vector<ReListProgram> records;
    ReListMatcher m{};
    ReListScratch scratch{};
    size_t budget = RE_LIST_AUTOMATA_BUDGET;
    int made = 0; // what the last build said
    explicit Built(const std::vector<std::string> &patterns, int whole = 1,
                   size_t automataBudget = RE_LIST_AUTOMATA_BUDGET)
        : budget(automataBudget) {
        for (const std::string &p : patterns)
            EXPECT_TRUE(list.addPattern(p)) << p;
        records.resize(list.progs.size());
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].prog = &list.progs[i];
            records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
        }
        build(whole);
    }
    void build(int whole = 1) {
        const std::map<void *, size_t> before = liveBlocks();
        made = reListBuild(&m, records.empty() ? nullptr : records.data(), list.size(), budget,
                           &kRecorded, &scratch);
        if (whole >= 0) {
            EXPECT_EQ(made, whole);
        }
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

// Where the matcher's answers on the cues differ from the in-order walk's
// (want, by cue), for the first sought and for any match; "" when none does.
// Every stride-th cue is screened.
std::string mismatches(Built &b, const std::vector<std::string> &cues,
                       const std::vector<int32_t> &want, size_t stride = 1) {
    std::string out;
    for (size_t c = 0; c < cues.size() && out.size() < 400; c += stride) {
        const ReListResult first = reListFind(&b.m, cues[c].c_str(), RE_LIST_FIRST, &b.scratch);
        const ReListResult any = reListFind(&b.m, cues[c].c_str(), 0, &b.scratch);
        const ReListVerdict verdict = want[c] >= 0 ? reListMatch : reListNone;
        if (first.verdict != verdict || first.first != want[c] || any.verdict != verdict)
            out += " " + cues[c] + " (walk " + std::to_string(want[c]) + ", first " +
                   std::to_string(first.first) + " verdict " + std::to_string(first.verdict) +
                   ", any " + std::to_string(any.verdict) + ")";
    }
    return out;
}

} // namespace

// Random lists of every shape, built with each of the build's blocks refused
// in turn (counted on a build that refuses none; some 80 cues each) and with
// random refusals (every cue): the build says it is not whole exactly when a block was refused, and
// the matcher answers every cue as the in-order walk does, first and any.
TEST(ListMatcher, EveryShapeScreensExactlyWhateverBlockIsRefused) {
    struct Row {
        const char *shape;
        Shaped (*make)(uint64_t);
        bool (*holds)(const Built &); // the list is of its shape
    };
    const Row rows[] = {
        {"literals and anchors", literalsAndAnchors,
         [](const Built &b) { return b.m.set != nullptr && b.m.plainCount == 0; }},
        {"closures and classes", closuresAndClasses,
         [](const Built &b) { return b.m.set != nullptr; }},
        {"every opcode", everyOpcode, [](const Built &b) { return b.m.set != nullptr; }},
        {"back references and twins", backReferencesAndTwins,
         [](const Built &b) {
             int refs = 0, twins = 0;
             for (const ReListProgram &p : b.records)
                 refs += p.backRef, twins += p.twin;
             return refs > 5 && twins > 3 && b.m.index != nullptr;
         }},
        {"equal prefilters", equalPrefilters,
         [](const Built &b) {
             int shared = 0;
             for (const ReListProgram &p : b.records)
                 shared += p.twin == 0 && p.preClass != p.number - 1 ? 1 : 0;
             return shared > 10;
         }},
        {"gap members", gapMembers, [](const Built &b) { return b.m.set != nullptr; }},
        {"a long list", longList,
         [](const Built &b) { return b.m.n >= 200 && b.m.index != nullptr; }},
        {"automata full, the rest in the index", automataFull,
         [](const Built &b) {
             return b.m.set != nullptr && b.m.index != nullptr && b.m.plainCount > 0;
         }},
    };
    uint64_t seed = 3;
    for (const Row &row : rows) {
        ++seed;
        SCOPED_TRACE(std::string(row.shape) + ", seed " + std::to_string(seed));
        const Shaped s = row.make(seed);
        std::vector<int32_t> want;
        refusal() = {};
        {
            Built clean(s.patterns, 1, s.budget);
            EXPECT_TRUE(row.holds(clean)) << "the list is not of its shape";
            for (const std::string &cue : s.cues)
                want.push_back(
                    settest::firstByExec(clean.list, cue.c_str(), [](int32_t) { return true; }));
            EXPECT_EQ(mismatches(clean, s.cues, want), "");
        }
        const long blocks = refusal().attempts;
        ASSERT_GT(blocks, 2);
        for (long k = 1; k <= blocks; ++k) {
            refusal() = {0, k};
            Built b(s.patterns, 0, s.budget);
            refusal() = {};
            EXPECT_EQ(mismatches(b, s.cues, want, 1 + s.cues.size() / 80), "")
                << "block " << k << " of " << blocks << " refused";
        }
        for (uint64_t draw = 1; draw <= 6; ++draw) {
            refusal() = {};
            refusal().oneIn = 2 + draw % 3;
            refusal().rng.seed(seed * 1000 + draw);
            Built b(s.patterns, -1, s.budget);
            const long refused = refusal().refused;
            refusal() = {};
            EXPECT_EQ(b.made, refused == 0 ? 1 : 0) << refused << " refused";
            EXPECT_EQ(mismatches(b, s.cues, want), "")
                << "random refusals " << draw << ": " << refused << " refused";
        }
    }
}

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
    EXPECT_EQ(r.tried, 0u);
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

// What the build made, as the report says it: the blocks add up to what the
// matcher holds; a list index out of range names no program.
TEST(ListMatcher, ReportsWhatItBuilt) {
    const std::vector<std::string> patterns = mixedList(300, 5);
    Built b(patterns);
    ReListReport r;
    reListReport(&b.m, &r);
    EXPECT_GT(r.automata, 0u);
    EXPECT_GT(r.automataHeld, 0);
    EXPECT_GT(r.indexBytes, 0u);
    EXPECT_EQ(r.automataBytes + r.indexBytes + RE_LIST_LOOKUP_BYTES * 300, reListBytes(&b.m));
    EXPECT_EQ(r.plainCount, b.m.plainCount);
    std::vector<unsigned char> kinds(300);
    reListKinds(&b.m, kinds.data());
    int plain = 0;
    for (int32_t i = 0; i < 300; ++i) {
        plain += (kinds[static_cast<size_t>(i)] & RE_LIST_PLAIN) != 0 ? 1 : 0;
        EXPECT_EQ((kinds[static_cast<size_t>(i)] & RE_LIST_BACK_REFERENCE) != 0,
                  b.records[static_cast<size_t>(i)].backRef != 0);
        EXPECT_EQ(reListProgramAt(&b.m, i), &b.records[static_cast<size_t>(i)]);
        // Decided by the index: a plain program that it decides alone.
        EXPECT_EQ((kinds[static_cast<size_t>(i)] & RE_LIST_DECIDED) != 0,
                  (kinds[static_cast<size_t>(i)] & RE_LIST_PLAIN) != 0 &&
                      reIndexDecides(&b.list.progs[static_cast<size_t>(i)]) != 0)
            << patterns[static_cast<size_t>(i)];
    }
    EXPECT_EQ(plain, r.plainCount);
    EXPECT_EQ(reListProgramAt(&b.m, 300), nullptr);
    EXPECT_EQ(reListProgramAt(&b.m, -1), nullptr);
    Built empty({});
    reListReport(&empty.m, &r);
    EXPECT_EQ(r.automata, 0u);
    EXPECT_EQ(r.indexBytes, 0u);
    EXPECT_EQ(r.automataBytes, 0u);
}

// A cue longer than the automata decide does not use the index's answer of
// the cue before it: a back reference that only it matches is found.
TEST(ListMatcher, ALongCueIsNotScreenedByTheLastCuesCandidates) {
    std::vector<std::string> patterns = settest::typicalPatterns(250, 9);
    patterns.push_back("(q)\\1zzk");
    Built b(patterns);
    ASSERT_NE(b.m.index, nullptr);
    const std::string longCue = ")" + std::string(30, 'y') + "qqzzk";
    for (unsigned flags : {0u, unsigned{RE_LIST_FIRST}}) {
        EXPECT_EQ(reListFind(&b.m, ")abc", flags, &b.scratch).verdict, reListNone);
        const ReListResult r = reListFind(&b.m, longCue.c_str(), flags, &b.scratch);
        EXPECT_EQ(r.verdict, reListMatch) << flags;
        EXPECT_EQ(r.first, flags != 0 ? 250 : -1);
    }
}

// Each of the build's allocations refused in turn: the build says it is not
// whole, the matcher answers as the in-order walk all the same, and no block
// is left behind.
TEST(ListMatcher, EveryAllocationRefusedInTurnScreensExactly) {
    const std::vector<std::string> patterns = mixedList(300, 77);
    const std::vector<std::string> cues = cuesFor(patterns, 78);
    refusal() = {};
    { Built clean(patterns); }
    const long allocations = refusal().attempts;
    ASSERT_GT(allocations, 4);
    for (long k = 1; k <= allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        refusal() = {0, k};
        Built b(patterns, 0);
        refusal() = {};
        for (size_t c = 0; c < cues.size(); c += 3) {
            const int32_t want =
                settest::firstByExec(b.list, cues[c].c_str(), [](int32_t) { return true; });
            const ReListResult r = reListFind(&b.m, cues[c].c_str(), RE_LIST_FIRST, &b.scratch);
            ASSERT_NE(r.verdict, reListRanOut) << cues[c];
            ASSERT_EQ(r.first, want) << cues[c];
        }
    }
}

// The prefilter checks alone can take a cue past the budget: then it is
// refused, not passed once the walk is over.
TEST(ListMatcher, PrefilterChecksAloneRunOut) {
    // Back references with no key and distinct needs: each a prefilter check
    // of its own, none of which the cue passes.
    std::vector<std::string> patterns;
    const std::string letters = "abcdefghijklmnoprstuvwxyz"; // no q
    for (size_t a = 0; a < letters.size(); ++a)
        for (size_t b = a + 1; b < letters.size(); ++b)
            for (size_t c = b + 1; c < letters.size(); ++c)
                for (size_t d = c + 1; d < letters.size(); ++d)
                    patterns.push_back(std::string("(q)\\1") + letters[a] + "." + letters[b] + "." +
                                       letters[c] + "." + letters[d]);
    ASSERT_GT(patterns.size() * kRePrefilterCost, kReListBudget);
    Built b(patterns);
    ASSERT_NE(b.m.index, nullptr);
    const ReListResult r = reListFind(&b.m, ")qq", 0, &b.scratch);
    EXPECT_EQ(r.verdict, reListRanOut);
    EXPECT_EQ(r.tried, 0u);
    // The check that crossed the budget is the last work done.
    EXPECT_GT(r.work, kReListBudget);
    EXPECT_LE(r.work, kReListBudget + kRePrefilterCost);
    EXPECT_GE(r.ranOutAt, 0);
    EXPECT_LT(r.ranOutAt, static_cast<int32_t>(patterns.size()) - 1);
}

// A cue is refused for the budget exactly when its counted work went past
// it: a call that finishes within its own share but whose program's items
// take the total past the budget refuses the cue too, and no cue under the
// budget is refused. Back references of many items that fail at once, a few
// hundred of them, so that the budget runs out at every point of a call.
TEST(ListMatcher, RanOutExactlyWhenTheWorkPassedTheBudget) {
    std::mt19937_64 rng(12);
    int ranOut = 0, under = 0;
    for (int list = 0; list < 8; ++list) {
        std::vector<std::string> patterns;
        for (int i = 0; i < 200 + 50 * list; ++i) {
            std::string p = "[yz](a)\\1[0-9]";
            const int closures = 10 + static_cast<int>(rng() % 180);
            for (int k = 0; k < closures; ++k)
                p += "a*";
            patterns.push_back(p + std::string(1, static_cast<char>('b' + rng() % 3)));
        }
        Built b(patterns);
        for (int c = 0; c < 40; ++c) {
            std::string cue = ")zaabaa5";
            for (int k = static_cast<int>(rng() % 20); k >= 0; --k)
                cue += static_cast<char>('b' + rng() % 3);
            const ReListResult r = reListFind(&b.m, cue.c_str(), RE_LIST_FIRST, &b.scratch);
            ASSERT_EQ(r.verdict == reListRanOut, r.work > kReListBudget)
                << cue << " on list " << list << ": " << r.work;
            ASSERT_NE(r.verdict, reListMatch) << cue;
            (r.verdict == reListRanOut ? ranOut : under) += 1;
        }
    }
    EXPECT_GT(ranOut, 50);
    EXPECT_GT(under, 50);
}

// From 200 programs on, what the index decides alone (a literal) is left to
// it and out of the automata; below, the automata hold every program. Half
// literals, half word starts, which the index does not decide.
TEST(ListMatcher, TheIndexAloneDecidesItsLiteralsFromTwoHundredPrograms) {
    struct Case {
        int count;
        int plain; // programs left out of the automata
    };
    for (const Case c : {Case{199, 0}, Case{200, 100}, Case{201, 101}}) {
        SCOPED_TRACE(std::to_string(c.count) + " programs");
        std::mt19937_64 rng(31);
        std::vector<std::string> patterns;
        std::map<std::string, int> seen;
        while (static_cast<int>(patterns.size()) < c.count) {
            const std::string word = settest::name(rng, 5, 8);
            if (seen[word]++ == 0)
                patterns.push_back(patterns.size() % 2 == 0 ? word : "\\<" + word);
        }
        Built b(patterns);
        EXPECT_EQ(b.m.plainCount, c.plain);
        std::vector<unsigned char> kinds(static_cast<size_t>(c.count));
        reListKinds(&b.m, kinds.data());
        for (int i = 0; i < c.count; ++i) {
            const bool left = c.plain != 0 && i % 2 == 0;
            EXPECT_EQ(kinds[static_cast<size_t>(i)], left ? RE_LIST_PLAIN | RE_LIST_DECIDED : 0)
                << patterns[static_cast<size_t>(i)];
        }
        EXPECT_EQ(
            reListFind(&b.m, (")x" + patterns[0] + "y").c_str(), RE_LIST_FIRST, &b.scratch).first,
            0);
        EXPECT_EQ(reListFind(&b.m, (")" + patterns[1].substr(2)).c_str(), RE_LIST_FIRST, &b.scratch)
                      .first,
                  1);
    }
}
