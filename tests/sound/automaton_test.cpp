// The banned list screened through its automaton: the verdict and the traced
// expression must be those of trying every pattern in file order, also when
// the automaton could not be built, and a cue that exhausts the step budget of
// a back reference is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/budget.h"
#include "sound/chat_support.h"
#include "sound/sound.h"
#include "support/repeat.h"
#include "tests/regexp/gen.h"
#include "tests/regexp/set_support.h"

using hwtest::BannedFile;
using standin::EventKind;

namespace {

using hwtest::firstInOrder;
using hwtest::traced;

std::string randomList(uint64_t seed, int n) {
    retest::Generator::Options o;
    o.maxItems = 5;
    o.maxClosures = 4;
    retest::Generator gen(seed, o);
    std::string file;
    for (int i = 0; i < n; ++i) {
        std::string p = gen.pattern().ours;
        if (p.find('\n') != std::string::npos || p.find('\0') != std::string::npos)
            continue;
        file += p + "\n";
    }
    return file;
}

std::vector<std::string> randomCues(uint64_t seed, int n) {
    std::mt19937_64 rng(seed);
    const std::string alphabet = "abab-_1$^\xe1\xe9 ";
    std::vector<std::string> cues;
    for (int i = 0; i < n; ++i) {
        std::string cue = ")";
        // Now and then longer than a sound cue can be: isBadSoundName takes
        // any name, and the automata decide only cues.
        size_t len = rng() % 8 == 0 ? 31 + rng() % 30 : rng() % 31;
        for (size_t j = 0; j < len; ++j)
            cue += rng() % 10 == 0 ? static_cast<char>(1 + rng() % 255)
                                   : alphabet[rng() % alphabet.size()];
        makeLowerCase(cue.data());
        cues.push_back(cue);
    }
    return cues;
}

void expectInOrder(hwtest::Session &s, const std::vector<std::string> &cues, uint64_t seed) {
    for (const auto &cue : cues) {
        int want = firstInOrder(s.state, cue.c_str());
        s.state->debug = 0;
        ASSERT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), want != 0)
            << "seed " << seed << " cue " << cue;
        s.state->debug = 1;
        s.host.clearEvents();
        ASSERT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), want != 0);
        ASSERT_EQ(traced(s.host.events), want) << "seed " << seed << " cue " << cue;
    }
}

} // namespace

TEST(BannedAutomaton, VerdictAndTraceAreThoseOfTheInOrderWalk) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        BannedFile file(randomList(seed, 1 + static_cast<int>(seed % 25)));
        hwtest::Session s;
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        expectInOrder(s, randomCues(seed, 200), seed);
    }
}

// The same past what the automata hold: random patterns behind 3,000 usual
// ones go through the index, whose windows decide some of them alone.
TEST(BannedAutomaton, PatternsPastTheAutomataKeepTheInOrderVerdictAndTrace) {
    std::string head;
    for (const auto &p : settest::riskyPatterns(3000, 3, 8))
        head += p + "\n";
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        BannedFile file(head + randomList(seed, 150));
        hwtest::Session s;
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        ASSERT_GT(s.state->list.plainCount, 1000)
            << "the automata hold them all: not the case here";
        std::vector<std::string> cues = randomCues(seed, 150);
        std::mt19937_64 rng(seed);
        for (int i = 0; i < 50; ++i)
            cues.push_back(settest::typicalCue(rng, 1 + static_cast<int>(rng() % 31)));
        expectInOrder(s, cues, seed);
    }
}

TEST(BannedAutomaton, EveryRefusedAllocationOfTheBuildLeavesAnExactList) {
    const std::string list = randomList(99, 12) + "(a*)b\\1\nboom$\n";
    const auto cues = randomCues(99, 150);
    BannedFile file(list);
    // The allocations of the record and the nodes come first; find how many.
    hwtest::Session probe;
    probe.load({file.name()});
    ASSERT_NE(probe.state, nullptr);
    const size_t nodes = hwtest::listSize(probe.state);
    const size_t total = hwtest::only(probe.host.events, EventKind::Alloc).size();
    ASSERT_GT(total, nodes + 1) << "the build allocated nothing";
    for (size_t k = nodes + 2; k <= total; ++k) {
        hwtest::Session s;
        s.host.failAllocation(static_cast<int>(k));
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        ASSERT_EQ(hwtest::listSize(s.state), nodes) << "allocation " << k;
        expectInOrder(s, cues, k);
        s.unload();
        EXPECT_EQ(s.host.liveBlocks(), 0u) << "allocation " << k;
    }
}

TEST(BannedAutomaton, ACueThatExhaustsTheBudgetIsRefusedAndLoggedOncePerLoad) {
    BannedFile file("boom\n(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b\n");
    hwtest::Session s;
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    // 29 a's cannot be split into two equal halves before the b: the attempt
    // at the first a tries every split of every group.
    const std::string cue = ")" + std::string(29, 'a') + "b";
    const std::string line =
        "The banned list ran out of its match budget at expression 2 (line 2 of " + file.name() +
        "); the sound cue was refused";
    for (int reload = 0; reload < 2; ++reload) {
        s.host.clearEvents();
        EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), 1);
        EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), 1);
        EXPECT_EQ(hwtest::said(s.host.events),
                  std::vector<std::string>{"log [hushwarden] " + line});
        EXPECT_EQ(isBadSoundName(&s.server, s.state, ")aab"), 1); // a plain match
        EXPECT_EQ(isBadSoundName(&s.server, s.state, ")xyz"), 0);
        loadRegularExpressions(s.state, nullptr);
    }
}

namespace {

// n distinct back-reference patterns whose prefilters the clean cue
// kDistinctReferenceCue passes: \)(.)\1, closures, then c and two letters
// apart, which that cue holds but not after its repeated byte.
const std::string kDistinctReferenceCue = ")bbdefghijklmnopqrstuvwxyzc";
std::string distinctReferences(int n) {
    std::string file;
    for (int i = 0; i < n; ++i)
        file += "\\)(.)\\1" + hwtest::repeat("a*", 1 + i % 200) + "c." +
                std::string(1, static_cast<char>('d' + i / 200 % 23)) + "." +
                std::string(1, static_cast<char>('d' + i / 4600 % 23)) + "\n";
    return file;
}

} // namespace

// Every unit of work of the whole list counts against one budget per cue: the
// files that stalled the host cost at most the budget and one call beyond it,
// and those the automaton or the prefilters settle cost next to nothing.
TEST(BannedAutomaton, HostileFilesStayWithinTheirWorkBound) {
    const std::string a29b = ")" + std::string(29, 'a') + "b";
    const std::string ab = ")" + hwtest::repeat("ab", 15);
    const std::string dots = hwtest::repeat(hwtest::repeat(".*", 250) + "[0-9]\n", 100);
    // One call may pass the budget by its set-up and one step of its own.
    const uint64_t overshoot = kReCallCost + 1024 + 64;
    struct Case {
        std::string file;
        std::string cue;
        int32_t banned;
        bool overBudget;
        uint64_t bound; // counted work
        const char *why;
    };
    const Case cases[] = {
        {"^\\)(a*)(a*)(a*)(a*)(a*)(a*)[0-9]" + hwtest::repeat("b*", 230) + "\\1\\2\\3\\4\\5\\6\n",
         ")" + std::string(30, 'a') + "1", 1, true, kReListBudget + overshoot,
         "six groups, then 230 closures and the references: every split is tried"},
        {dots, a29b, 0, false, 2000, "100 lines the automaton cannot take"},
        {hwtest::repeat(hwtest::repeat(".*", 250) + "[0-9]\n", 5000), a29b, 0, false,
         5000 * (kRePrefilterCost + 1) + 2000, "5,000 of them: a prefilter check each"},
        {dots + "(b)\\1\n", a29b, 0, false, 3000,
         "those 100 before a back reference: no false refusal"},
        {distinctReferences(20000), kDistinctReferenceCue, 1, true, kReListBudget + overshoot,
         "20,000 cheap calls add up, their set-up with them"},
        {hwtest::repeat("\\)(.)\\1" + hwtest::repeat("a*", 250) + "\n", 20000), ab, 0, false, 100,
         "20,000 twins are one pattern, and a cue without a repeated byte tries none"},
        {"(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b\nboom\n",
         ")" + std::string(29, 'a') + "boomb", 1, false, 1000,
         "a back reference that would run out cannot change what boom decides"},
    };
    for (const Case &c : cases) {
        BannedFile file(c.file);
        hwtest::Session s;
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        s.host.clearEvents();
        EXPECT_EQ(isBadSoundName(&s.server, s.state, c.cue.c_str()), c.banned) << c.why;
        EXPECT_EQ(s.state->listOverBudget != 0, c.overBudget) << c.why;
        EXPECT_LE(s.state->listWork, c.bound) << c.why;
        EXPECT_EQ(hwtest::said(s.host.events).size(), c.overBudget ? 1u : 0u) << c.why;
    }
}

// Usual files stay far below the budget: none of their cues could fail closed.
TEST(BannedAutomaton, UsualFilesStayFarBelowTheBudget) {
    for (int size : {20, 2000, 20000}) {
        std::string file;
        for (const auto &p : settest::riskyPatterns(size, 7, 8))
            file += p + "\n";
        BannedFile f(file);
        hwtest::Session s;
        s.load({f.name()});
        ASSERT_NE(s.state, nullptr);
        std::mt19937_64 rng(size);
        uint64_t worst = 0;
        for (int i = 0; i < 300; ++i) {
            const std::string cue = settest::typicalCue(rng, 1 + static_cast<int>(rng() % 31));
            isBadSoundName(&s.server, s.state, cue.c_str());
            EXPECT_EQ(s.state->listOverBudget, 0);
            worst = std::max(worst, s.state->listWork);
        }
        EXPECT_LE(worst, kReListBudget / 4) << size << " patterns";
    }
}

// The filtering layers keep doing their work: a clean cue against 2,000 middle
// closures (stem.*k), which the automata cannot all hold, runs the matcher on
// a handful of them; a cue the automaton answers alone runs it on none.
TEST(BannedAutomaton, ACleanCueRunsTheMatcherOnAHandfulOfPatterns) {
    std::mt19937_64 rng(9);
    std::string file;
    for (int i = 0; i < 2000; ++i)
        file += settest::name(rng, 4, 6) + ".*" + settest::name(rng, 1, 1) + "\n";
    BannedFile f(file);
    hwtest::Session s;
    s.load({f.name()});
    ASSERT_NE(s.state, nullptr);
    ASSERT_GT(s.state->list.plainCount, 100)
        << "the automata hold them all: not the case for this test";
    uint32_t worst = 0, total = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string cue = settest::typicalCue(rng, 31);
        isBadSoundName(&s.server, s.state, cue.c_str());
        worst = std::max(worst, s.state->listTried);
        total += s.state->listTried;
    }
    EXPECT_LE(worst, 12u);
    EXPECT_LE(total, 300u * 3);

    BannedFile words("boom\nfart$\n^\\)bang\n");
    s.unload();
    s.load({words.name()});
    ASSERT_NE(s.state, nullptr);
    EXPECT_EQ(s.state->list.plainCount, 0);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")kaboom"), 1);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")quiet"), 0);
    EXPECT_EQ(s.state->listTried, 0u);
    // One automaton's lookups, a byte each and the NUL: all the cue costs.
    EXPECT_EQ(s.state->listWork, uint64_t{sizeof ")quiet"});
}

// Past what the automata hold, patterns that are a literal alone (with ^\) or
// $, a letter perhaps written as a class) cost no matcher call at all: the
// index decides them, clean cue or banned.
TEST(BannedAutomaton, LiteralsPastTheAutomataRunNoMatcher) {
    std::mt19937_64 rng(11);
    std::string file;
    std::vector<std::string> words;
    for (int i = 0; i < 20000; ++i) {
        const std::string w = settest::name(rng, 4, 8);
        words.push_back(w);
        // One in five has a letter written as a class: fa[r0-9]t.
        const std::string body =
            i % 5 == 4 ? w.substr(0, 2) + "[" + w[2] + "0-9]" + w.substr(3) : w;
        file += (i % 4 == 1 || i % 4 == 3 ? "^\\)" : "") + body + (i % 4 >= 2 ? "$" : "") + "\n";
    }
    BannedFile f(file);
    hwtest::Session s;
    s.load({f.name()});
    ASSERT_NE(s.state, nullptr);
    ASSERT_GT(s.state->list.plainCount, 10000)
        << "the automata hold them all: not the case for this test";
    int banned = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string cue =
            i % 2 == 0 ? settest::typicalCue(rng, 31) : ")" + words[rng() % words.size()];
        banned += isBadSoundName(&s.server, s.state, cue.c_str());
        EXPECT_EQ(s.state->listTried, 0u) << cue;
    }
    EXPECT_GT(banned, 150);
}

// What bannedListBytes reports is what the loaded list holds of the host's
// memory: every block the load took and kept, but the state record.
TEST(BannedAutomaton, ListBytesAreTheBlocksTheLoadHolds) {
    std::mt19937_64 rng(3);
    std::string file = "(a*)b\\1\n";
    for (int i = 0; i < 300; ++i)
        file += settest::name(rng, 2, 3) + ".*" + settest::name(rng, 2, 3) + "\n";
    BannedFile f(file);
    hwtest::Session s;
    s.load({f.name()});
    ASSERT_NE(s.state, nullptr);
    ASSERT_NE(s.state->list.index, nullptr);
    std::map<const void *, std::size_t> held;
    for (const auto &e : s.host.events) {
        if (e.kind == EventKind::Alloc && e.block != nullptr)
            held[e.block] = e.size;
        else if (e.kind == EventKind::Release)
            held.erase(e.block);
    }
    held.erase(s.state);
    std::size_t bytes = 0;
    for (const auto &[block, size] : held)
        bytes += size;
    EXPECT_EQ(bannedListBytes(s.state), bytes);
}

namespace {

// A list of `count` patterns the index decides alone (words, anchored
// words, a stretched letter, a middle closure), and one word-start pattern
// in ten that it cannot; the cues that ban some of them.
struct MixedList {
    std::string file;
    std::vector<std::string> banned;
    int decidedAlone = 0;
};
MixedList mixedList(int count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    MixedList l;
    for (int i = 0; i < count; ++i) {
        const std::string w = settest::name(rng, 5, 8);
        std::string line;
        switch (i % 10) {
        case 0: line = "\\<" + w; break;
        case 1: line = "^\\)" + w; break;
        case 2: line = w + "$"; break;
        case 3: line = w.substr(0, 3) + ".*" + w.substr(3); break;
        case 4: line = w.substr(0, 2) + "+" + w.substr(2); break;
        default: line = w; break;
        }
        l.file += line + "\n";
        l.decidedAlone += i % 10 != 0 ? 1 : 0;
        if (i % 7 == 0)
            l.banned.push_back(")" + w);
    }
    return l;
}

} // namespace

// From a few hundred patterns on, the automata leave to the index what it
// decides alone: the cue costs the index's lookups and no matcher call,
// clean or banned, and a banned cue ends at the first pattern found. A
// shorter list stays in the automata.
TEST(BannedAutomaton, ALongListLeavesToTheIndexWhatItDecides) {
    for (int count : {150, 2000}) {
        const MixedList l = mixedList(count, 21);
        BannedFile f(l.file);
        hwtest::Session s;
        s.load({f.name()});
        ASSERT_NE(s.state, nullptr);
        if (count < 200) {
            EXPECT_EQ(s.state->list.plainCount, 0);
            continue;
        }
        EXPECT_GE(s.state->list.plainCount, l.decidedAlone);
        std::mt19937_64 rng(4);
        for (int i = 0; i < 200; ++i) {
            const std::string cue = settest::typicalCue(rng, 31);
            EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), 0) << cue;
            EXPECT_LE(s.state->listTried, 2u) << cue;
            EXPECT_LE(s.state->listWork, 400u) << cue;
        }
        for (const std::string &cue : l.banned) {
            EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), 1) << cue;
            EXPECT_EQ(s.state->listTried, 0u) << cue;
            EXPECT_LE(s.state->listWork, 300u) << cue;
        }
    }
}

// Without automata (their memory refused), the index still picks each cue's
// candidates: no cue pays a prefilter check for every pattern.
TEST(BannedAutomaton, WithoutAutomataTheIndexStillFiltersTheCues) {
    const MixedList l = mixedList(300, 22);
    BannedFile f(l.file);
    int blocks = 0;
    {
        hwtest::Session s;
        s.load({f.name()});
        for (const auto &e : s.host.events)
            blocks += e.kind == EventKind::Alloc && e.block != nullptr ? 1 : 0;
    }
    // The automata's blocks and the index's come after the patterns' nodes.
    int checked = 0;
    for (int n = std::max(1, blocks - 40); n <= blocks; ++n) {
        hwtest::Session s;
        s.host.failAllocation(n);
        s.load({f.name()});
        if (s.state == nullptr || s.state->list.set != nullptr || s.state->list.index == nullptr)
            continue;
        ++checked;
        std::mt19937_64 rng(5);
        for (int i = 0; i < 50; ++i) {
            const std::string cue = settest::typicalCue(rng, 31);
            EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), 0) << cue;
            EXPECT_LT(s.state->listWork, 300u * kRePrefilterCost) << "allocation " << n;
        }
        for (const std::string &cue : l.banned)
            EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), 1) << cue;
    }
    EXPECT_GT(checked, 0) << "no refused block left the index without automata";
}
