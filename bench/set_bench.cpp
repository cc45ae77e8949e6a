// The banned-list automata: one query per cue against lists of 0 to 2,000
// patterns, cues of 8 and 31 bytes, banned and not, 1,024 distinct cues taken
// in turn; the in-order walk with vek_re_exec that it replaces; and the build
// time and size. Lists of usual patterns, the peer benchmark's lists (about
// one pattern in eight risky: a class or closure before more bytes) and a
// hostile list of 2,000 ab.*cd. Compare runs of one invocation, pinned to one
// CPU (taskset -c N build/bench/set_bench).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "peers/patterns.h"
#include "regexp/regexp.h"
#include "regexp/set.h"
#include "tests/regexp/set_support.h"
#include "tests/support/repeat.h"

namespace {

void *zeroed(size_t n) { return std::calloc(1, n); }
const RegExpSetMemory kHeap = {zeroed, std::free};

struct Fixture {
    settest::List list;
    std::vector<std::string> names; // the bare names of the plain-name patterns
    RegExpSet *set = nullptr;
    std::vector<unsigned char> plain;

    explicit Fixture(const std::vector<std::string> &patterns) {
        for (const std::string &p : patterns) {
            list.addPattern(p);
            if (p.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
                names.push_back(p);
        }
        plain.resize(list.progs.size() + 1);
        set = reSetBuild(list.data(), list.size(), RE_SET_DEFAULT_BUDGET, &kHeap, plain.data());
    }
    ~Fixture() { reSetFree(set, &kHeap); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    bool banned(const std::string &cue) const {
        return settest::firstByExec(list, cue.c_str(), [](int32_t) { return true; }) >= 0;
    }

    // 1,024 distinct cues of `length` bytes that the list bans, or that it does not.
    std::vector<std::string> cues(int length, bool wantBanned) const {
        std::mt19937_64 rng(static_cast<uint64_t>(length) * 2 + wantBanned);
        std::vector<std::string> out;
        for (int tries = 0; out.size() < 1024 && tries < 200000; ++tries) {
            std::string cue = settest::typicalCue(rng, length);
            if (wantBanned && !names.empty()) {
                const std::string &n = names[rng() % names.size()];
                if (static_cast<int>(n.size()) >= length)
                    continue;
                size_t at = 1 + rng() % (length - n.size());
                cue.replace(at, n.size(), n);
            }
            if (banned(cue) == wantBanned)
                out.push_back(cue);
        }
        return out;
    }
};

Fixture &fixture(int count) {
    static Fixture f0(settest::typicalPatterns(0, 2026)), f20(settest::typicalPatterns(20, 2026)),
        f200(settest::typicalPatterns(200, 2026)), f2000(settest::typicalPatterns(2000, 2026));
    return count == 0 ? f0 : count == 20 ? f20 : count == 200 ? f200 : f2000;
}

// The peer benchmark's lists without back references.
Fixture &peerFixture(int count) {
    auto make = [](int n) { return peers::textsOf(peers::bannedList(n, false)); };
    static Fixture f20(make(20)), f200(make(200)), f2000(make(2000));
    return count == 20 ? f20 : count == 200 ? f200 : f2000;
}

// Closures in the middle of every pattern: the risky programs' build meets its work bound.
Fixture &hostileFixture() {
    static Fixture f([] {
        std::mt19937_64 rng(9);
        std::vector<std::string> out;
        while (out.size() < 2000)
            out.push_back(settest::name(rng, 2, 2) + ".*" + settest::name(rng, 2, 2));
        return out;
    }());
    return f;
}

void setCounters(benchmark::State &state, const RegExpSet *set, const Fixture &f) {
    if (set == nullptr)
        return;
    int plain = 0;
    for (int32_t i = 0; i < f.list.size(); ++i)
        plain += f.plain[static_cast<size_t>(i)];
    state.counters["bytes"] = static_cast<double>(set->bytes);
    state.counters["states"] = set->states;
    state.counters["automata"] = set->automata;
    state.counters["builds"] = set->builds;
    state.counters["work"] = static_cast<double>(set->work);
    state.counters["plain"] = plain;
}

template <typename Query>
void runCues(benchmark::State &state, const std::vector<std::string> &cues, Query query) {
    if (cues.size() < 1024) {
        state.SkipWithError("not enough cues of this kind");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(cues[i].c_str()));
        i = (i + 1) & 1023;
    }
}

// Args: patterns, cue length, banned (0 or 1).
void BM_SetFind(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    auto cues = f.cues(static_cast<int>(state.range(1)), state.range(2) != 0);
    runCues(state, cues, [&](const char *cue) { return reSetFind(f.set, cue, nullptr); });
    setCounters(state, f.set, f);
    state.counters["classes"] = f.set->classes;
}

// The peer lists: 31-byte cues that none of their patterns bans. Arg: patterns.
void BM_PeerSetFind(benchmark::State &state) {
    Fixture &f = peerFixture(static_cast<int>(state.range(0)));
    auto cues = peers::cleanCues(
        31, 1024, [&](const std::string &cue) { return f.banned(cue); }, 31);
    runCues(state, cues, [&](const char *cue) { return reSetFind(f.set, cue, nullptr); });
    setCounters(state, f.set, f);
}
BENCHMARK(BM_PeerSetFind)->Arg(20)->Arg(200)->Arg(2000);

// Today's path: every pattern in list order until one matches.
void BM_ExecWalk(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    auto cues = f.cues(static_cast<int>(state.range(1)), state.range(2) != 0);
    runCues(state, cues, [&](const char *cue) {
        RegExpMatches m;
        for (RegExpDfa &r : f.list.progs)
            if (vek_re_exec(&r, cue, &m) != 0)
                return 1;
        return 0;
    });
}

void cueArgs(benchmark::internal::Benchmark *b) {
    for (int n : {0, 20, 200, 2000})
        for (int len : {8, 31})
            for (int banned : {0, 1})
                if (n > 0 || banned == 0)
                    b->Args({n, len, banned});
}
BENCHMARK(BM_SetFind)->Apply(cueArgs);
BENCHMARK(BM_ExecWalk)->Apply(cueArgs);

void runBuild(benchmark::State &state, Fixture &f) {
    std::vector<unsigned char> plain(f.list.progs.size() + 1);
    for (auto _ : state) {
        RegExpSet *set =
            reSetBuild(f.list.data(), f.list.size(), RE_SET_DEFAULT_BUDGET, &kHeap, plain.data());
        benchmark::DoNotOptimize(set);
        reSetFree(set, &kHeap);
    }
    setCounters(state, f.set, f);
}
// Args: patterns; list: 0 usual patterns, 1 the peer lists, 2 the hostile list.
void BM_SetBuild(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    runBuild(state, state.range(1) == 0   ? fixture(n)
                    : state.range(1) == 1 ? peerFixture(n)
                                          : hostileFixture());
}
BENCHMARK(BM_SetBuild)
    ->ArgsProduct({{20, 200, 2000}, {0, 1}})
    ->Args({2000, 2})
    ->Unit(benchmark::kMillisecond);

// Lists whose build meets its bound of work, the costliest kinds of unit
// among them: the time of a build per unit of its work, which calibrates
// RE_SET_BUILD_WORK (set.h), and its bound in units.
std::vector<std::pair<std::string, std::vector<std::string>>> boundLists() {
    using hwtest::repeat;
    auto many = [](const std::string &line, int n) { return std::vector<std::string>(n, line); };
    std::vector<std::string> led, letters, classes, words;
    for (int i = 0; i < 50; ++i)
        led.push_back(std::string(1, static_cast<char>(i < 25 ? 'b' + i : 'A' + i - 25)) + "*" +
                      repeat("a*", 253) + "z");
    std::string abc;
    for (int i = 0; i < 100; ++i)
        abc += std::string(1, static_cast<char>('a' + i % 26)) + "*";
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        const char a = static_cast<char>('a' + rng() % 24), c = static_cast<char>('a' + rng() % 24);
        classes.push_back(settest::name(rng, 2, 3) + "[" + a + "-" + static_cast<char>(a + 2) +
                          "]" + settest::name(rng, 1, 2) + "[^" + c + "-" +
                          static_cast<char>(c + 2) + "]");
        words.push_back(settest::name(rng, 3, 8));
    }
    std::vector<std::string> abcd;
    while (abcd.size() < 2000)
        abcd.push_back(settest::name(rng, 2, 2) + ".*" + settest::name(rng, 2, 2));
    return {
        {"usual-2000", settest::typicalPatterns(2000, 2026)},
        {"usual-20000", settest::typicalPatterns(20000, 2026)},
        {"a-stars-3", many(repeat("a*", 254) + "z", 3)},
        {"a-stars-50", many(repeat("a*", 254) + "z", 50)},
        {"a-stars-1000", many(repeat("a*", 254) + "z", 1000)},
        {"led-closures-50", led},
        {"dots-100", many(repeat(".*", 250) + "[0-9]", 100)},
        {"dots-1000", many(repeat(".*", 250) + "[0-9]", 1000)},
        {"letter-closures-20", many("^\\)" + abc + "$", 20)},
        {"class-closures-50", many(repeat("[a-z]*", 50) + "x", 50)},
        {"ab.*cd-2000", abcd},
        {"classes-20000", classes},
        {"words-20000", words},
    };
}

void BM_BuildAtBound(benchmark::State &state) {
    static const auto lists = boundLists();
    const auto &[id, patterns] = lists[static_cast<size_t>(state.range(0))];
    state.SetLabel(id);
    Fixture f(patterns);
    std::vector<unsigned char> plain(f.list.progs.size() + 1);
    double ns = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RegExpSet *set =
            reSetBuild(f.list.data(), f.list.size(), RE_SET_DEFAULT_BUDGET, &kHeap, plain.data());
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                  .count();
        benchmark::DoNotOptimize(set);
        reSetFree(set, &kHeap);
    }
    setCounters(state, f.set, f);
    if (f.set == nullptr || state.iterations() == 0)
        return;
    double bytes = 0;
    for (const std::string &p : patterns)
        bytes += static_cast<double>(p.size() + 1);
    const double perBuild = ns / static_cast<double>(state.iterations());
    state.counters["bound"] = static_cast<double>(f.set->workLimit);
    state.counters["file_bytes"] = bytes;
    // A unit's time, and the build's time per byte of the file beside the
    // load's bound on a machine three times slower, a third of it here.
    state.counters["ns_per_unit"] = perBuild / static_cast<double>(f.set->work);
    state.counters["ns_per_byte"] = perBuild / bytes;
    state.counters["third_of_bound_ns_per_byte"] = (50e6 + 1e3 * bytes) / 3 / bytes;
}
BENCHMARK(BM_BuildAtBound)->DenseRange(0, 12)->Unit(benchmark::kMillisecond);

} // namespace
