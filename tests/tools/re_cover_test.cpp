// The whole-file cover analysis against the pairwise one it replaces: for
// every pattern, the earliest pattern before it that the exact walk says
// covers it (or that compiles to the same program), over random lists; and its
// work, counted, grows with the file rather than with its square.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "support/banned_file.h"
#include "tools/cue_walk.h"
#include "tools/re_check.h"
#include "tools/re_cover.h"

namespace {

using hwtools::Answer;

const hwtools::CueShape &shape() {
    static const hwtools::CueShape s = hwtools::scannerCueShape();
    return s;
}

std::vector<RegExpDfa> compiledAll(const std::vector<std::string> &patterns) {
    std::vector<RegExpDfa> out(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_EQ(vek_re_comp(&out[i], patterns[i].c_str()), 0) << patterns[i];
    return out;
}

std::vector<const RegExpDfa *> pointers(const std::vector<RegExpDfa> &programs) {
    std::vector<const RegExpDfa *> out;
    for (const RegExpDfa &p : programs)
        out.push_back(&p);
    return out;
}

bool same(const RegExpDfa &a, const RegExpDfa &b) {
    return std::memcmp(a.dfa, b.dfa, VEK_RE_DFA_SIZE) == 0 &&
           std::memcmp(a.chrtyp, b.chrtyp, VEK_RE_SET_SIZE) == 0;
}

// The analysis as every pair would give it: the oracle.
std::vector<hwre::CoverVerdict> pairwise(const std::vector<RegExpDfa> &programs) {
    std::vector<hwre::CoverVerdict> out(programs.size());
    for (std::size_t q = 0; q < programs.size(); ++q) {
        out[q].never = hwtools::matchesSomeCue(shape(), programs[q]).answer == Answer::No;
        if (out[q].never)
            continue;
        out[q].always = hwtools::matchesEveryCue(shape(), programs[q]).answer == Answer::Yes;
        for (std::size_t e = 0; e < q && out[q].coveredBy < 0; ++e)
            if (!out[e].never &&
                (same(programs[e], programs[q]) ||
                 hwtools::covers(shape(), programs[e], programs[q]).answer == Answer::Yes))
                out[q].coveredBy = static_cast<int>(e);
    }
    return out;
}

void expectAsPairwise(const std::vector<std::string> &patterns) {
    std::vector<RegExpDfa> programs = compiledAll(patterns);
    std::vector<hwre::CoverVerdict> got = hwre::analyseCovers(shape(), pointers(programs));
    std::vector<hwre::CoverVerdict> want = pairwise(programs);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::string earlier =
            want[i].coveredBy < 0 ? "none" : patterns[static_cast<std::size_t>(want[i].coveredBy)];
        EXPECT_EQ(got[i].never, want[i].never) << patterns[i];
        EXPECT_EQ(got[i].always, want[i].always) << patterns[i];
        EXPECT_EQ(got[i].coveredBy, want[i].coveredBy) << patterns[i] << " covered by " << earlier;
    }
}

TEST(Cover, AgreesWithEveryPairOnChosenLists) {
    const std::vector<std::vector<std::string>> lists = {
        {"fart", "farts", "^\\)fart$", "\\<fart\\>", "fa[a-z]*rt", "fart$", "f.rt", "fa+rt"},
        {"^\\)boom", "boom$", "^\\)boom$", "boo+m", "b[o0]+m", "\\)boom", "boom"},
        {".", "fart", "[a-z]", "x"},
        {"[0-9]", "a[0-9]", "[0-9]$", "^\\)[0-9]", "[5-9]x", "[0-9]x*"},
        {"(a*)\\1", "(a*)\\1", "a", "(ab)", "ab", "(ab)\\1", "(ab)\\1"},
        {"a b", "fart", "a b", "^boom", "fart"},
        {"\\<bo", "bo\\>", "\\<bo\\>", "bo", "ob", "o"},
        {"qza*b*[0-9]", "qzb*a*[0-9]", "qza*[0-9]", "qz[0-9]", "qzb*[0-9]", "qza*b*[0-9]"},
        {"[c-j][a-p]x*[0-9]", "[f-h][f-n]x*[0-9]", "[e-r][b-v]h*[0-9]", "[g-o][e-j]g*[0-9]"},
        {"qzu*[a-z][a-z]+m", "qzh*x[a-z]m", "qz..[a-z]+d", "qz[a-z]+[a-z]wd"},
    };
    for (const auto &list : lists)
        expectAsPairwise(list);
}

// Patterns from a few letters, so that covers are common.
std::string randomPattern(std::mt19937 &rng) {
    static const char *const kItems[] = {"a", "b", "c", ".", "[ab]", "[a-c]", "[^a]", "[0-9]", "1"};
    static const char *const kAfter[] = {"", "", "", "*", "+"};
    std::string p;
    if (rng() % 6 == 0)
        p += rng() % 2 ? "^\\)" : "\\<";
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
        p += kItems[rng() % std::size(kItems)];
        p += kAfter[rng() % std::size(kAfter)];
    }
    if (rng() % 6 == 0)
        p += rng() % 2 ? "$" : "\\>";
    return p;
}

TEST(Cover, AgreesWithEveryPairOnRandomLists) {
    std::mt19937 rng(19);
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> list;
        for (int i = 0; i < 25; ++i)
            list.push_back(randomPattern(rng));
        expectAsPairwise(list);
    }
}

// A file of many patterns, each `filler(i)`, between `first` and `last`.
std::string fileOf(const std::string &first, int n, const std::string &last) {
    std::string text = first + "\n";
    for (int i = 0; i < n; ++i)
        text.append("w").append(std::to_string(i)).append("x\n");
    return text + last + "\n";
}

TEST(Cover, FindsACoverAnyDistanceBack) {
    for (const auto &[first, last] : std::vector<std::pair<std::string, std::string>>{
             {"fart", "fart"}, {"fart", "farts"}, {"bo+m", "^\\)boom$"}}) {
        hwtest::BannedFile file(fileOf(first, 1200, last));
        hwre::BannedList list;
        std::string why;
        ASSERT_TRUE(list.load(file.name(), why)) << why;
        hwre::CheckReport report = hwre::check(list, shape());
        ASSERT_FALSE(report.findings.empty());
        const hwre::Finding &f = report.findings.back();
        EXPECT_EQ(f.code, "W-covered") << last;
        EXPECT_EQ(f.physical, 1202) << last;
        EXPECT_NE(f.text.find("expression 1 (line 1)"), std::string::npos) << f.text;
    }
}

struct Sized {
    std::size_t n;
    hwre::CoverWork work;
};

template <typename Make> std::vector<Sized> workAtSizes(Make make) {
    std::vector<Sized> out;
    for (std::size_t n : {500u, 2000u}) {
        std::vector<std::string> patterns;
        for (std::size_t i = 0; i < n; ++i)
            patterns.push_back(make(i));
        std::vector<RegExpDfa> programs = compiledAll(patterns);
        Sized s{n, {}};
        hwre::analyseCovers(shape(), pointers(programs), &s.work);
        out.push_back(s);
    }
    return out;
}

// Four times the patterns take at most about four times the work.
void expectLinear(const std::vector<Sized> &sizes, const char *what) {
    const hwre::CoverWork &small = sizes[0].work;
    const hwre::CoverWork &large = sizes[1].work;
    EXPECT_LE(large.probes, 5 * small.probes + 1000) << what;
    EXPECT_LE(large.candidates, 5 * small.candidates + 100) << what;
    EXPECT_LE(large.samples, 5 * small.samples + 100) << what;
    EXPECT_LE(large.candidates, 2 * sizes[1].n) << what;
}

TEST(Cover, WorkGrowsWithTheFile) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    expectLinear(workAtSizes([&](std::size_t i) {
                     return "qz" + std::string(1, letters[i % 26]) + "*" +
                            std::string(1, letters[(i / 26) % 26]) + "*[0-9]";
                 }),
                 "one key, two letter closures");
    expectLinear(workAtSizes([&](std::size_t i) {
                     std::string w;
                     for (std::size_t k = i * 7919, d = 0; d < 4; ++d, k /= 26)
                         w += letters[k % 26];
                     return i % 3 == 0 ? w + "[0-9]*$" : i % 3 == 1 ? "\\<" + w + "x" : "^\\)" + w;
                 }),
                 "words");
    expectLinear(workAtSizes([&](std::size_t i) { return "copy" + std::to_string(i % 7); }),
                 "copies");
}

// A cover that a run of every later match shows needs no walk: literals,
// classes and closures inside the run, and anchors where the run stands.
TEST(Cover, ARunOfTheLaterPatternSettlesItWithoutAWalk) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"fart", "farts"},           {"fart", "\\<fart\\>"},        {"f[a-z]rt", "^\\)fart$"},
        {"fa+rt", "xfaartx"},        {"^\\)boo", "^\\)boom[0-9]*"}, {"boom$", "^\\)kaboom$"},
        {"\\<boom\\>", "^\\)boom$"}, {"(bo)m", "bom\\>"},           {"o.m", "(boom)s"},
    };
    for (const auto &[earlier, later] : pairs) {
        std::vector<RegExpDfa> programs = compiledAll({earlier, later});
        hwre::CoverWork work;
        std::vector<hwre::CoverVerdict> v = hwre::analyseCovers(shape(), pointers(programs), &work);
        EXPECT_EQ(v[1].coveredBy, 0) << earlier << " " << later;
        EXPECT_EQ(work.walks, 0u) << earlier << " " << later;
    }
    // Where an anchor of the earlier one does not stand where the run does, the
    // walk decides, and says no.
    for (const auto &[earlier, later] :
         std::vector<std::pair<std::string, std::string>>{{"boom$", "boom\\>"},
                                                          {"boom$", "boom[0-9]*"},
                                                          {"^\\)boom", "\\<boom"},
                                                          {"\\<boom\\>", "^\\)boom"},
                                                          {"boom$", "(boom)\\>"}}) {
        std::vector<RegExpDfa> programs = compiledAll({earlier, later});
        hwre::CoverWork work;
        std::vector<hwre::CoverVerdict> v = hwre::analyseCovers(shape(), pointers(programs), &work);
        EXPECT_EQ(v[1].coveredBy, -1) << earlier << " " << later;
    }
}

// Over a hundred patterns that all match the same samples, so that each
// sample's answer is held as a bitset: the last ones, each against every
// pattern before it.
TEST(Cover, AgreesWithEveryPairPastTheFirstSixtyFourMembers) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // The first 70 of two closures over a to f and a to l, all distinct, the
    // rest over g to z: a cover of a later pattern of s, t or u lies past
    // member 64.
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < 130; ++i) {
        char c = i < 70 ? letters[i % 6] : letters[6 + i % 20];
        char d = i < 70 ? letters[i / 6] : letters[6 + (i / 20) % 20];
        patterns.push_back("qz" + std::string(1, c) + "*" + std::string(1, d) + "*x");
    }
    for (const char *tail : {"qzs*x", "qzsx", "qzx", "qzt*u*x", "qz.x", "qzb*x", "qzssx"})
        patterns.push_back(tail);
    std::vector<RegExpDfa> programs = compiledAll(patterns);
    std::vector<hwre::CoverVerdict> got = hwre::analyseCovers(shape(), pointers(programs));
    for (std::size_t q = 130; q < patterns.size(); ++q) {
        int want = -1;
        for (std::size_t e = 0; e < q && want < 0; ++e)
            if (same(programs[e], programs[q]) ||
                hwtools::covers(shape(), programs[e], programs[q]).answer == Answer::Yes)
                want = static_cast<int>(e);
        EXPECT_EQ(got[q].coveredBy, want) << patterns[q];
    }
}

// A sample with one closure taken keeps the patterns that share a key but not
// that closure's byte from being walked at all.
TEST(Cover, SamplesKeepPatternsOfOneKeyApart) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < 26 * 26; ++i)
        patterns.push_back("qz" + std::string(1, letters[i % 26]) + "*" +
                           std::string(1, letters[i / 26]) + "*[0-9]");
    std::vector<RegExpDfa> programs = compiledAll(patterns);
    hwre::CoverWork work;
    hwre::analyseCovers(shape(), pointers(programs), &work);
    EXPECT_LE(work.candidates, 30u); // qzb*a*[0-9] after qza*b*[0-9], and the like
    EXPECT_LE(work.samples, 60u);
}

TEST(Cover, IdenticalProgramsAreWalkedOnce) {
    std::vector<std::string> patterns(300, "qza*b*[0-9]");
    patterns.push_back("fart");
    std::vector<RegExpDfa> programs = compiledAll(patterns);
    hwre::CoverWork work;
    std::vector<hwre::CoverVerdict> v = hwre::analyseCovers(shape(), pointers(programs), &work);
    EXPECT_EQ(work.distinct, 2u);
    EXPECT_EQ(v[0].coveredBy, -1);
    for (std::size_t i = 1; i < 300; ++i)
        EXPECT_EQ(v[i].coveredBy, 0);
    EXPECT_EQ(v[300].coveredBy, -1);
}

} // namespace

// Patterns without a literal are tried on a sample only when it holds a byte
// of their narrowest class: the answers are every pair's, and a sample meets
// a few of the thirteen letter pairs, not all of them.
TEST(Cover, PatternsWithoutALiteralAreTriedByTheirClass) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    auto pair = [&](std::size_t k) {
        return "[" + std::string(1, letters[2 * (k % 13)]) + "-" +
               std::string(1, letters[2 * (k % 13) + 1]) + "]";
    };
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < 120; ++i)
        patterns.push_back(pair(i) + pair(i / 13 + 5 * i) + std::string(1, letters[i % 7]) +
                           "*[0-9]");
    for (const char *tail : {"[a-b][c-d]", "[a-z][0-9]", "[^0-9]x*[0-9]", ".[c-d]"})
        patterns.push_back(tail);
    expectAsPairwise(patterns);
    std::vector<RegExpDfa> programs = compiledAll(patterns);
    hwre::CoverWork work;
    hwre::analyseCovers(shape(), pointers(programs), &work);
    EXPECT_GT(work.samples, 0u);
    EXPECT_LE(work.probes, work.samples * patterns.size() / 3);
}
