// The banned-list automaton against the matcher itself: for random lists and
// cues, its first matching index equals the in-order walk with vek_re_exec
// over the programs it holds, the caller's path (automaton, then the plain
// programs behind their prefilters) equals the walk over the whole list, and
// memory comes and goes only through the caller's allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gen.h"
#include "re_support.h"
#include "regexp/program.h"
#include "set_support.h"
#include "tests/support/guarded.h"

using namespace retest;
using namespace settest;

namespace {

// Opcodes of a program up to its END, closures counted by their closed item.
std::vector<unsigned char> opcodes(const RegExpDfa &r) {
    std::vector<unsigned char> ops;
    for (unsigned pc = 0; pc < VEK_RE_DFA_SIZE - 1 && r.dfa[pc] != END;) {
        unsigned char op = r.dfa[pc];
        unsigned len = op == CLOSURE ? closureLength(r.dfa[pc + 1]) : itemLength(op);
        if (len == 0)
            break;
        ops.push_back(op);
        pc += len;
    }
    return ops;
}
bool has(const std::vector<unsigned char> &ops, unsigned char op) {
    for (unsigned char o : ops)
        if (o == op)
            return true;
    return false;
}

// Damage of the kinds that a hand-made or corrupted record can hold.
RegExpDfa damaged(const RegExpDfa &from, std::mt19937_64 &rng) {
    RegExpDfa r = from;
    unsigned len = 0;
    while (len < VEK_RE_DFA_SIZE - 1 && r.dfa[len] != END)
        ++len;
    switch (rng() % 6) {
    case 0: r.dfa[rng() % (len + 1)] = static_cast<unsigned char>(13 + rng() % 243); break;
    case 1: r.dfa[rng() % (len + 1)] = static_cast<unsigned char>(rng() % 256); break;
    case 2: r = handMade(prog({chr('a'), {CLOSURE, BOL, END}})); break;
    case 3: r = handMade(prog({bot(12), chr('a')})); break;
    case 4: r = handMade(prog({chr('a'), chr(0)})); break;
    default:
        // No END anywhere: the program runs into dfa[1023].
        std::memset(r.dfa, ANY, sizeof r.dfa);
        break;
    }
    return r;
}

// Cues for one list: random subjects, every byte value, the empty cue, and
// cues of exactly 31 and 32 bytes.
std::vector<std::string> cuesFor(Generator &gen, std::mt19937_64 &rng) {
    std::vector<std::string> cues = {"",
                                     ")",
                                     std::string(31, 'a'),
                                     std::string(32, 'a'),
                                     ")" + std::string(30, 'b'),
                                     std::string(40, ' ')};
    for (int i = 0; i < 60; ++i)
        cues.push_back(gen.subject());
    for (int i = 0; i < 20; ++i)
        cues.push_back(typicalCue(rng, 1 + static_cast<int>(rng() % 33)));
    for (int b = 1; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        cues.push_back(rng() % 2 ? one : gen.subject() + one + gen.subject());
    }
    return cues;
}

struct Built {
    RegExpSet *set = nullptr;
    std::vector<unsigned char> plain;
    std::vector<RegExpPrefilter> filters;
};

Built build(List &list, size_t budget = RE_SET_DEFAULT_BUDGET) {
    Built b;
    b.plain.assign(list.progs.size() + 1, 0xEE);
    b.set = reSetBuild(list.data(), list.size(), budget, &kCounted, b.plain.data());
    b.filters.resize(list.progs.size());
    for (size_t i = 0; i < list.progs.size(); ++i)
        rePrefilterMake(&list.progs[i], &b.filters[i]);
    return b;
}

// Every cue, placed right before a guard page: the automaton's answer and the caller's.
void expectAgrees(List &list, const Built &b, const std::vector<std::string> &cues,
                  const std::string &what) {
    static hwtest::GuardedBlock block(4096);
    EXPECT_EQ(b.plain[list.progs.size()], 0xEE) << what << ": wrote past the flags";
    for (const std::string &cue : cues) {
        const char *s = reinterpret_cast<const char *>(block.place(cue.c_str(), cue.size() + 1));
        int32_t want = b.set == nullptr ? RE_SET_NONE
                       : cue.size() > RE_SET_MAX_SUBJECT
                           ? RE_SET_UNDECIDED
                           : firstByExec(list, s, [&](int32_t i) { return b.plain[i] == 0; });
        ASSERT_EQ(reSetFind(b.set, s, nullptr), want) << what << " on " << show(cue);
        int32_t whole = firstByExec(list, s, [](int32_t) { return true; });
        ASSERT_EQ(firstByCaller(b.set, list, b.plain, b.filters, s), whole)
            << what << " on " << show(cue) << " (caller's path)";
    }
}

TEST(SetAgreesWithMatcher, RandomLists) {
    for (uint64_t seed = 1; seed <= 140; ++seed) {
        std::mt19937_64 rng(seed);
        Generator::Options o;
        o.refs = seed % 3 == 0;
        o.maxSubject = 31;
        o.maxItems = 1 + static_cast<int>(seed % 7);
        Generator gen(seed, o);
        // Some lists use another word set for all their programs, some for a few.
        const int wordMode = static_cast<int>(seed % 5);
        const std::string extras = gen.wordExtras() + "\x80";
        List list;
        std::vector<std::string> texts;
        const int count = 1 + static_cast<int>(rng() % 30);
        while (list.size() < count) {
            Pattern p = gen.pattern();
            if (!list.addPattern(p.ours))
                continue;
            texts.push_back(p.ours);
            RegExpDfa &r = list.progs.back();
            if (wordMode == 1 || (wordMode == 2 && rng() % 4 == 0))
                vek_re_modw(&r, extras.c_str());
            if (seed % 4 == 1 && rng() % 6 == 0)
                r = damaged(r, rng);
        }
        Built b = build(list);
        ASSERT_NE(b.set, nullptr) << "seed " << seed;
        std::string what = "seed " + std::to_string(seed) + " list:";
        for (const auto &t : texts) {
            what += ' ';
            what += show(t);
        }
        expectAgrees(list, b, cuesFor(gen, rng), what);

        // Which programs stay plain: back references always; word tests under
        // a word set other than the first word-testing program's; nothing else
        // of what the compiler writes, given the room.
        if (seed % 4 != 1) {
            const unsigned char *words = nullptr;
            for (int32_t i = 0; i < list.size(); ++i) {
                auto ops = opcodes(list.progs[i]);
                bool wantPlain = has(ops, REF);
                if (!wantPlain && (has(ops, BOW) || has(ops, EOW))) {
                    if (words == nullptr)
                        words = list.progs[i].chrtyp;
                    wantPlain = std::memcmp(words, list.progs[i].chrtyp, VEK_RE_SET_SIZE) != 0;
                }
                // A list whose automaton overflowed the budget leaves more plain.
                if (wantPlain || b.set->builds == 1) {
                    EXPECT_EQ(b.plain[i], wantPlain ? 1 : 0) << what << " program " << i;
                }
            }
        }
        EXPECT_LE(b.set->bytes, RE_SET_DEFAULT_BUDGET);
        reSetFree(b.set, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Lists and subjects that pin down the search rule: BOL makes one attempt even
// on the empty subject, no attempt starts at the NUL, word tests read the word
// set (the NUL's bit included), and hand-made programs put anchors anywhere.
TEST(SetAgreesWithMatcher, SearchRuleCorners) {
    const std::vector<std::vector<Prog>> lists = {
        {prog({eol()}), prog({bol()}), prog({bol(), eol()})},
        {prog({star(chr('a'))}), prog({star(chr('a')), eol()}), prog({chr('a'), eol()})},
        {prog({eow()}), prog({bow()}), prog({chr('a'), eow()}), prog({chr('x'), bow(), chr('a')})},
        {prog({chr('a'), bol()}), prog({any(), eol(), chr('b')}), prog({bol(), bol(), chr(')')})},
        {prog({ncl("b")}), prog({chr('a'), ncl("b")}), prog({ccl("\xe9")}), prog({chr(0xe9)})},
        {prog({bot(1), star(any()), eot(1), chr('c')}), prog({star(ccl("ab")), eow(), eol()})},
        {prog({}), prog({star(any())}), prog({chr(')'), star(ncl(")")), eol()})},
    };
    const std::vector<std::string> subjects = {"",
                                               "a",
                                               "b",
                                               "ba",
                                               "ab",
                                               "a b",
                                               "ba a",
                                               "ab a",
                                               "xa",
                                               "x",
                                               ")",
                                               ")a",
                                               "abcabc",
                                               "\xe9",
                                               "i",
                                               "\x80",
                                               "a\xe9",
                                               std::string(31, 'a'),
                                               std::string(30, 'a') + "b"};
    for (int words = 0; words < 2; ++words) {
        for (const auto &progs : lists) {
            List list;
            for (const Prog &p : progs) {
                list.add(handMade(p));
                if (words == 1)
                    vek_re_modw(&list.progs.back(), "\x80-");
            }
            Built b = build(list);
            ASSERT_NE(b.set, nullptr);
            for (unsigned char f : std::vector<unsigned char>(b.plain.begin(), b.plain.end() - 1))
                EXPECT_EQ(f, 0);
            expectAgrees(list, b, subjects, words == 1 ? "word set with NUL" : "default word set");
            reSetFree(b.set, &kCounted);
        }
    }
}

TEST(SetAgreesWithMatcher, TypicalListOfTwoThousand) {
    List list;
    for (const std::string &p : typicalPatterns(2000, 7))
        ASSERT_TRUE(list.addPattern(p)) << p;
    Built b = build(list);
    ASSERT_NE(b.set, nullptr);
    for (int32_t i = 0; i < list.size(); ++i)
        ASSERT_EQ(b.plain[i], 0) << i;
    EXPECT_EQ(b.set->patterns, 2000);
    EXPECT_LE(b.set->bytes, RE_SET_DEFAULT_BUDGET);
    std::mt19937_64 rng(11);
    std::vector<std::string> cues;
    for (int i = 0; i < 600; ++i)
        cues.push_back(typicalCue(rng, 2 + static_cast<int>(rng() % 30)));
    // Banned ones too: a listed name inside a cue.
    auto names = typicalPatterns(2000, 7);
    for (int i = 0; i < 300; ++i) {
        std::string n = names[rng() % names.size()];
        std::string bare;
        for (char c : n)
            if (c >= 'a' && c <= 'z')
                bare += c;
        cues.push_back((")" + bare + typicalCue(rng, 4).substr(1)).substr(0, 31));
        cues.push_back(")" + bare);
    }
    expectAgrees(list, b, cues, "typical list");
    reSetFree(b.set, &kCounted);
}

// Lists whose automaton cannot fit: some programs go plain, the answers stay exact.
TEST(SetBudget, TooSmallStaysExact) {
    std::mt19937_64 rng(5);
    List list;
    for (const std::string &p : typicalPatterns(120, 3))
        ASSERT_TRUE(list.addPattern(p));
    // Programs whose automaton grows fast: a name then a run of any bytes.
    for (const char *p : {"a.........b", "x.*y.*z.*w", "[ab]....[cd]...e"})
        ASSERT_TRUE(list.addPattern(p));
    std::rotate(list.progs.begin(), list.progs.end() - 3, list.progs.end());
    std::vector<std::string> cues;
    for (int i = 0; i < 400; ++i)
        cues.push_back(typicalCue(rng, 1 + static_cast<int>(rng() % 32)));
    for (size_t budget : {size_t{2} << 10, size_t{16} << 10, size_t{64} << 10}) {
        Built b = build(list, budget);
        ASSERT_NE(b.set, nullptr) << budget;
        EXPECT_LE(b.set->bytes, budget);
        int plain = 0;
        for (int32_t i = 0; i < list.size(); ++i)
            plain += b.plain[i];
        EXPECT_GT(plain, 0) << budget;
        EXPECT_EQ(b.set->patterns + plain, list.size());
        expectAgrees(list, b, cues, "budget " + std::to_string(budget));
        reSetFree(b.set, &kCounted);
    }
    // Not even the automaton of no pattern fits.
    Built none = build(list, 64);
    EXPECT_EQ(none.set, nullptr);
    for (int32_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(none.plain[i], 1);
    expectAgrees(list, none, cues, "no automaton");
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Programs whose threads multiply get automata of their own: the ordinary ones
// stay in the first.
TEST(SetBudget, ExplosiveProgramsGetAutomataOfTheirOwn) {
    List list;
    for (const std::string &p : typicalPatterns(300, 21))
        ASSERT_TRUE(list.addPattern(p));
    const std::vector<std::string> explosive = {"a.........b", "[ab]........[cd]", "q.......r"};
    for (size_t i = 0; i < explosive.size(); ++i) {
        ASSERT_TRUE(list.addPattern(explosive[i]));
        std::rotate(list.progs.begin() + 100 * static_cast<long>(i + 1), list.progs.end() - 1,
                    list.progs.end());
    }
    Built b = build(list, size_t{256} << 10);
    ASSERT_NE(b.set, nullptr);
    int plain = 0;
    for (int32_t i = 0; i < list.size(); ++i) {
        if (!has(opcodes(list.progs[i]), ANY)) {
            EXPECT_EQ(b.plain[i], 0) << "program " << i;
        }
        plain += b.plain[i];
    }
    EXPECT_GE(b.set->automata, 2u);
    EXPECT_EQ(b.set->patterns + plain, list.size());
    EXPECT_LE(b.set->bytes, size_t{256} << 10);
    std::mt19937_64 rng(8);
    std::vector<std::string> cues;
    for (int i = 0; i < 300; ++i)
        cues.push_back(typicalCue(rng, 1 + static_cast<int>(rng() % 31)));
    cues.push_back(")a123456789b");
    cues.push_back(")bcdefghijc");
    expectAgrees(list, b, cues, "explosive programs");
    reSetFree(b.set, &kCounted);
}

// Cues for a list of short names: random ones, and each pattern's own letters
// strung into a cue, so that closures and classes get to run.
std::vector<std::string> riskyCues(const std::vector<std::string> &patterns, std::mt19937_64 &rng) {
    std::vector<std::string> cues = {"", ")", std::string(31, 'a'), std::string(32, 'a')};
    for (int i = 0; i < 150; ++i)
        cues.push_back(typicalCue(rng, 1 + static_cast<int>(rng() % 31)));
    for (int i = 0; i < 150; ++i) {
        std::string cue = ")";
        while (cue.size() < 2 + rng() % 30) {
            const std::string &p = patterns[rng() % patterns.size()];
            for (char ch : p)
                if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
                    cue += rng() % 8 == 0 ? static_cast<char>('a' + rng() % 26) : ch;
        }
        cues.push_back(cue.substr(0, 1 + rng() % 31));
    }
    return cues;
}

// Lists rich in risky patterns, under budgets from tiny to the default: every
// program is held by one of the automata or plain, the bytes stay within the
// budget, and the answers equal the walk.
TEST(SetTiers, RiskyListsAgree) {
    const size_t budgets[] = {RE_SET_DEFAULT_BUDGET, size_t{64} << 10, size_t{16} << 10,
                              size_t{3} << 10};
    bool tiered = false;
    for (uint64_t seed = 1; seed <= 48; ++seed) {
        const int count = seed % 6 == 0 ? 400 : 3 + static_cast<int>(seed * 7 % 60);
        const auto patterns = riskyPatterns(count, seed, 1 + static_cast<int>(seed % 4) * 2);
        List list;
        for (const std::string &p : patterns)
            ASSERT_TRUE(list.addPattern(p)) << p;
        const size_t budget = budgets[seed % 4];
        Built b = build(list, budget);
        const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(count) +
                                 " patterns, budget " + std::to_string(budget);
        ASSERT_NE(b.set, nullptr) << what;
        EXPECT_LE(b.set->bytes, budget) << what;
        int32_t plain = 0;
        for (int32_t i = 0; i < list.size(); ++i)
            plain += b.plain[i];
        EXPECT_EQ(b.set->patterns + plain, list.size()) << what;
        uint32_t automata = 0;
        for (const RegExpSet *t = b.set; t != nullptr; t = t->next)
            ++automata;
        EXPECT_EQ(automata, b.set->automata) << what;
        tiered |= automata > 2 && budget == RE_SET_DEFAULT_BUDGET;
        std::mt19937_64 rng(seed);
        expectAgrees(list, b, riskyCues(patterns, rng), what);
        reSetFree(b.set, &kCounted);
    }
    EXPECT_TRUE(tiered);
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Lists made to explode: the build stops within its work bound, leaves the rest
// plain, and still answers exactly.
TEST(SetTiers, HostileListsEndWithinTheWorkBound) {
    struct Case {
        const char *why;
        std::string (*make)(std::mt19937_64 &);
    };
    const Case cases[] = {
        {"ab.*cd", [](std::mt19937_64 &g) { return name(g, 2, 2) + ".*" + name(g, 2, 2); }},
        {"a[a-z]*b[a-z]*c",
         [](std::mt19937_64 &g) {
             return name(g, 1, 1) + "[a-z]*" + name(g, 1, 1) + "[a-z]*" + name(g, 1, 1);
         }},
        {"a.....b", [](std::mt19937_64 &g) { return name(g, 1, 2) + "....." + name(g, 1, 2); }},
    };
    for (const Case &c : cases) {
        std::mt19937_64 rng(3);
        std::vector<std::string> patterns;
        List list;
        while (list.size() < 2000) {
            patterns.push_back(c.make(rng));
            ASSERT_TRUE(list.addPattern(patterns.back()));
        }
        // With little room, groups split down to single programs that fail.
        for (size_t budget : {RE_SET_DEFAULT_BUDGET, size_t{64} << 10}) {
            Built b = build(list, budget);
            ASSERT_NE(b.set, nullptr) << c.why;
            // Work is charged before it is done: never past a bound. Besides
            // the risky groups' share, the first automaton (of no pattern
            // here) scans the list and makes its few states.
            EXPECT_LE(b.set->work, RE_SET_RISKY_WORK + static_cast<uint64_t>(list.size()) + 4096)
                << c.why;
            EXPECT_LE(b.set->work, b.set->workLimit) << c.why;
            // Once the share is spent, no more groups are tried (each of the
            // 2,000 would be, one run or more each).
            EXPECT_LT(b.set->builds, 1000u) << c.why << ": " << b.set->builds << " runs";
            EXPECT_LE(b.set->bytes, budget) << c.why;
            expectAgrees(list, b, riskyCues(patterns, rng), c.why);
            reSetFree(b.set, &kCounted);
        }
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// The files whose build took seconds: every run of the build together stays
// within the bound of the whole build (one state's expansion may pass it
// before it is checked), and the verdicts stay exact on the plain path.
TEST(SetBuild, EveryListEndsWithinTheBuildBound) {
    std::string letters;
    for (int i = 0; i < 100; ++i)
        letters += std::string(1, static_cast<char>('a' + i % 26)) + "*";
    std::string dots;
    for (int i = 0; i < 250; ++i)
        dots += ".*";
    struct Case {
        const char *why;
        int count;
        std::string (*make)(std::mt19937_64 &, const std::string &, const std::string &);
    };
    const Case cases[] = {
        {"5 lines of 100 letter closures", 5,
         [](std::mt19937_64 &, const std::string &l, const std::string &) {
             return "^\\)" + l + "$";
         }},
        {"20 of them", 20,
         [](std::mt19937_64 &, const std::string &l, const std::string &) {
             return "^\\)" + l + "$";
         }},
        {"20,000 random words", 20000,
         [](std::mt19937_64 &g, const std::string &, const std::string &) {
             return name(g, 3, 8);
         }},
        {"1,000 lines of 250 .* then a class", 1000,
         [](std::mt19937_64 &, const std::string &, const std::string &d) { return d + "[0-9]"; }},
    };
    for (const Case &c : cases) {
        std::mt19937_64 rng(11);
        std::vector<std::string> patterns;
        List list;
        while (list.size() < c.count) {
            patterns.push_back(c.make(rng, letters, dots));
            ASSERT_TRUE(list.addPattern(patterns.back())) << patterns.back();
        }
        Built b = build(list);
        ASSERT_NE(b.set, nullptr) << c.why;
        EXPECT_LE(b.set->work, b.set->workLimit) << c.why;
        EXPECT_LE(b.set->workLimit, workBound(patterns)) << c.why;
        std::vector<std::string> cues = riskyCues(patterns, rng);
        cues.resize(std::min<size_t>(cues.size(), 200));
        cues.push_back(")" + std::string(29, 'a') + "b");
        cues.push_back(")abcdefghijklmnopqrstuvwxyzab");
        expectAgrees(list, b, cues, c.why);
        reSetFree(b.set, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// A failure of any allocation of the build leaves no automaton and holds nothing.
TEST(SetMemory, EveryAllocationCanFail) {
    struct Case {
        std::vector<std::string> patterns;
        size_t budget;
        uint32_t runs;     // construction runs, at least
        uint32_t automata; // at least
        const char *why;
    };
    const std::vector<Case> cases = {
        {{"fart", "^\\)boom$", "scream[1-3]", "(a)\\1", "bu+rp", "\\<ugh$"},
         RE_SET_DEFAULT_BUDGET,
         1,
         1,
         "one run"},
        {{"a.......b", "fart", "x.*y", "c......d", "boom$", "[ab]...c"},
         size_t{3} << 10,
         4,
         1,
         "runs that overflow"},
        {{"fart", "ab.*cd", "x[a-z]*y", "q...r", "boom$", "k.*l.*m", "s[^t]u", "a.b.c.d", "e.*f"},
         RE_SET_DEFAULT_BUDGET,
         3,
         3,
         "automata of risky groups"},
        {{"zz", "a.b.c.d.e.f.g.h.i", "j.k.l.m.n.o.p.q.r", "ab.*cd"},
         size_t{12} << 10,
         4,
         2,
         "groups that split"},
        {{}, RE_SET_DEFAULT_BUDGET, 1, 1, "empty list"},
    };
    for (const Case &c : cases) {
        List list;
        for (const auto &p : c.patterns)
            ASSERT_TRUE(list.addPattern(p)) << p;
        counts() = Counts{};
        Built ok = build(list, c.budget);
        ASSERT_NE(ok.set, nullptr) << c.why;
        EXPECT_GE(ok.set->builds, c.runs) << c.why;
        EXPECT_GE(ok.set->automata, c.automata) << c.why;
        reSetFree(ok.set, &kCounted);
        const long total = counts().attempts;
        EXPECT_EQ(counts().allocs, counts().releases) << c.why;
        for (long k = 1; k <= total; ++k) {
            counts() = Counts{};
            counts().failAt = k;
            Built failed = build(list, c.budget);
            EXPECT_EQ(failed.set, nullptr) << c.why << ", allocation " << k;
            EXPECT_EQ(counts().allocs, counts().releases) << c.why << ", allocation " << k;
            for (int32_t i = 0; i < list.size(); ++i)
                EXPECT_EQ(failed.plain[i], 1) << c.why << ", allocation " << k;
            reSetFree(failed.set, &kCounted);
        }
    }
    counts() = Counts{};
}

// The digest by its definition, a byte at a time: each byte seen, each byte
// that the next one repeats, and the bytes right before and after such a pair.
RePrefilterCue digestByDefinition(const std::string &subject) {
    RePrefilterCue d = {};
    auto add = [](uint32_t *bits, unsigned char c) { bits[c >> 5] |= 1u << (c & 31); };
    const auto *s = reinterpret_cast<const unsigned char *>(subject.c_str());
    d.first = s[0];
    d.length = static_cast<uint32_t>(subject.size());
    for (size_t i = 0; i < subject.size(); ++i) {
        add(d.seen, s[i]);
        add(d.seen7, s[i] & 0x7F);
        if (s[i + 1] != s[i])
            continue;
        add(d.twice, s[i]);
        if (i > 0)
            add(d.beforeTwice, s[i - 1]);
        if (s[i + 2] != 0)
            add(d.afterTwice, s[i + 2]);
    }
    return d;
}

void expectDigestOf(const std::string &subject) {
    RePrefilterCue got;
    rePrefilterCue(subject.c_str(), &got);
    const RePrefilterCue want = digestByDefinition(subject);
    EXPECT_EQ(got.first, want.first) << subject;
    EXPECT_EQ(got.length, want.length) << subject;
    EXPECT_EQ(got.subject, reinterpret_cast<const unsigned char *>(subject.c_str()));
    for (unsigned w = 0; w < 8; ++w) {
        EXPECT_EQ(got.seen[w], want.seen[w]) << subject << ", word " << w;
        EXPECT_EQ(got.twice[w], want.twice[w]) << subject << ", word " << w;
        EXPECT_EQ(got.beforeTwice[w], want.beforeTwice[w]) << subject << ", word " << w;
        EXPECT_EQ(got.afterTwice[w], want.afterTwice[w]) << subject << ", word " << w;
    }
    for (unsigned w = 0; w < 4; ++w)
        EXPECT_EQ(got.seen7[w], want.seen7[w]) << subject << ", word " << w;
}

// Every byte alone, in runs of one to four between two others, and at either
// end of a run; then random subjects of runs over few bytes.
TEST(Prefilter, DigestIsTheBytesAndPairsOfTheSubject) {
    expectDigestOf("");
    for (int c = 1; c < 256; ++c) {
        const auto b = static_cast<char>(c);
        const char other = static_cast<char>(c == 'x' ? 'y' : 'x');
        for (size_t run = 1; run <= 4; ++run) {
            const std::string r(run, b);
            expectDigestOf(r);
            expectDigestOf(other + r);
            expectDigestOf(r + other);
            expectDigestOf(std::string(1, other) + r + static_cast<char>(c ^ 0x80 ? c ^ 0x80 : 1));
        }
    }
    std::mt19937 rng(7);
    const std::string alphabet = "ab)\x7f\x80\xff";
    for (int k = 0; k < 2000; ++k) {
        std::string s;
        const size_t runs = rng() % 12;
        for (size_t r = 0; r < runs; ++r)
            s.append(1 + rng() % 4, alphabet[rng() % alphabet.size()]);
        expectDigestOf(s.substr(0, RE_CUE_LENGTH));
    }
}

TEST(Prefilter, NeverRejectsAMatch) {
    long rejected = 0, runs = 0;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        Generator::Options o;
        o.maxSubject = 24;
        Generator gen(seed, o);
        std::mt19937_64 rng(seed);
        Pattern p = gen.pattern();
        RegExpDfa r{};
        if (vek_re_comp(&r, p.ours.c_str()) != 0)
            continue;
        if (seed % 5 == 0)
            r = damaged(r, rng);
        RegExpPrefilter pf;
        rePrefilterMake(&r, &pf);
        for (int i = 0; i < 60; ++i) {
            std::string s = gen.subject();
            RegExpDfa copy = r;
            RegExpMatches m;
            bool matches = vek_re_exec(&copy, s.c_str(), &m) != 0;
            bool pass = settest::prefilterPasses(&pf, s.c_str()) != 0;
            ASSERT_TRUE(pass || !matches) << show(p.ours) << " on " << show(s);
            rejected += !pass;
            ++runs;
        }
    }
    EXPECT_GT(rejected, runs / 10); // it does reject
}

// Back references around groups of one byte, with and without items
// beside them, against every short subject of a small alphabet: a subject
// the matcher matches always passes.
TEST(Prefilter, NeverRejectsARepeatThatMatches) {
    const std::vector<std::string> before = {"", "x", ".", "[ab]", "^\\)", "a*", "(b)"};
    const std::vector<std::string> item = {".", "a", "[ab]", "[^a]"};
    const std::vector<std::string> between = {"", "()", "x", "a*", "(x)"};
    const std::vector<std::string> after = {"", "a", "b*", ".", "[ab]c", "$", "\\1"};
    std::vector<std::string> subjects;
    const std::string alphabet = "abx)";
    for (int len = 0; len <= 5; ++len)
        for (int code = 0; code < (1 << (2 * len)); ++code) {
            std::string s = ")";
            for (int j = 0; j < len; ++j)
                s += alphabet[static_cast<size_t>(code >> (2 * j) & 3)];
            subjects.push_back(s);
        }
    long rejected = 0;
    for (const auto &b : before)
        for (const auto &i : item)
            for (const auto &m : between)
                for (const auto &a : after) {
                    const std::string pattern = b + "(" + i + ")" + m + "\\1" + a;
                    RegExpDfa r{};
                    if (vek_re_comp(&r, pattern.c_str()) != 0)
                        continue;
                    RegExpPrefilter pf;
                    rePrefilterMake(&r, &pf);
                    for (const std::string &s : subjects) {
                        RegExpMatches match;
                        RegExpDfa copy = r;
                        const bool pass = settest::prefilterPasses(&pf, s.c_str()) != 0;
                        ASSERT_TRUE(pass || vek_re_exec(&copy, s.c_str(), &match) == 0)
                            << pattern << " on " << s;
                        rejected += pass ? 0 : 1;
                    }
                }
    EXPECT_GT(rejected, 0);
}

TEST(Prefilter, RejectsWhatCannotMatch) {
    struct Case {
        const char *pattern;
        const char *subject;
        int pass;
    };
    const Case cases[] = {
        {"(a*)b\\1c", ")xyz", 0},      // needs b and c
        {"(a*)b\\1c", ")cab", 1},      // has both, in any order
        {"^\\)bo(o*)\\1m", "boom", 0}, // must begin with ')'
        {"(..)\\1", ")", 0},           // at least two bytes
        {"(x*)\\1", "", 0},            // no attempt on the empty subject
        {"^(x*)\\1", "", 1},           // but one for BOL
        {"(a)\\1", "aa", 1},
        {".*.*[0-9]", ")abc", 0}, // a class outside closures: a byte of it
        {".*.*[0-9]", ")ab7", 1},
        {"[0-9]", ")\xb7", 1},  // classes test the low seven bits
        {"[^a-z]b", "abcb", 0}, // a negated class: a byte outside it
        {"[^a-z]b", ")b", 1},
        {"x[0-9]*y", "xy", 1},          // a class in a closure needs nothing
        {"[a][b][c][d][e]", "abcd", 0}, // the fifth class is not kept, the length is
        {"boom", ")bxoxoxm", 0},        // its bytes, but not the run of them
        {"b(o)om$", ")kaboom", 1},      // group marks do not break a run
        {"bo*m", ")bm", 1},             // a closure does
        {"^\\)xy\\>cd", ")xcdy", 0},    // a word end: the runs on each side
        // A run longer than the bytes kept ends where EOL holds it; its kept
        // first bytes do not.
        {"abcdefghijklmnopqrs$", ")abcdefghijklmnopqrs", 1},
        // A group of one byte read again at once: a byte twice in a row,
        // one the item takes, after and before the one-byte items beside it.
        {"(.)\\1", ")abcdefghijklmnopqrstuvwxyz0123", 0},
        {"(.)\\1", ")abbc", 1},
        {"(.)\\1", ")\xff\xff", 1}, // every byte, the highest too
        {"x(.)\\1.", ")x\xff\xff\xff", 1},
        {"(a)\\1", ")bb", 0},
        {"(a)\\1", ")baab", 1},
        {"(a)\\1", ")abba", 0}, // its byte, and another one twice
        {"([ab])\\1", ")abcc", 0},
        {"([ab])\\1", ")cbbc", 1},
        {"(.)x\\1", ")axa", 1}, // not at once: nothing asked
        {"x(.)\\1", ")aax", 0},
        {"x(.)\\1", ")xaa", 1},
        {"(.)\\1y", ")aazy", 0},
        {"(.)\\1y", ")aay", 1},
        {"((.))\\2", ")ab", 0}, // another group's mark between
        {"((.))\\2", ")aa", 1},
        // The first one-byte item after the literal lies after it.
        {"qza*b*[0-9]", ")1qz", 0},
        {"qza*b*[0-9]", ")qzc1", 1},
    };
    for (const Case &c : cases) {
        RegExpDfa r{};
        ASSERT_EQ(vek_re_comp(&r, c.pattern), 0) << c.pattern;
        RegExpPrefilter pf;
        rePrefilterMake(&r, &pf);
        EXPECT_EQ(settest::prefilterPasses(&pf, c.subject), c.pass)
            << c.pattern << " on " << c.subject;
        RegExpMatches m;
        EXPECT_TRUE(c.pass != 0 || vek_re_exec(&r, c.subject, &m) == 0) << c.pattern;
    }
    RegExpDfa empty = handMade(prog({}));
    RegExpPrefilter pf;
    rePrefilterMake(&empty, &pf);
    EXPECT_EQ(settest::prefilterPasses(&pf, "anything"), 0);
}

} // namespace

namespace {} // namespace

// Every program that matches a cue is a candidate, candidates come in list
// order, and programs left out of the index never are.
TEST(SetIndex, NeverMissesAMatch) {
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        std::mt19937_64 rng(seed);
        Generator::Options o;
        o.refs = seed % 2 == 0;
        o.maxSubject = 31;
        o.maxItems = 1 + static_cast<int>(seed % 7);
        Generator gen(seed, o);
        List list;
        std::vector<std::string> patterns;
        while (list.size() < 1 + static_cast<int32_t>(seed % 70)) {
            Pattern p = gen.pattern();
            if (list.addPattern(p.ours))
                patterns.push_back(p.ours);
            if (seed % 5 == 0 && list.size() % 7 == 3)
                list.progs.back() = damaged(list.progs.back(), rng);
        }
        std::vector<unsigned char> use(list.progs.size());
        for (auto &u : use)
            u = rng() % 4 != 0;
        ReIndex *ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
        ReIndexAnswer answer = {};
        ASSERT_NE(ix, nullptr);
        // What the index decides of a program is what reIndexDecides says.
        for (uint32_t e = 0; e < ix->keyedCount; ++e)
            EXPECT_EQ(reIndexDecides(&list.progs[static_cast<size_t>(ix->entries[e].ref)]) != 0,
                      (ix->entries[e].flags & RE_INDEX_EXACT) != 0)
                << patterns[static_cast<size_t>(ix->entries[e].ref)];
        std::vector<std::string> cues = cuesFor(gen, rng);
        for (const std::string &p : patterns)
            cues.push_back(")" + p);
        for (const std::string &cue : cues) {
            reIndexQuery(ix, cue.c_str(), 0, &answer);
            std::vector<int32_t> decided;
            std::vector<int32_t> got = candidates(ix, answer, &decided);
            ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
            // Past the lowest decided one, nothing can be the first match.
            const int32_t last = decided.empty() ? list.size() - 1 : decided.front();
            for (int32_t i = 0; i < list.size(); ++i) {
                const bool candidate = std::binary_search(got.begin(), got.end(), i);
                if (use[i] == 0) {
                    ASSERT_FALSE(candidate) << "seed " << seed << " program " << i;
                    continue;
                }
                RegExpDfa r = list.progs[i];
                RegExpMatches m;
                const bool matches = vek_re_exec(&r, cue.c_str(), &m) != 0;
                if (matches && i <= last) {
                    ASSERT_TRUE(candidate)
                        << show(patterns[static_cast<size_t>(i)]) << " on " << show(cue);
                }
                if (std::find(decided.begin(), decided.end(), i) != decided.end()) {
                    ASSERT_TRUE(matches) << "decided " << show(patterns[static_cast<size_t>(i)])
                                         << " on " << show(cue);
                }
            }
            // Stopped at the first member decided: one is decided exactly
            // when the whole query decides one, and it matches.
            ASSERT_EQ(answer.decided != 0, !decided.empty());
            reIndexQuery(ix, cue.c_str(), RE_INDEX_ANY, &answer);
            ASSERT_EQ(answer.decided != 0, !decided.empty()) << show(cue);
            std::vector<int32_t> anyDecided;
            candidates(ix, answer, &anyDecided);
            ASSERT_EQ(anyDecided.empty(), decided.empty()) << show(cue);
            for (int32_t i : anyDecided) {
                RegExpDfa r = list.progs[static_cast<size_t>(i)];
                RegExpMatches m;
                ASSERT_NE(vek_re_exec(&r, cue.c_str(), &m), 0)
                    << "decided " << show(patterns[static_cast<size_t>(i)]) << " on " << show(cue);
            }
        }
        reIndexFree(ix, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// The index filters: a clean cue against 2,000 middle closures of random
// stems (stem.*k) has a handful of candidates, not the list; what has no key
// (a class, a closure, one letter) is a candidate of every cue.
TEST(SetIndex, ACleanCueHasAHandfulOfCandidates) {
    std::mt19937_64 rng(5);
    List list;
    while (list.size() < 2000)
        ASSERT_TRUE(list.addPattern(name(rng, 4, 6) + ".*" + name(rng, 1, 1)));
    for (const char *keyless : {"[a-z]*x", "a", "^\\)[0-9]"})
        ASSERT_TRUE(list.addPattern(keyless));
    std::vector<unsigned char> use(list.progs.size(), 1);
    ReIndex *ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
    ReIndexAnswer answer = {};
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->keyedCount, 2000u);
    EXPECT_EQ(ix->keylessCount, 3u);
    size_t worst = 0, total = 0, slotsRead = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string cue = typicalCue(rng, 31);
        const uint64_t work = reIndexQuery(ix, cue.c_str(), 0, &answer);
        EXPECT_LE(work, 59u * 4 + 40);
        slotsRead += answer.slotsRead;
        std::vector<int32_t> got = candidates(ix, answer);
        worst = std::max(worst, got.size());
        total += got.size();
        for (int32_t k = 2000; k < 2003; ++k)
            EXPECT_TRUE(std::binary_search(got.begin(), got.end(), k));
    }
    EXPECT_LE(worst, 3u + 12u);
    EXPECT_LE(total, 500u * (3 + 4));
    // The filter keeps most of a cue's 59 strings from the slot table.
    EXPECT_LE(slotsRead, 500u * 59 / 4);
    reIndexFree(ix, &kCounted);
    EXPECT_EQ(counts().allocs, counts().releases);
}

// More candidates than a query keeps: every member is one, in list order.
TEST(SetIndex, TooManyCandidatesMakeEveryMemberOne) {
    List list;
    // A word boundary keeps each a mere candidate wherever "ab" is.
    for (int i = 0; i < RE_INDEX_CANDIDATES + 50; ++i)
        ASSERT_TRUE(list.addPattern("\\<ab.*" + std::to_string(i % 10)));
    ASSERT_TRUE(list.addPattern("\\<abc.*9")); // a longer key at the same place
    ASSERT_TRUE(list.addPattern("[0-9]x"));
    std::vector<unsigned char> use(list.progs.size(), 1);
    use[3] = 0;
    ReIndex *ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
    ReIndexAnswer answer = {};
    ASSERT_NE(ix, nullptr);
    reIndexQuery(ix, ")abc", 0, &answer);
    EXPECT_EQ(answer.overflow, 1u);
    EXPECT_EQ(answer.slotsRead, 1u) << "a slot read past the overflow";
    std::vector<int32_t> got = candidates(ix, answer);
    EXPECT_EQ(got.size(), list.progs.size() - 1);
    EXPECT_FALSE(std::binary_search(got.begin(), got.end(), 3));
    reIndexQuery(ix, ")xyz", 0, &answer);
    EXPECT_EQ(answer.overflow, 0u);
    EXPECT_EQ(candidates(ix, answer), std::vector<int32_t>{list.size() - 1});
    reIndexFree(ix, &kCounted);

    // A slot crowded past what a query compares is not read at all.
    List crowded;
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(crowded.addPattern("ab"));
    std::vector<unsigned char> all(crowded.progs.size(), 1);
    ix = reIndexBuild(crowded.data(), crowded.size(), all.data(), &kCounted);
    ASSERT_NE(ix, nullptr);
    // The first slot's size is counted, then every member is a candidate.
    EXPECT_LE(reIndexQuery(ix, ")abababababababababababababab", 0, &answer),
              uint64_t{59 + 20000} + 20000);
    EXPECT_EQ(answer.overflow, 1u);
    EXPECT_EQ(candidates(ix, answer).size(), 20000u);
    reIndexFree(ix, &kCounted);
}

// The forms of the table's cells answer alike: byte offsets in two bytes and
// state numbers in two bytes at the row widths of 7 classes and more (shifts 5
// to 9), which word lists over alphabets of 10 to 250 letters reach. Narrower
// rows with thousands of states, and four-byte cells (65,535 programs or
// states), lie past what the build's bound lets a list of words make.
TEST(SetRows, EveryCellFormAnswersAsTheMatcher) {
    std::vector<bool> shiftSeen(10, false);
    bool shortOffsets = false;
    for (int letters : {3, 4, 10, 20, 50, 100, 250}) {
        for (int words : {40, 400, 1500}) {
            std::mt19937_64 rng(static_cast<uint64_t>(letters * 7 + words));
            auto letter = [&] {
                return static_cast<char>(letters <= 26 ? 'a' + static_cast<int>(rng() % letters)
                                                       : 1 + static_cast<int>(rng() % letters));
            };
            List list;
            std::vector<std::string> patterns;
            while (list.size() < words) {
                std::string w;
                // Long words over few letters, so that their states are many.
                const int n = letters < 10 ? 12 + static_cast<int>(rng() % 5)
                                           : 3 + static_cast<int>(rng() % 6);
                for (int i = 0; i < n; ++i)
                    w += letter();
                if (w.find_first_of("\\^$.[]*+()") != std::string::npos)
                    continue;
                if (list.addPattern(w))
                    patterns.push_back(w);
            }
            Built b = build(list, size_t{16} << 20);
            ASSERT_NE(b.set, nullptr);
            if (b.set->cellBytes == 2 && b.set->stateShift == 0)
                shortOffsets = true;
            else if (b.set->cellBytes == 2)
                shiftSeen[b.set->stateShift] = true;
            std::vector<std::string> cues;
            for (int i = 0; i < 150; ++i) {
                std::string cue = ")";
                const std::string &p = patterns[rng() % patterns.size()];
                for (int j = 0, n = static_cast<int>(rng() % 30); j < n; ++j)
                    cue += rng() % 3 == 0 ? p.substr(0, 1 + rng() % p.size())
                                          : std::string(1, letter());
                cues.push_back(cue.substr(0, 1 + rng() % 31));
            }
            expectAgrees(list, b, cues,
                         std::to_string(words) + " words of " + std::to_string(letters) +
                             " letters");
            reSetFree(b.set, &kCounted);
        }
    }
    EXPECT_TRUE(shortOffsets);
    for (unsigned shift = 5; shift <= 9; ++shift)
        EXPECT_TRUE(shiftSeen[shift]) << "no automaton with state numbers shifted by " << shift;
}

// Keys of every byte value are found where the cue has them: at each place
// of a run of two to five bytes (keys of two, three and four bytes, the last
// chosen among two), at the cue's end.
TEST(SetIndex, KeysOfEveryByteAreFound) {
    const std::string rest = "wxyz";
    for (unsigned b = 1; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        const std::string ch(1, static_cast<char>(c));
        for (size_t runLength = 2; runLength <= 5; ++runLength) {
            List list;
            std::vector<std::string> cues;
            for (size_t at = 0; at < runLength; ++at) {
                std::string run = rest.substr(0, runLength - 1);
                run.insert(at, ch);
                Prog p;
                for (char r : run)
                    p.insert(p.end(), {1, static_cast<unsigned char>(r)}); // CHR
                p.push_back(0);                                            // END
                list.add(handMade(p));
                cues.push_back(")" + run);
            }
            std::vector<unsigned char> use(cues.size(), 1);
            ReIndex *ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
            ReIndexAnswer answer = {};
            ASSERT_NE(ix, nullptr);
            for (int32_t i = 0; i < list.size(); ++i) {
                reIndexQuery(ix, cues[static_cast<size_t>(i)].c_str(), 0, &answer);
                std::vector<int32_t> decided;
                std::vector<int32_t> got = candidates(ix, answer, &decided);
                // Or one below it is decided (the byte is one of the others):
                // it answers first.
                EXPECT_TRUE(std::find(got.begin(), got.end(), i) != got.end() ||
                            (!decided.empty() && decided.front() < i))
                    << "byte " << b << " in place " << i << " of a run of " << runLength;
            }
            reIndexFree(ix, &kCounted);
        }
    }
}

// A pattern that is its window alone (items of one byte each around its
// literal, anchors and groups allowed), or one closure between two such
// stretches, is decided by the index without the matcher; a second closure or
// a word boundary keeps it a mere candidate. Whether it matches is the
// matcher's say.
TEST(SetIndex, ALiteralAloneIsDecidedByTheIndex) {
    struct Case {
        const char *pattern, *cue;
        bool decided; // else a candidate left to the matcher, or none
    };
    const Case cases[] = {
        {"boom", ")kaboom", true},
        {"boom", ")kaboo", false},
        {"boom", ")boomboom", true},
        {"^\\)bang", ")bang-bang", true},
        {"^\\)bang", "))bang", false},
        {"fart$", ")fart", true},
        {"fart$", ")farts", false},
        {"^\\)(ab)cd$", ")abcd", true},
        {"^\\)(ab)cd$", ")abcde", false},
        {"sixteenlettersxy", ")a-sixteenlettersxy", true},
        {"seventeenlettersz", ")seventeenlettersz", false},
        {"bo+m", ")boom", true},
        {"bo+m", ")bm", false},
        {"ab.*cd.*ef", ")abcdef", false},
        {"fa[r0-9]t", ")fart", true},
        {"fa[r0-9]t", ")fa7t", true},
        {"fa[r0-9]t", ")faxt", false},
        {"^\\)x.yz$", ")xqyz", true},
        {"^\\)x.yz$", ")xqyzz", false},
        {"[^a]bc[0-9]", ")abc1", false},
        {"[^a]bc[0-9]", ")-bc1", true},
        {"zq[a-z]*zq", ")zqzq", true},
        {"\\<boom", ")boom", false},
        {"x.*yz", ")xyz", true},
    };
    List list;
    for (const Case &c : cases)
        ASSERT_TRUE(list.addPattern(c.pattern)) << c.pattern;
    std::vector<unsigned char> use(list.progs.size(), 1);
    ReIndex *ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
    ReIndexAnswer answer = {};
    ASSERT_NE(ix, nullptr);
    // Each class once: [r0-9] (three times), `.` (and `.*`), [^a], [0-9],
    // the closures' o and [a-z].
    EXPECT_EQ(ix->classCount, 6u);
    reIndexFree(ix, &kCounted);
    // Each pattern in an index of its own: another one decided below it
    // would hide it.
    for (int32_t i = 0; i < list.size(); ++i) {
        const Case &c = cases[i];
        List one;
        ASSERT_TRUE(one.addPattern(c.pattern));
        const unsigned char yes = 1;
        ix = reIndexBuild(one.data(), 1, &yes, &kCounted);
        ASSERT_NE(ix, nullptr);
        reIndexQuery(ix, c.cue, 0, &answer);
        std::vector<int32_t> decided;
        std::vector<int32_t> got = candidates(ix, answer, &decided);
        reIndexFree(ix, &kCounted);
        RegExpDfa r = list.progs[static_cast<size_t>(i)];
        RegExpMatches m;
        const bool matches = vek_re_exec(&r, c.cue, &m) != 0;
        const bool isDecided = !decided.empty();
        EXPECT_EQ(isDecided, c.decided) << c.pattern << " on " << c.cue;
        if (matches) {
            EXPECT_FALSE(got.empty()) << c.pattern << " on " << c.cue;
        }
        if (isDecided) {
            EXPECT_TRUE(matches) << c.pattern << " on " << c.cue;
        }
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// A gap member is decided exactly, never left to the matcher: over every cue
// of up to six letters of a three-letter alphabet, the index decides it
// where the matcher matches it, and nowhere else. The patterns are every
// stretch pair of up to three items around each closure, anchored or not.
TEST(SetIndex, AGapMemberIsDecidedExactly) {
    const char *const items[] = {"a", "b", ".", "[bc]", "[^a]"};
    const char *const closures[] = {"a*", "c*", ".*", "[ab]*", "[^b]*"};
    std::vector<std::string> cues = {")"};
    for (size_t from = 0; cues.size() < 1 + 3 + 9 + 27 + 81 + 243 + 729;) {
        const size_t to = cues.size();
        for (size_t i = from; i < to; ++i)
            for (char c : {'a', 'b', 'c'})
                cues.push_back(cues[i] + c);
        from = to;
    }
    std::mt19937_64 rng(12);
    auto stretch = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += rng() % 2 == 0 ? items[rng() % 2] : items[rng() % std::size(items)];
        return s;
    };
    int keyed = 0;
    for (int k = 0; k < 400; ++k) {
        std::string pattern = (rng() % 4 == 0 ? "^\\)" : "") + stretch(rng() % 4) +
                              closures[rng() % std::size(closures)] + stretch(rng() % 4) +
                              (rng() % 4 == 0 ? "$" : "");
        List one;
        ASSERT_TRUE(one.addPattern(pattern)) << pattern;
        const unsigned char yes = 1;
        ReIndex *ix = reIndexBuild(one.data(), 1, &yes, &kCounted);
        ReIndexAnswer answer = {};
        ASSERT_NE(ix, nullptr);
        if (ix->keyedCount == 1) { // a run of two letters: a key
            ++keyed;
            for (const std::string &cue : cues) {
                reIndexQuery(ix, cue.c_str(), 0, &answer);
                std::vector<int32_t> decided;
                std::vector<int32_t> got = candidates(ix, answer, &decided);
                RegExpDfa r = one.progs[0];
                RegExpMatches m;
                const bool matches = vek_re_exec(&r, cue.c_str(), &m) != 0;
                ASSERT_EQ(got, decided) << pattern << " left to the matcher on " << cue;
                ASSERT_EQ(!decided.empty(), matches) << pattern << " on " << cue;
            }
        }
        reIndexFree(ix, &kCounted);
    }
    EXPECT_GT(keyed, 100);
    EXPECT_EQ(counts().allocs, counts().releases);
}

// Past 256 distinct classes the table is full: the later windows that need
// a class are their run alone and their programs the matcher's candidates, found wherever they
// match and never decided where they do not. What the index decides is what
// reIndexDecides says of each program alone.
TEST(SetIndex, AFullClassTableLeavesTheRestToTheMatcher) {
    List list;
    std::vector<std::string> patterns, cues;
    // The key's stretch holds the class (k.*zx[xy]y: key zx), and each cue
    // matches its own pattern alone.
    for (char x = 'a'; x <= 'z'; ++x)
        for (char y = static_cast<char>(x + 1); y <= 'z'; ++y) {
            patterns.push_back(std::string("k.*z") + x + "[" + x + y + "]" + y);
            ASSERT_TRUE(list.addPattern(patterns.back()));
            cues.push_back(std::string(")kqqz") + x + y + y);
            cues.push_back(std::string(")kqqz") + x + y);
        }
    ASSERT_GT(list.size(), RE_INDEX_CLASSES);
    std::vector<unsigned char> use(list.progs.size(), 1);
    ReIndex *ix = reIndexBuild(list.data(), list.size(), use.data(), &kCounted);
    ReIndexAnswer answer = {};
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->classCount, unsigned{RE_INDEX_CLASSES});
    size_t matched = 0;
    for (const std::string &cue : cues) {
        reIndexQuery(ix, cue.c_str(), 0, &answer);
        std::vector<int32_t> decided;
        std::vector<int32_t> got = candidates(ix, answer, &decided);
        const int32_t last = decided.empty() ? list.size() - 1 : decided.front();
        for (int32_t i = 0; i <= last; ++i) {
            RegExpDfa r = list.progs[static_cast<size_t>(i)];
            RegExpMatches m;
            const bool matches = vek_re_exec(&r, cue.c_str(), &m) != 0;
            const bool candidate = std::binary_search(got.begin(), got.end(), i);
            const bool isDecided = std::count(decided.begin(), decided.end(), i) != 0;
            ASSERT_TRUE(!matches || candidate) << patterns[static_cast<size_t>(i)] << " on " << cue;
            matched += matches ? 1 : 0;
            ASSERT_TRUE(!isDecided || matches) << patterns[static_cast<size_t>(i)] << " on " << cue;
        }
    }
    EXPECT_EQ(matched, patterns.size()); // one cue of each pair matches
    reIndexFree(ix, &kCounted);
    // Each alone: a gap member, decided, as reIndexDecides says.
    for (const std::string &p :
         {std::string("qu[ab]k.*zv"), std::string("boom"), std::string("\\<boom"),
          std::string("ab.*cd.*ef"), std::string("^\\)fa[r0-9]t$"), std::string("a")}) {
        List one;
        ASSERT_TRUE(one.addPattern(p));
        const unsigned char yes = 1;
        ix = reIndexBuild(one.data(), 1, &yes, &kCounted);
        ASSERT_NE(ix, nullptr);
        const bool exact = ix->keyedCount == 1 && (ix->entries[0].flags & RE_INDEX_EXACT) != 0;
        EXPECT_EQ(reIndexDecides(&one.progs[0]) != 0, exact) << p;
        reIndexFree(ix, &kCounted);
    }
    EXPECT_EQ(counts().allocs, counts().releases);
}

// A chain no longer than one loop runs beside the first runs whole: the gate
// is not read, and every cue runs every automaton of it, whatever its keys.
TEST(SetBudget, AShortChainRunsWholeWithoutItsGate) {
    for (int keys = 1; keys <= 8; ++keys) {
        List list;
        for (const std::string &p : typicalPatterns(300, 21))
            ASSERT_TRUE(list.addPattern(p));
        const char *const all[] = {"ab", "pqr", "xy", "gh", "jk", "mno", "uv", "ef"};
        for (int k = 0; k < keys; ++k)
            ASSERT_TRUE(list.addPattern(std::string(all[k]) + ".........[cd]"));
        Built b = build(list, RE_SET_DEFAULT_BUDGET);
        ASSERT_NE(b.set, nullptr);
        if (b.set->gate == nullptr) {
            reSetFree(b.set, &kCounted);
            continue;
        }
        const uint32_t want = b.set->automata <= 4 ? b.set->automata : 1;
        ReSetQuery q{};
        reSetFind(b.set, ")zzzzzzzzzzzzzz", &q); // no key of any risky program
        EXPECT_EQ(q.automata, want) << keys << " keys, " << b.set->automata << " automata";
        reSetFree(b.set, &kCounted);
    }
}

// The gate opens an automaton of risky programs only for a subject that holds
// one of its programs' keys, two bytes long as well as three.
TEST(SetBudget, TheGateOpensARiskyAutomatonOnlyForItsKeys) {
    List list;
    for (const std::string &p : typicalPatterns(300, 21))
        ASSERT_TRUE(list.addPattern(p));
    // Each key's bytes, then a byte test far behind a run of any bytes.
    for (const char *key : {"ab", "pqr", "xy", "gh", "jk", "mno", "uv", "ef"})
        ASSERT_TRUE(list.addPattern(std::string(key) + ".........[cd]"));
    Built b = build(list, RE_SET_DEFAULT_BUDGET);
    ASSERT_NE(b.set, nullptr);
    ASSERT_GE(b.set->automata, 3u);
    ASSERT_NE(b.set->gate, nullptr);
    struct Case {
        const char *cue;
        uint32_t automata;
    } cases[] = {{")zzzzzzzzzzzzzz", 1},
                 {")zzzabzzzzzzzzzz", 2},
                 {")zzzpqrzzzzzzzz", 2},
                 {")zzxyzzzzzzzzzz", 2},
                 {")zzpqzzzzzzzzzz", 1},
                 {"xy", 2}, // a subject of the key alone
                 {"pqr", 2},
                 {"x", 1}};
    for (const Case &c : cases) {
        ReSetQuery q{};
        reSetFind(b.set, c.cue, &q);
        EXPECT_EQ(q.automata, c.automata) << c.cue;
    }
    reSetFree(b.set, &kCounted);
}
