// The banned-list automaton on arbitrary lists and cues: its first matching
// index must equal the in-order walk with vek_re_exec over the programs it
// holds, the caller's path (automaton, then the plain programs behind their
// prefilters) the walk over the whole list, and every block must go back.
//
// Input: a flags byte, then a list field and a cue field separated by a NUL,
// then word extras after another NUL. Lines of the list field (split at '\n')
// are patterns; a line that starts with 0xFF is a hand-made program (its other
// bytes, then END). Lines of the cue field are cues, each ending right before a
// guard page. Flags: 1 = add the word extras to every other program; 2 = to
// all of them; bits 2-3 pick the budget (default, 2 KiB, 16 KiB, 64 KiB).
// List lines may use the shorthand of settest::expandLines (0xFE: a line
// repeated, 0xFD: a run of closures), up to 4,096 patterns.
//
// Also checked: the build stays within its bound of work, and
// the plain programs' index makes every plain program that matches a cue its
// candidate. The most work a build took is reported at exit.
//
// Back references run through the matcher, which stays exponential in the
// number of referenced groups: lists with a back-reference program of more
// than 6 closures are skipped, and so are cues over 40 bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/bounds.h"
#include "fuzz/input.h"
#include "regexp/program.h"
#include "regexp/regexp.h"
#include "regexp/set.h"
#include "tests/regexp/set_support.h"
#include "tests/support/guarded.h"

namespace setfuzz {

[[noreturn]] void fail(const char *what, const std::string &cue) {
    std::fprintf(stderr, "set_fuzz: %s (cue of %zu bytes)\n", what, cue.size());
    std::abort();
}

using fuzzin::field;

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = s.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(s.substr(from, at - from));
    out.push_back(s.substr(from));
    return out;
}

// Items (the END counted), closures and back references up to the program's
// END or first damage, read as the engine reads them.
struct Survey {
    size_t items = 1;
    unsigned closures = 0;
    bool ref = false;
};

Survey survey(const RegExpDfa &r) {
    Survey v;
    ReItem it;
    for (unsigned at = 0; reDecode(r.dfa, at, &it) == nullptr && it.op != END; at += it.length) {
        ++v.items;
        v.closures += it.op == CLOSURE;
        v.ref |= it.op == REF;
    }
    return v;
}

// The costliest build seen, in units of work.
struct MostWork {
    uint64_t build = 0;
    int32_t patterns = 0;
    ~MostWork() {
        if (build > 0)
            std::fprintf(stderr, "set_fuzz: most work of a build %llu units (%d programs)\n",
                         static_cast<unsigned long long>(build), patterns);
    }
};

} // namespace setfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace setfuzz;
    static hwtest::GuardedBlock cueBlock(4096);
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t *p = data + 1, *end = data + size;
    const std::string listText = field(p, end), cueText = field(p, end), words = field(p, end);
    const size_t budgets[] = {RE_SET_DEFAULT_BUDGET, size_t{2} << 10, size_t{16} << 10,
                              size_t{64} << 10};

    static MostWork most;
    settest::List list;
    int index = 0;
    size_t listBytes = 0; // of the lines taken, as a file would hold them
    for (const std::string &line : settest::expandLines(lines(listText))) {
        if (list.size() >= 4096)
            break;
        listBytes += line.size() + 1;
        if (!line.empty() && static_cast<unsigned char>(line[0]) == 0xFF) {
            RegExpDfa r{};
            std::memcpy(r.dfa, line.data() + 1, std::min(line.size() - 1, sizeof r.dfa - 1));
            std::memcpy(r.chrtyp, deftab, sizeof r.chrtyp);
            list.add(r);
        } else if (!list.addPattern(line)) {
            continue;
        }
        if ((flags & 2) != 0 || ((flags & 1) != 0 && index % 2 == 1))
            vek_re_modw(&list.progs.back(), words.c_str());
        ++index;
        const Survey v = survey(list.progs.back());
        if (v.ref && v.closures > 6)
            return 0;
    }
    std::vector<std::string> cues = lines(cueText);
    if (cues.size() > 64)
        cues.resize(64);
    // The oracles walk the whole list three times a cue with the matcher: a
    // list of thousands of long programs gets fewer cues, so that an input
    // costs the checks a second or so under the sanitizers, not the build.
    size_t items = 0;
    for (const RegExpDfa &r : list.progs)
        items += survey(r).items;
    const size_t kOracleItems = size_t{1} << 16;
    cues.resize(std::min(cues.size(), std::max<size_t>(1, kOracleItems / (items + 1))));

    settest::counts() = settest::Counts{};
    std::vector<unsigned char> plain(list.progs.size() + 1, 0xEE);
    // The build and the index are what a load of the list makes: held to its bound.
    const auto start = std::chrono::steady_clock::now();
    RegExpSet *set = reSetBuild(list.data(), list.size(), budgets[(flags >> 2) & 3],
                                &settest::kCounted, plain.data());
    ReIndex *ix = reIndexBuild(list.data(), list.size(), plain.data(), &settest::kCounted);
    ReIndexAnswer answer = {}, hashed = {};
    fuzzbound::noteLoad(listBytes, std::chrono::duration<double, std::micro>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    if (plain.back() != 0xEE)
        fail("wrote past the flags", "");
    if (set != nullptr) {
        // Never past its limit, which an item of the list raises by its share.
        const uint64_t bound = RE_SET_BUILD_WORK + RE_SET_BUILD_WORK_PER_ITEM * items;
        if (set->work > set->workLimit || set->workLimit > bound) {
            std::fprintf(stderr,
                         "set_fuzz: %llu units of work for %d programs, limit %llu, bound %llu\n",
                         static_cast<unsigned long long>(set->work), list.size(),
                         static_cast<unsigned long long>(set->workLimit),
                         static_cast<unsigned long long>(bound));
            fail("the build passed its bound of work", "");
        }
        if (set->work > most.build) {
            most.build = set->work;
            most.patterns = list.size();
        }
    }
    std::vector<RegExpPrefilter> filters(list.progs.size());
    for (size_t i = 0; i < list.progs.size(); ++i) {
        rePrefilterMake(&list.progs[i], &filters[i]);
        if (setfuzz::survey(list.progs[i]).ref && plain[i] == 0)
            fail("a back reference in the automaton", "");
        if (set == nullptr && plain[i] == 0)
            fail("no automaton, yet a program not plain", "");
    }
    for (const std::string &cue : cues) {
        if (cue.size() > 40)
            continue;
        const char *s = reinterpret_cast<const char *>(cueBlock.place(cue.c_str(), cue.size() + 1));
        // The matcher on every program once: the oracle of every check below.
        std::vector<bool> matches(list.progs.size());
        int32_t first = RE_SET_NONE, firstHeld = RE_SET_NONE;
        for (int32_t i = 0; i < list.size(); ++i) {
            RegExpDfa r = list.progs[i];
            RegExpMatches m;
            matches[i] = vek_re_exec(&r, s, &m) != 0;
            if (matches[i] && first == RE_SET_NONE)
                first = i;
            if (matches[i] && plain[i] == 0 && firstHeld == RE_SET_NONE)
                firstHeld = i;
        }
        int32_t want = set == nullptr                    ? RE_SET_NONE
                       : cue.size() > RE_SET_MAX_SUBJECT ? RE_SET_UNDECIDED
                                                         : firstHeld;
        if (reSetFind(set, s, nullptr) != want)
            fail("automaton differs from the matcher", cue);
        if (settest::firstByCaller(set, list, plain, filters, s) != first)
            fail("caller's path differs from the whole walk", cue);
        if (ix != nullptr) {
            reIndexQuery(ix, s, 0, &answer);
            // The key automaton's walk and the hashed query find the same.
            reIndexQuery(ix, s, RE_INDEX_HASHED, &hashed);
            if (answer.overflow == 0 && hashed.overflow == 0 &&
                (answer.foundCount != hashed.foundCount || answer.decided != hashed.decided ||
                 !std::equal(answer.found, answer.found + answer.foundCount, hashed.found)))
                fail("the key automaton's walk differs from the hashed query", cue);
        }
        ReIndexWalk walk = {};
        int32_t next = ix != nullptr ? reIndexNext(ix, &answer, &walk, 0) : -1;
        bool pastDecided = false; // nothing past it need be a candidate
        for (int32_t i = 0; i < list.size(); ++i) {
            while (next >= 0 && next < i)
                next = reIndexNext(ix, &answer, &walk, next + 1);
            if (settest::prefilterPasses(&filters[i], s) == 0 && matches[i])
                fail("prefilter rejected a match", cue);
            if (ix != nullptr && plain[i] != 0 && matches[i] && next != i && !pastDecided)
                fail("the index left out a plain program that matches", cue);
            if (next == i && walk.matched != 0) {
                if (!matches[i])
                    fail("the index decided a match that the matcher does not make", cue);
                pastDecided = true;
            }
        }
        // Stopped at the first member decided: only when the whole query
        // decides one, and never one that does not match.
        if (ix != nullptr) {
            const uint32_t whole = answer.decided;
            reIndexQuery(ix, s, RE_INDEX_ANY, &answer);
            if (answer.decided != whole)
                fail("the index stopped early on another answer", cue);
            ReIndexWalk any = {};
            for (int32_t c = reIndexNext(ix, &answer, &any, 0); c >= 0;
                 c = reIndexNext(ix, &answer, &any, c + 1))
                if (any.matched != 0 && !matches[c])
                    fail("the index stopped at a match that the matcher does not make", cue);
        }
    }
    reIndexFree(ix, &settest::kCounted);
    reSetFree(set, &settest::kCounted);
    if (settest::counts().allocs != settest::counts().releases)
        fail("blocks not given back", "");
    return 0;
}
