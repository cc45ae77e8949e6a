// Compile and match costs of the pattern engine on sound-name-sized subjects,
// the adversarial patterns included. The "Plain" runs use the same matcher
// compiled again without remembered failures, to show what the bitmap saves.
#include <benchmark/benchmark.h>

#include <string>

#include "regexp/regexp.h"

// The plain-backtracking build of the matcher, as the tests use it.
#define HUSHWARDEN_RE_VARIANT re_exec_plain
#define HUSHWARDEN_RE_PLAIN
#include "regexp/exec.cpp"

namespace {

std::string rep(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string kSound = "b" + std::string(29, 'a') + "c"; // 31 bytes

void compileBench(benchmark::State &state, const std::string &pattern) {
    RegExpDfa r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vek_re_comp(&r, pattern.c_str()));
        benchmark::ClobberMemory();
    }
}

template <bool plain>
void matchBench(benchmark::State &state, const std::string &pattern, const std::string &subject) {
    RegExpDfa r;
    if (vek_re_comp(&r, pattern.c_str()) != 0) {
        state.SkipWithError(r.error);
        return;
    }
    RegExpMatches m;
    unsigned long long steps = 0;
    for (auto _ : state) {
        int rc = plain ? re_exec_plain(&r, subject.c_str(), &m, &steps)
                       : vek_re_exec(&r, subject.c_str(), &m);
        benchmark::DoNotOptimize(rc);
    }
}

// a*a*...a*ab with k closures on b, 29 a, c: no match, every split tried.
void BM_Adversarial(benchmark::State &state) {
    matchBench<false>(state, rep("a*", static_cast<int>(state.range(0))) + "ab", kSound);
}
void BM_AdversarialPlain(benchmark::State &state) {
    matchBench<true>(state, rep("a*", static_cast<int>(state.range(0))) + "ab", kSound);
}
BENCHMARK(BM_Adversarial)->DenseRange(2, 8)->Arg(16)->Arg(40);
BENCHMARK(BM_AdversarialPlain)->DenseRange(2, 8)->Unit(benchmark::kMillisecond);

void BM_DotStars(benchmark::State &state) {
    matchBench<false>(state, rep(".*", static_cast<int>(state.range(0))) + "x",
                      "the quick brown fox jumps over!");
}
void BM_DotStarsPlain(benchmark::State &state) {
    matchBench<true>(state, rep(".*", static_cast<int>(state.range(0))) + "x",
                     "the quick brown fox jumps over!");
}
BENCHMARK(BM_DotStars)->Arg(4)->Arg(20)->Arg(340);
BENCHMARK(BM_DotStarsPlain)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// What a banned-name file holds, on ordinary sound names.
void BM_Typical(benchmark::State &state, const char *pattern, const char *subject) {
    matchBench<false>(state, pattern, subject);
}
void BM_TypicalPlain(benchmark::State &state, const char *pattern, const char *subject) {
    matchBench<true>(state, pattern, subject);
}
BENCHMARK_CAPTURE(BM_Typical, literal_miss, "fart", "applause");
BENCHMARK_CAPTURE(BM_Typical, literal_hit, "fart", "bigfart");
BENCHMARK_CAPTURE(BM_Typical, anchored, "^.*moan.*$", "longmoaning");
BENCHMARK_CAPTURE(BM_Typical, classes, "[0-9]+[a-z]*x$", "sound12345abcx");
BENCHMARK_CAPTURE(BM_Typical, words, "\\<bad\\>", "not bad at all");
BENCHMARK_CAPTURE(BM_Typical, backref, "(..*)\\1", "abcabcabcabcabcabcabcabcabcabcx");
BENCHMARK_CAPTURE(BM_TypicalPlain, literal_miss, "fart", "applause");
BENCHMARK_CAPTURE(BM_TypicalPlain, anchored, "^.*moan.*$", "longmoaning");
BENCHMARK_CAPTURE(BM_TypicalPlain, classes, "[0-9]+[a-z]*x$", "sound12345abcx");

void BM_Compile(benchmark::State &state, std::string pattern) { compileBench(state, pattern); }
BENCHMARK_CAPTURE(BM_Compile, example, std::string("^ab+[x-z]$"));
BENCHMARK_CAPTURE(BM_Compile, adversarial, std::string("a*a*a*a*a*a*a*a*ab"));
BENCHMARK_CAPTURE(BM_Compile, groups, std::string("(a*)(b[^c]+)\\1\\2"));
BENCHMARK_CAPTURE(BM_Compile, longest_literal, std::string(511, 'a'));
BENCHMARK_CAPTURE(BM_Compile, most_closures, rep(".*", 340) + "x");
BENCHMARK_CAPTURE(BM_Compile, class_closures, rep("[a-z0-9_]+", 25));

} // namespace
