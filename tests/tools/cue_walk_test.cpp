// The exact answers of the cue walk against the plug-in's own engine: every
// witness the walk gives is run through vek_re_exec, and every claim over all
// cues is held to all short cues over a byte sample.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "tools/cue_walk.h"

namespace {

using hwtools::Answer;

const hwtools::CueShape &shape() {
    static const hwtools::CueShape s = hwtools::scannerCueShape();
    return s;
}

bool matches(const RegExpDfa &dfa, const std::string &subject) {
    RegExpDfa copy = dfa;
    RegExpMatches m{};
    return vek_re_exec(&copy, subject.c_str(), &m) != 0;
}

bool cueShaped(const std::string &cue) {
    if (cue.empty() || cue[0] != ')' || cue.size() > 1u + shape().maxName)
        return false;
    for (std::size_t i = 1; i < cue.size(); ++i)
        if (!shape().nameBytes[static_cast<unsigned char>(cue[i])])
            return false;
    return true;
}

// Every cue of up to three name bytes from a sample that meets each kind of
// byte the patterns below test: letters, a digit, '_', '-', '.', '$', a tab,
// a high byte that shares the class bit of 'i', and 'i' itself.
std::vector<std::string> shortCues() {
    const std::string sample = "abiz1_-.$\t\xe9";
    std::vector<std::string> cues = {")"};
    for (std::size_t from = 0, n = 0; n < 3; ++n) {
        std::size_t to = cues.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : sample)
                cues.push_back(cues[i] + c);
        from = to;
    }
    return cues;
}

RegExpDfa compiled(const std::string &pattern) {
    RegExpDfa dfa{};
    EXPECT_EQ(vek_re_comp(&dfa, pattern.c_str()), 0) << pattern;
    return dfa;
}

// The walk's answers for one pattern, held to the engine.
void holdsForOne(const std::string &pattern) {
    SCOPED_TRACE(pattern);
    const RegExpDfa dfa = compiled(pattern);
    hwtools::Verdict some = hwtools::matchesSomeCue(shape(), dfa);
    hwtools::Verdict every = hwtools::matchesEveryCue(shape(), dfa);
    if (some.answer == Answer::Yes) {
        EXPECT_TRUE(cueShaped(some.witness)) << some.witness;
        EXPECT_TRUE(matches(dfa, some.witness)) << some.witness;
    }
    if (every.answer == Answer::No) {
        EXPECT_TRUE(cueShaped(every.witness)) << every.witness;
        EXPECT_FALSE(matches(dfa, every.witness)) << every.witness;
    }
    for (const std::string &cue : shortCues()) {
        if (some.answer == Answer::No) {
            EXPECT_FALSE(matches(dfa, cue)) << "never, yet it matches " << cue;
        }
        if (every.answer == Answer::Yes) {
            EXPECT_TRUE(matches(dfa, cue)) << "every, yet it misses " << cue;
        }
    }
}

void holdsForPair(const std::string &earlier, const std::string &later) {
    SCOPED_TRACE(earlier + " before " + later);
    const RegExpDfa a = compiled(earlier);
    const RegExpDfa b = compiled(later);
    hwtools::Verdict v = hwtools::covers(shape(), a, b);
    if (v.answer == Answer::No) {
        EXPECT_TRUE(cueShaped(v.witness)) << v.witness;
        EXPECT_TRUE(matches(b, v.witness) && !matches(a, v.witness)) << v.witness;
    }
    if (v.answer == Answer::Yes) {
        for (const std::string &cue : shortCues()) {
            EXPECT_TRUE(!matches(b, cue) || matches(a, cue)) << "covered, yet " << cue;
        }
    }
}

TEST(CueWalk, DecidesTheCasesAnOperatorMeets) {
    struct Case {
        std::string pattern;
        Answer some;
        Answer every;
    };
    const Case cases[] = {
        {"fart", Answer::Yes, Answer::No},
        {"^boom", Answer::No, Answer::No},
        {"^\\)boom$", Answer::Yes, Answer::No},
        {".", Answer::Yes, Answer::Yes},
        {"^", Answer::Yes, Answer::Yes},
        {"\\)", Answer::Yes, Answer::Yes},
        {"a*", Answer::Yes, Answer::Yes},
        {"$", Answer::No, Answer::No},
        {"^$", Answer::No, Answer::No},
        {"a b", Answer::No, Answer::No},        // a space ends every name
        {"x:", Answer::No, Answer::No},         // so does a colon
        {"\\)[^:]*$", Answer::Yes, Answer::No}, // no name holds ':', but 0xba shares its bit
        {"^\\).*$", Answer::Yes, Answer::Yes},
        {"a\\>", Answer::Yes, Answer::No},
        {"\\<\\)", Answer::No, Answer::No}, // ')' is no word character
        {"\\)\\>", Answer::No, Answer::No}, // nor does a word end right behind it
        {"[a-z]\\>", Answer::Yes, Answer::No},
        {"^\\)" + std::string(31, '.'), Answer::No, Answer::No}, // 30 name bytes at most
        {"^\\)" + std::string(30, '.'), Answer::Yes, Answer::No},
        {"(a*)\\1", Answer::Unknown, Answer::Unknown},
    };
    for (const Case &c : cases) {
        const RegExpDfa dfa = compiled(c.pattern);
        EXPECT_EQ(hwtools::matchesSomeCue(shape(), dfa).answer, c.some) << c.pattern;
        EXPECT_EQ(hwtools::matchesEveryCue(shape(), dfa).answer, c.every) << c.pattern;
        holdsForOne(c.pattern);
    }
}

TEST(CueWalk, DecidesCoverage) {
    struct Case {
        std::string earlier;
        std::string later;
        Answer covered;
    };
    const Case cases[] = {
        {"fart", "farts", Answer::Yes},
        {"farts", "fart", Answer::No},
        {"boom$", "^\\)boom$", Answer::Yes},
        {"^\\)boom$", "boom$", Answer::No},
        {".", "x", Answer::Yes},
        {"[a-c]", "b+", Answer::Yes},
        {"b+", "[a-c]", Answer::No},
        {"\\)", "zz", Answer::Yes},
        {"a\\>", "a$", Answer::Yes},
        {"a$", "a\\>", Answer::No}, // ')a-'
        {"(a*)\\1", "a", Answer::Unknown},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hwtools::covers(shape(), compiled(c.earlier), compiled(c.later)).answer,
                  c.covered)
            << c.earlier << " before " << c.later;
        holdsForPair(c.earlier, c.later);
    }
}

// Programs longer than one word of states (64 and more items, up to the
// program's limit): a state past the first word that goes astray loses the
// match. Each closure chain is the short pattern it equals.
TEST(CueWalk, LongProgramsAreWalkedWhole) {
    for (int closures : {62, 64, 70, 200, 254}) { // 254: the most a program holds
        std::string chain;
        for (int k = 0; k < closures; ++k)
            chain += "b*";
        const std::string longer = "a" + chain + "cd";
        SCOPED_TRACE(closures);
        EXPECT_EQ(hwtools::matchesSomeCue(shape(), compiled(longer)).answer, Answer::Yes);
        EXPECT_EQ(hwtools::covers(shape(), compiled(longer), compiled("ab*cd")).answer,
                  Answer::Yes);
        EXPECT_EQ(hwtools::covers(shape(), compiled("ab*cd"), compiled(longer)).answer,
                  Answer::Yes);
        EXPECT_EQ(hwtools::covers(shape(), compiled(longer), compiled("ab*c")).answer, Answer::No);
        EXPECT_EQ(hwtools::covers(shape(), compiled("abcd"), compiled(longer)).answer, Answer::No);
        holdsForOne(longer);
        holdsForPair(longer, "ab*c[a-d]");
    }
}

// Random patterns of the pieces that matter over cues, seeded.
TEST(CueWalk, RandomPatternsHoldToTheEngine) {
    const std::vector<std::string> pieces = {"a",    "b",  "i",   "\\)", ".",   "[ab]", "[^a]",
                                             "[-.]", "$",  "^",   "\\<", "\\>", "a*",   "[a-z]*",
                                             ".*",   "b+", "(a)", "1",   "_",   "\xe9"};
    std::mt19937 rng(20261218);
    std::vector<std::string> patterns;
    for (int n = 0; n < 120; ++n) {
        std::string p;
        int length = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < length; ++k)
            p += pieces[rng() % pieces.size()];
        RegExpDfa probe{};
        if (vek_re_comp(&probe, p.c_str()) == 0)
            patterns.push_back(p);
    }
    for (const auto &p : patterns)
        holdsForOne(p);
    for (std::size_t i = 0; i + 1 < patterns.size(); i += 2)
        holdsForPair(patterns[i], patterns[i + 1]);
}

TEST(CueWalk, TheScannerGivesTheCuesShape) {
    const hwtools::CueShape &s = shape();
    EXPECT_EQ(s.maxName, 30);
    for (char stop : std::string(" :;|[()\\/!@%^"))
        EXPECT_FALSE(s.nameBytes[static_cast<unsigned char>(stop)]) << stop;
    EXPECT_FALSE(s.nameBytes['B']) << "names are lower-cased";
    for (char kept : std::string("b\t~\xe9"))
        EXPECT_TRUE(s.nameBytes[static_cast<unsigned char>(kept)]) << kept;
}

} // namespace
