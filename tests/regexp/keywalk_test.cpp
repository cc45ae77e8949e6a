// The index's key automaton: the same answers as the hashed query and as
// vek_re_exec, one lookup a cue byte, a bounded number of windows compared,
// keys cut when the table would pass its cap, and the hashed query kept
// where even cut keys do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gen.h"
#include "re_support.h"
#include "set_support.h"

using namespace retest;
using namespace settest;

namespace {

struct Index {
    ReIndex *ix = nullptr;
    explicit Index(List &list) {
        std::vector<unsigned char> use(list.progs.size(), 1);
        ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
    }
    ~Index() { reIndexFree(ix, &kCounted); }
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;
};

// What a list's index answers on a cue, walked and hashed, against each
// other and against vek_re_exec on every program: every match up to the
// lowest decided one is a candidate, and every decided one matches.
void expectExact(List &list, const ReIndex *ix, const std::vector<std::string> &patterns,
                 const std::string &cue) {
    ReIndexAnswer walked = {}, hashed = {};
    reIndexQuery(ix, cue.c_str(), 0, &walked);
    reIndexQuery(ix, cue.c_str(), RE_INDEX_HASHED, &hashed);
    ASSERT_EQ(walked.walkLoads, ix->walk != nullptr ? cue.size() : 0) << show(cue);
    ASSERT_EQ(hashed.walkLoads, 0u);
    std::vector<int32_t> decided, hashedDecided;
    const std::vector<int32_t> got = candidates(ix, walked, &decided);
    const std::vector<int32_t> hashedGot = candidates(ix, hashed, &hashedDecided);
    if (walked.overflow == 0 && hashed.overflow == 0) {
        ASSERT_EQ(got, hashedGot) << show(cue);
        ASSERT_EQ(decided, hashedDecided) << show(cue);
    }
    const int32_t last = decided.empty() ? list.size() - 1 : decided.front();
    for (int32_t i = 0; i <= last; ++i) {
        RegExpDfa r = list.progs[static_cast<size_t>(i)];
        RegExpMatches m;
        const bool matches = vek_re_exec(&r, cue.c_str(), &m) != 0;
        const bool candidate = std::binary_search(got.begin(), got.end(), i);
        ASSERT_TRUE(!matches || candidate)
            << patterns[static_cast<size_t>(i)] << " on " << show(cue);
        if (std::find(decided.begin(), decided.end(), i) != decided.end()) {
            ASSERT_TRUE(matches) << "decided " << patterns[static_cast<size_t>(i)] << " on "
                                 << show(cue);
        }
    }
    // Any decided one ends the query: decided exactly when some is.
    reIndexQuery(ix, cue.c_str(), RE_INDEX_ANY, &walked);
    ASSERT_EQ(walked.decided != 0, !decided.empty()) << show(cue);
}

// Patterns of every shape the index keeps, over four letters so that keys
// end in each other: keys of two to four bytes and longer runs, stretches of
// classes and '.' around them, one closure between two stretches, anchors,
// word starts and suffixes of other keys.
std::string shapedPattern(std::mt19937_64 &rng, std::vector<std::string> &keys) {
    static const char *const items[] = {"a", "b", "c", "d", ".", "[bc]", "[^a]", "[a-c]"};
    static const char *const closures[] = {"a*", "c*", ".*", "[ab]*", "[^b]*", "d+"};
    auto letters = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('a' + rng() % 4);
        return s;
    };
    auto stretch = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += items[rng() % std::size(items)];
        return s;
    };
    std::string key = letters(2 + static_cast<int>(rng() % 5));
    if (!keys.empty() && rng() % 3 == 0) { // a suffix or an extension of an earlier key
        const std::string &k = keys[rng() % keys.size()];
        key = rng() % 2 == 0 && k.size() > 2 ? k.substr(1) : letters(1) + k;
    }
    keys.push_back(key);
    std::string p = rng() % 5 == 0 ? "^\\)" : rng() % 9 == 0 ? "\\<" : "";
    p += stretch(static_cast<int>(rng() % 3));
    if (rng() % 3 == 0)
        p += rng() % 2 == 0 ? closures[rng() % std::size(closures)] + stretch(1) + key
                            : key + stretch(1) + closures[rng() % std::size(closures)];
    else
        p += key;
    p += stretch(static_cast<int>(rng() % 3));
    if (rng() % 5 == 0)
        p += "$";
    return p;
}

std::vector<std::string> shapedCues(std::mt19937_64 &rng, const std::vector<std::string> &keys) {
    std::vector<std::string> cues = {"", ")", std::string(31, 'a'), ")" + std::string(30, 'd')};
    for (int i = 0; i < 150; ++i) {
        std::string cue = ")";
        while (cue.size() < 1 + rng() % 31) {
            if (rng() % 3 == 0)
                cue += keys[rng() % keys.size()];
            else
                cue += static_cast<char>("abcdxy-"[rng() % 7]);
        }
        cues.push_back(cue.substr(0, 31));
    }
    return cues;
}

// Walked and hashed agree, and both agree with the matcher, on random lists
// of every shape, and on the engine generator's lists.
TEST(KeyWalk, AnswersAsTheHashedQueryAndTheMatcher) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        std::mt19937_64 rng(seed);
        List list;
        std::vector<std::string> patterns, keys;
        const int count = 1 + static_cast<int>(rng() % 120);
        while (list.size() < count) {
            const std::string p = shapedPattern(rng, keys);
            if (list.addPattern(p))
                patterns.push_back(p);
        }
        Index index(list);
        ASSERT_NE(index.ix, nullptr);
        ASSERT_NE(index.ix->walk, nullptr);
        for (const std::string &cue : shapedCues(rng, keys))
            expectExact(list, index.ix, patterns, cue);
    }
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        Generator::Options o;
        o.refs = false;
        o.maxSubject = 31;
        o.maxItems = 2 + static_cast<int>(seed % 6);
        Generator gen(seed, o);
        List list;
        std::vector<std::string> patterns;
        while (list.size() < 1 + static_cast<int32_t>(seed * 3)) {
            Pattern p = gen.pattern();
            if (list.addPattern(p.ours))
                patterns.push_back(p.ours);
        }
        Index index(list);
        ASSERT_NE(index.ix, nullptr);
        for (int i = 0; i < 80; ++i) {
            std::string cue = gen.subject();
            if (cue.size() <= RE_CUE_LENGTH)
                expectExact(list, index.ix, patterns, cue);
        }
        for (const std::string &p : patterns)
            if (p.size() < RE_CUE_LENGTH)
                expectExact(list, index.ix, patterns, ")" + p);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Keys that end inside each other at one byte: each is read through the
// dictionary link of the longest, and only those that truly end there.
TEST(KeyWalk, KeysThatEndAtOneByteAreEachRead) {
    List list;
    const std::vector<std::string> patterns = {"abcd", "bcd", "cd", "xcd", "bc", "abce"};
    for (const std::string &p : patterns)
        ASSERT_TRUE(list.addPattern("\\<q*" + p)); // a mere candidate, never decided
    Index index(list);
    ASSERT_NE(index.ix->walk, nullptr);
    const struct {
        const char *cue;
        std::vector<int32_t> candidates;
        uint32_t windows;
    } cases[] = {
        {")abcd", {0, 1, 2, 4}, 4}, {")bcd", {1, 2, 4}, 3}, {")xcd", {2, 3}, 2},
        {")abce", {4, 5}, 2},       {")dcba", {}, 0},
    };
    for (const auto &c : cases) {
        ReIndexAnswer a = {};
        reIndexQuery(index.ix, c.cue, 0, &a);
        std::vector<int32_t> decided;
        EXPECT_EQ(candidates(index.ix, a, &decided), c.candidates) << c.cue;
        EXPECT_EQ(a.windowsChecked, c.windows) << c.cue;
        expectExact(list, index.ix, patterns, c.cue);
    }
}

// One lookup a cue byte, whatever the list and the cue: a walk that looked
// up each position's strings, or each key, would count more.
TEST(KeyWalk, OneLoadACueByte) {
    for (int size : {20, 2000, 20000}) {
        List list;
        for (const std::string &p : typicalPatterns(size, 5))
            ASSERT_TRUE(list.addPattern(p));
        Index index(list);
        ASSERT_NE(index.ix->walk, nullptr) << size;
        EXPECT_EQ(index.ix->walk->keyBytes, 4u) << size;
        std::mt19937_64 rng(static_cast<uint64_t>(size));
        for (int length = 0; length <= RE_CUE_LENGTH; ++length) {
            const std::string cue = typicalCue(rng, length).substr(0, static_cast<size_t>(length));
            ReIndexAnswer a = {};
            const uint64_t work = reIndexQuery(index.ix, cue.c_str(), 0, &a);
            EXPECT_EQ(a.walkLoads, static_cast<uint32_t>(length)) << size;
            EXPECT_GE(work, static_cast<uint64_t>(length));
        }
    }
}

// On 20,000 usual patterns, a clean 31-byte cue compares a few windows: the
// entries of the keys that truly end at its bytes, no more (the order of the
// reading differs from the hashed query's, so the lowest decided entry may
// prune a few others).
TEST(KeyWalk, ACleanCueComparesAFewWindows) {
    List list;
    for (const std::string &p : typicalPatterns(20000, 5))
        ASSERT_TRUE(list.addPattern(p));
    Index index(list);
    ASSERT_NE(index.ix->walk, nullptr);
    std::mt19937_64 rng(9);
    uint64_t windows = 0, hashedWindows = 0, worst = 0;
    const int kCues = 1000;
    for (int i = 0; i < kCues; ++i) {
        const std::string cue = typicalCue(rng, 31);
        ReIndexAnswer a = {}, h = {};
        reIndexQuery(index.ix, cue.c_str(), 0, &a);
        reIndexQuery(index.ix, cue.c_str(), RE_INDEX_HASHED, &h);
        windows += a.windowsChecked;
        hashedWindows += h.windowsChecked;
        worst = std::max<uint64_t>(worst, a.windowsChecked);
        EXPECT_EQ(a.walkLoads, 31u);
    }
    // About 16 a cue (15,793 for these 1,000), as many as the hashed query
    // compares; a walk that read a slot's or a prefix's entries would read
    // hundreds.
    EXPECT_LE(windows, uint64_t{kCues} * 20);
    EXPECT_LE(worst, 60u);
    EXPECT_LE(windows, hashedWindows + hashedWindows / 100);
}

// Keys over many distinct bytes: the whole keys' table passes the cap, the
// keys cut to fewer bytes fit, and the answers stay exact; where even two
// bytes do not fit, the hashed query answers alone.
TEST(KeyWalk, KeysAreCutPastTheCapAndHashedPastThat) {
    struct Case {
        int count, letters;
        unsigned keyBytes; // 0: no automaton
    };
    for (const Case c : {Case{6000, 90, 3}, Case{20000, 250, 0}}) {
        std::mt19937_64 rng(static_cast<uint64_t>(c.count));
        auto letter = [&] {
            return static_cast<char>(1 + rng() % static_cast<uint64_t>(c.letters));
        };
        List list;
        std::vector<std::string> patterns, keys;
        while (list.size() < c.count) {
            std::string w;
            Prog p;
            for (int i = 0; i < 4; ++i) {
                w += letter();
                p.insert(p.end(), {1, static_cast<unsigned char>(w.back())}); // CHR
            }
            p.push_back(0); // END
            list.add(handMade(p));
            patterns.push_back(w);
            keys.push_back(w);
        }
        Index index(list);
        ASSERT_NE(index.ix, nullptr);
        if (c.keyBytes == 0) {
            EXPECT_EQ(index.ix->walk, nullptr);
        } else {
            ASSERT_NE(index.ix->walk, nullptr);
            EXPECT_LE(index.ix->walk->keyBytes, c.keyBytes);
        }
        for (int i = 0; i < 200; ++i) {
            std::string cue = ")";
            while (cue.size() < 28)
                cue += rng() % 2 == 0 ? keys[rng() % keys.size()] : std::string(1, letter());
            cue.resize(std::min<size_t>(cue.size(), 1 + rng() % 31));
            ReIndexAnswer a = {};
            reIndexQuery(index.ix, cue.c_str(), 0, &a);
            EXPECT_EQ(a.walkLoads, c.keyBytes == 0 ? 0u : cue.size());
            // The first program whose key the cue holds is decided.
            int32_t first = RE_SET_NONE;
            for (int32_t k = 0; k < list.size() && first == RE_SET_NONE; ++k)
                if (cue.find(patterns[static_cast<size_t>(k)]) != std::string::npos)
                    first = k;
            std::vector<int32_t> decided;
            candidates(index.ix, a, &decided);
            EXPECT_EQ(decided.empty() ? RE_SET_NONE : decided.front(), first) << show(cue);
        }
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// The hashed query's slot 0: a key that hashes there (abos, among 250
// programs) is found by both queries.
TEST(KeyWalk, AKeyInTheFirstSlotIsFound) {
    List list;
    std::vector<std::string> patterns = {"abos"};
    std::mt19937_64 rng(3);
    while (patterns.size() < 250)
        patterns.push_back(name(rng, 5, 7));
    for (const std::string &p : patterns)
        ASSERT_TRUE(list.addPattern(p));
    Index index(list);
    for (unsigned flags : {0u, unsigned{RE_INDEX_HASHED}}) {
        ReIndexAnswer a = {};
        reIndexQuery(index.ix, ")xabosx", flags, &a);
        std::vector<int32_t> decided;
        candidates(index.ix, a, &decided);
        ASSERT_FALSE(decided.empty()) << flags;
        EXPECT_EQ(decided.front(), 0) << flags;
    }
    expectExact(list, index.ix, patterns, ")xabosx");
}

// A refused block of the key automaton leaves the hashed query, exact, and
// says so; nothing is left behind.
TEST(KeyWalk, ARefusedBlockLeavesTheHashedQuery) {
    List list;
    std::vector<std::string> patterns = typicalPatterns(300, 7);
    for (const std::string &p : patterns)
        ASSERT_TRUE(list.addPattern(p));
    counts() = {};
    { Index clean(list); }
    const long attempts = counts().attempts;
    for (long k = 1; k <= attempts; ++k) {
        counts() = {};
        counts().failAt = k;
        {
            Index index(list);
            if (index.ix == nullptr)
                continue; // the index's own blocks
            EXPECT_EQ(index.ix->walk == nullptr, index.ix->walkRefused != 0) << k;
            std::mt19937_64 rng(static_cast<uint64_t>(k));
            for (int i = 0; i < 20; ++i)
                expectExact(list, index.ix, patterns,
                            typicalCue(rng, 1 + static_cast<int>(rng() % 31)));
        }
        EXPECT_EQ(counts().allocs, counts().releases) << k;
    }
}

// The first automaton's walk and the key automaton's in one loop answer as
// each alone: reSetFind's answer and counts, reIndexQuery's candidates; a
// subject longer than a cue is not walked, and the index walks it itself.
TEST(KeyWalk, OneLoopAnswersAsTheTwoWalks) {
    for (int every : {4, 8}) {
        const std::vector<std::string> patterns =
            riskyPatterns(2000, static_cast<uint64_t>(every), every);
        List list;
        for (const std::string &p : patterns)
            ASSERT_TRUE(list.addPattern(p));
        std::vector<unsigned char> plain(list.progs.size());
        RegExpSet *set =
            reSetBuild(list.data(), list.size(), RE_SET_DEFAULT_BUDGET, &kCounted, plain.data());
        ASSERT_NE(set, nullptr);
        // Every program in the index, so that its keys are many.
        const std::vector<unsigned char> all(list.progs.size(), 1);
        ReIndex *ix = reIndexBuild(list.data(), list.size(), all.data(), &kCounted);
        ASSERT_NE(ix, nullptr);
        ASSERT_NE(ix->walk, nullptr);
        std::mt19937_64 rng(static_cast<uint64_t>(every));
        for (int i = 0; i < 400; ++i) {
            std::string cue = typicalCue(rng, 1 + static_cast<int>(rng() % 34));
            if (i % 3 == 0) // a pattern's own letters inside
                cue = (cue + patterns[rng() % patterns.size()]).substr(0, 1 + rng() % 33);
            ReSetQuery alone = {}, fused = {}; // the automata run may differ, not the answer
            ReKeyHits hits;
            const int32_t want = reSetFind(set, cue.c_str(), &alone);
            ASSERT_EQ(reSetFindKeys(set, ix, cue.c_str(), &fused, &hits), want) << show(cue);
            ASSERT_EQ(hits.walked != 0, cue.size() <= RE_CUE_LENGTH) << show(cue);
            for (unsigned flags : {0u, unsigned{RE_INDEX_ANY}}) {
                ReIndexAnswer a = {}, b = {};
                const uint64_t work = reIndexQuery(ix, cue.c_str(), flags, &a);
                ASSERT_EQ(reIndexQueryHits(ix, cue.c_str(), flags, &hits, &b), work);
                ASSERT_EQ(std::vector<int32_t>(a.found, a.found + a.foundCount),
                          std::vector<int32_t>(b.found, b.found + b.foundCount))
                    << show(cue);
                ASSERT_EQ(a.decided, b.decided);
                ASSERT_EQ(a.overflow, b.overflow);
                ASSERT_EQ(a.walkLoads, b.walkLoads);
                ASSERT_EQ(a.windowsChecked, b.windowsChecked);
            }
        }
        reIndexFree(ix, &kCounted);
        reSetFree(set, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Keys crowded past what a query compares: both queries make every member
// a candidate, without reading the entries.
TEST(KeyWalk, CrowdedKeysMakeEveryMemberACandidateInBothQueries) {
    List list;
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(list.addPattern("ab"));
    ASSERT_TRUE(list.addPattern("[0-9]x")); // no key
    Index index(list);
    ASSERT_NE(index.ix->walk, nullptr);
    for (unsigned flags : {0u, unsigned{RE_INDEX_HASHED}}) {
        ReIndexAnswer a = {};
        EXPECT_LE(reIndexQuery(index.ix, ")abababababababababababababab", flags, &a),
                  uint64_t{59 + 20000} + 20001)
            << flags;
        EXPECT_EQ(a.overflow, 1u) << flags;
        EXPECT_EQ(a.windowsChecked, 0u) << flags;
        EXPECT_EQ(a.slotsRead, 1u) << "a key read past the overflow, " << flags;
        std::vector<int32_t> decided;
        EXPECT_EQ(candidates(index.ix, a, &decided).size(), 20001u) << flags;
    }
}

} // namespace
