// For the banned-list automaton's tests, fuzz target and benchmark: a counting
// allocator that can fail on purpose, the in-order walk with vek_re_exec that
// the automaton must agree with, and banned lists and cues of the usual kind.
#ifndef HUSHWARDEN_TESTS_REGEXP_SET_SUPPORT_H
#define HUSHWARDEN_TESTS_REGEXP_SET_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "regexp/set.h"

namespace settest {

// Blocks handed out and given back; the allocation numbered failAt (from 1) fails.
struct Counts {
    long attempts = 0;
    long allocs = 0;
    long releases = 0;
    long failAt = 0;
};
inline Counts &counts() {
    static Counts c;
    return c;
}
inline void *countedAlloc(size_t n) {
    Counts &c = counts();
    if (++c.attempts == c.failAt)
        return nullptr;
    ++c.allocs;
    return std::calloc(1, n);
}
inline void countedRelease(void *p) {
    ++counts().releases;
    std::free(p);
}
inline const RegExpSetMemory kCounted = {countedAlloc, countedRelease};

// The most work that a build of these patterns may take: its share of each
// byte of their file (a line each), since a program has no more items than
// its pattern has bytes, its END included.
inline uint64_t workBound(const std::vector<std::string> &patterns) {
    uint64_t bytes = 0;
    for (const std::string &p : patterns)
        bytes += p.size() + 1;
    return RE_SET_BUILD_WORK + RE_SET_BUILD_WORK_PER_ITEM * bytes;
}

// Compiled programs that the tests hand to the set, kept together with their pointers.
struct List {
    std::vector<RegExpDfa> progs;
    std::vector<const RegExpDfa *> ptrs;
    void add(const RegExpDfa &r) { progs.push_back(r); }
    bool addPattern(const std::string &pattern) {
        RegExpDfa r{};
        if (vek_re_comp(&r, pattern.c_str()) != 0)
            return false;
        add(r);
        return true;
    }
    const RegExpDfa *const *data() {
        ptrs.clear();
        for (const auto &r : progs)
            ptrs.push_back(&r);
        return ptrs.data();
    }
    int32_t size() const { return static_cast<int32_t>(progs.size()); }
};

// The first index i with use(i) whose program matches, by vek_re_exec in list order.
template <typename Use> int32_t firstByExec(const List &list, const char *subject, Use use) {
    for (int32_t i = 0; i < list.size(); ++i) {
        if (!use(i))
            continue;
        RegExpDfa r = list.progs[i];
        RegExpMatches m;
        if (vek_re_exec(&r, subject, &m) != 0)
            return i;
    }
    return RE_SET_NONE;
}

// The prefilter's verdict on a subject, through the subject's digest.
inline int prefilterPasses(const RegExpPrefilter *pf, const char *subject) {
    RePrefilterCue cue;
    rePrefilterCue(subject, &cue);
    return rePrefilterPass(pf, &cue);
}

// What a caller answers with the automaton and its plain programs: the set's
// index, unless a plain program before it that passes its prefilter matches.
inline int32_t firstByCaller(const RegExpSet *set, const List &list,
                             const std::vector<unsigned char> &plain,
                             const std::vector<RegExpPrefilter> &filters, const char *subject) {
    int32_t found = reSetFind(set, subject, nullptr);
    if (found == RE_SET_UNDECIDED)
        return firstByExec(list, subject, [](int32_t) { return true; });
    int32_t limit = found == RE_SET_NONE ? list.size() : found;
    for (int32_t i = 0; i < limit; ++i) {
        if (plain[i] == 0 || prefilterPasses(&filters[i], subject) == 0)
            continue;
        RegExpDfa r = list.progs[i];
        RegExpMatches m;
        if (vek_re_exec(&r, subject, &m) != 0)
            return i;
    }
    return found;
}

// The index's candidates of its last answer, in list order, and those it
// decided into *decided when asked.
inline std::vector<int32_t> candidates(const ReIndex *ix, const ReIndexAnswer &answer,
                                       std::vector<int32_t> *decided = nullptr) {
    std::vector<int32_t> out;
    ReIndexWalk walk = {};
    for (int32_t c = reIndexNext(ix, &answer, &walk, 0); c >= 0;
         c = reIndexNext(ix, &answer, &walk, c + 1)) {
        out.push_back(c);
        if (decided != nullptr && walk.matched != 0)
            decided->push_back(c);
    }
    return out;
}

// Banned lists of the usual kind: names, names at the end, whole names,
// classes and closures, a few word starts. Lower case, as the list loads them.
inline std::string name(std::mt19937_64 &rng, int lo, int hi) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    int n = lo + static_cast<int>(rng() % static_cast<uint64_t>(hi - lo + 1));
    std::string s;
    for (int i = 0; i < n; ++i)
        s += letters[rng() % 26];
    return s;
}
inline std::vector<std::string> typicalPatterns(int count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string w = name(rng, 3, 8);
        switch (rng() % 8) {
        case 0: out.push_back("^\\)" + w + "$"); break;
        case 1: out.push_back(w + "$"); break;
        case 2: out.push_back(w + "[0-9]*"); break;
        case 3: out.push_back(w.substr(0, 2) + "+" + w.substr(2)); break;
        case 4: out.push_back("^\\)" + w); break;
        case 5: out.push_back("\\<" + w); break;
        default: out.push_back(w); break;
        }
    }
    return out;
}
// Lists rich in patterns whose threads multiply across patterns: a closure in
// the middle (ab[a-z]*cd, ab.*cd), a class or '.' before a byte (fa[r0-9]t,
// sl.p, x[^a]y), runs of them; between usual ones. Names of 2 to 5 letters, so
// that random cues reach deep into the automata.
inline std::string riskyPattern(std::mt19937_64 &rng) {
    const std::string a = name(rng, 1, 3), b = name(rng, 1, 3);
    switch (rng() % 9) {
    case 0: return a + "[a-z]*" + b;
    case 1: return a + ".*" + b;
    case 2: return a + "[" + b + "0-9]" + name(rng, 1, 2);
    case 3: return a + "." + b;
    case 4: return a + "[^" + b.substr(0, 1) + "]" + b;
    case 5: return "\\<" + a + ".*" + b + "\\>";
    case 6: return "^\\)" + a + "[a-m]+" + b + "$";
    case 7: return a + "..." + b;
    default: return a + ".*" + b + "[0-9]*" + name(rng, 1, 1);
    }
}
inline std::vector<std::string> riskyPatterns(int count, uint64_t seed, int riskyEvery) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out = typicalPatterns(count, seed);
    for (int i = 0; i < count; ++i)
        if (rng() % static_cast<uint64_t>(riskyEvery) == 0)
            out[static_cast<size_t>(i)] = riskyPattern(rng);
    return out;
}

// ')' and a name of length-1 bytes: lower-case letters and digits.
inline std::string typicalCue(std::mt19937_64 &rng, int length) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s = ")";
    while (static_cast<int>(s.size()) < length)
        s += chars[rng() % (sizeof chars - 1)];
    return s;
}

// The fuzz targets' shorthand for hostile files: a line that starts with 0xFE
// and a count byte c stands for its rest repeated 8c times, one a line (many
// patterns of one shape); in any line, 0xFD and a count byte k repeat the two
// bytes before them k times more (a run of closures: a*a*a*...).
inline std::string expandLine(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) == 0xFD && i + 1 < line.size()) {
            const size_t k = static_cast<unsigned char>(line[++i]);
            const std::string two = out.size() >= 2 ? out.substr(out.size() - 2) : out;
            for (size_t j = 0; j < k && out.size() < 4096; ++j)
                out += two;
        } else {
            out += line[i];
        }
    }
    return out;
}
inline std::vector<std::string> expandLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        if (line.size() >= 2 && static_cast<unsigned char>(line[0]) == 0xFE) {
            const std::string one = expandLine(line.substr(2));
            const size_t count = 8 * static_cast<size_t>(static_cast<unsigned char>(line[1]));
            for (size_t j = 0; j < count; ++j)
                out.push_back(one);
        } else {
            out.push_back(expandLine(line));
        }
    }
    return out;
}

} // namespace settest

#endif // HUSHWARDEN_TESTS_REGEXP_SET_SUPPORT_H
