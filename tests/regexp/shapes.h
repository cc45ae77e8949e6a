// Random banned lists of every shape that the list matcher screens its own
// way, with cues that reach their patterns: literals and anchors, closures and
// classes, the generator's every opcode, back references and twins, equal
// prefilters, gap members, lists long enough that the index decides alone,
// and lists whose automata fill a small budget. For the list matcher's tests
// and the plug-in's.
#ifndef HUSHWARDEN_TESTS_REGEXP_SHAPES_H
#define HUSHWARDEN_TESTS_REGEXP_SHAPES_H

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "regexp/list.h"
#include "tests/regexp/gen.h"
#include "tests/regexp/set_support.h"

namespace shapes {

// Lists rich in closures and classes, with a back reference every seventh
// pattern and a twin of the one two before every eleventh.
inline std::vector<std::string> mixedList(int count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out = settest::riskyPatterns(count, seed, 5);
    for (int i = 0; i < count; i += 7)
        out[static_cast<size_t>(i)] = std::string(1, '(') + settest::name(rng, 1, 1) + ")\\1" +
                                      settest::name(rng, 0, 2); // back references
    for (int i = 3; i < count; i += 11)
        out[static_cast<size_t>(i)] = out[static_cast<size_t>(i - 2)]; // twins
    return out;
}

// Cues that the list's patterns match, others, and some longer than a cue.
inline std::vector<std::string> cuesFor(const std::vector<std::string> &patterns, uint64_t seed) {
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

// A random list of one shape, the cues that screen it, and its automata's budget.
struct Shaped {
    std::vector<std::string> patterns, cues;
    size_t budget = RE_LIST_AUTOMATA_BUDGET;
};

// Cues of up to `length` bytes over a few letters, so that short patterns of
// those letters match often.
inline void addCuesOver(std::vector<std::string> &cues, const char *alphabet, int count, int length,
                        std::mt19937_64 &rng) {
    const size_t n = std::strlen(alphabet);
    for (int i = 0; i < count; ++i) {
        std::string cue = ")";
        for (int k = 1 + static_cast<int>(rng() % static_cast<uint64_t>(length)); k > 0; --k)
            cue += alphabet[rng() % n];
        cues.push_back(cue);
    }
}

inline Shaped literalsAndAnchors(uint64_t seed) {
    Shaped s{settest::typicalPatterns(40, seed), {}};
    s.cues = cuesFor(s.patterns, seed);
    return s;
}
inline Shaped closuresAndClasses(uint64_t seed) {
    Shaped s{settest::riskyPatterns(60, seed, 2), {}};
    s.cues = cuesFor(s.patterns, seed);
    return s;
}
// The generator's patterns: every opcode, back references among them, and
// bytes of every value in patterns and cues.
inline Shaped everyOpcode(uint64_t seed) {
    retest::Generator::Options o;
    o.maxSubject = 40;
    retest::Generator gen(seed, o);
    Shaped s;
    while (s.patterns.size() < 30) {
        const retest::Pattern p = gen.pattern();
        RegExpDfa r{};
        if (vek_re_comp(&r, p.ours.c_str()) == 0)
            s.patterns.push_back(p.ours);
    }
    for (int i = 0; i < 120; ++i)
        s.cues.push_back(")" + gen.subject());
    std::mt19937_64 rng(seed);
    addCuesOver(s.cues, "aab-_A1", 60, 12, rng);
    return s;
}
inline Shaped backReferencesAndTwins(uint64_t seed) {
    Shaped s{mixedList(80, seed), {}};
    s.cues = cuesFor(s.patterns, seed);
    std::mt19937_64 rng(seed);
    addCuesOver(s.cues, "abcdefgh", 60, 10, rng); // repeated bytes for the references
    return s;
}
// Distinct programs with one prefilter (q, z and a digit), and twins of them.
inline Shaped equalPrefilters(uint64_t seed) {
    std::mt19937_64 rng(seed);
    Shaped s;
    for (int i = 0; i < 60; ++i)
        s.patterns.push_back("qz" + settest::name(rng, 1, 1) + "*" + settest::name(rng, 1, 1) +
                             "*[0-9]");
    for (int i = 0; i < 60; i += 6)
        s.patterns.insert(s.patterns.begin() + i, settest::name(rng, 3, 5));
    s.cues = cuesFor(s.patterns, seed);
    addCuesOver(s.cues, "qzab19", 80, 10, rng);
    return s;
}
// Stretches around a closure, anchored or not: members whose key's window
// spans a gap.
inline Shaped gapMembers(uint64_t seed) {
    std::mt19937_64 rng(seed);
    const char *const items[] = {"a", "b", ".", "[bc]", "[^a]"};
    const char *const closures[] = {"a*", "c*", ".*", "[ab]*", "[^b]*"};
    auto stretch = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += rng() % 2 == 0 ? items[rng() % 2] : items[rng() % std::size(items)];
        return out;
    };
    Shaped s;
    for (int i = 0; i < 40; ++i)
        s.patterns.push_back((rng() % 4 == 0 ? "^\\)" : "") + stretch(1 + rng() % 3) +
                             closures[rng() % std::size(closures)] + stretch(1 + rng() % 3) +
                             (rng() % 4 == 0 ? "$" : ""));
    addCuesOver(s.cues, "abc", 200, 9, rng);
    return s;
}
// Past the length from which what the index decides alone leaves the automata.
inline Shaped longList(uint64_t seed) {
    Shaped s{mixedList(240, seed), {}};
    s.cues = cuesFor(s.patterns, seed);
    return s;
}
// Programs whose automata outgrow a small budget: the rest spill to the
// index and the matcher calls.
inline Shaped automataFull(uint64_t seed) {
    std::mt19937_64 rng(seed);
    Shaped s{settest::typicalPatterns(50, seed), {}};
    for (const char *p : {"a.........b", "x.*y.*z.*w", "[ab]....[cd]...e", "q.......r"})
        s.patterns.insert(s.patterns.begin() + static_cast<long>(rng() % s.patterns.size()), p);
    s.cues = cuesFor(s.patterns, seed);
    s.cues.insert(s.cues.end(), {")a123456789b", ")xqyqzqw", ")b1234d567e", ")q1234567r"});
    s.budget = size_t{16} << 10;
    return s;
}

} // namespace shapes

#endif // HUSHWARDEN_TESTS_REGEXP_SHAPES_H
