// Compile and match costs of the pattern engine: typical banned-name patterns
// on 8- and 31-byte cues beside PCRE2's JIT (match data reused), the
// adversarial patterns, and long subjects. "Plain" runs backtrack without any
// bound, to show what the bounds save. Pin the run to one CPU (taskset -c N)
// and compare ratios within that run.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <climits>
#include <string>
#include <vector>

#include "regexp/exec.h"
#include "support/repeat.h"

namespace {

// Entries are held by reference in the registered lambdas, so the table needs static storage. The
// two spellings differ where the syntaxes do: with no options, PCRE2 lets $ match before a final
// newline too, so its column uses \z, and a word start or end is written \b.
struct Typical {
    const char *name;
    const char *ours;
    const char *pcre; // the same pattern for PCRE2
};

// What a banned sound-name file holds.
const Typical kTypical[] = {
    {"literal", "fart", "fart"},
    {"anchored", "^\\)boom$", "^\\)boom\\z"},
    {"class", "scream[1-3]", "scream[1-3]"},
    {"plus", "bu+rp", "bu+rp"},
    {"end", "ugh$", "ugh\\z"},
    {"end2", "boom$", "boom\\z"},
    {"plus2", "poo+p", "poo+p"},
    {"word_start", "\\<shit", "\\bshit"},
    {"class2", "f[a@4]rt", "f[a@4]rt"},
    {"anchored_plus", "^\\)a+h+$", "^\\)a+h+\\z"},
    {"dot_star", "moan.*", "moan.*"},
    {"digits_end", "[0-9][0-9]*$", "[0-9]+\\z"},
    {"prefix_class", "^\\)[a-z]*sex", "^\\)[a-z]*sex"},
    {"word_end", "puke\\>", "puke\\b"},
    {"plus_class", "or[g]+asm", "or[g]+asm"},
    {"word", "\\<ki+ll\\>", "\\bki+ll\\b"},
    {"anchored_dots", "^\\).*nazi", "^\\).*nazi"},
    {"classes", "t[o0]+il[e3]t", "t[o0]+il[e3]t"},
    {"star", "ba*rf", "ba*rf"},
    {"repeat_end", "\\)x+$", "\\)x+\\z"},
};

const std::string kCue8 = ")laughs1";
const std::string kCue31 = ")applause_and_standing_ovation1";
// sizeof counts the terminating NUL, so 9 and 32 stand for cues of 8 and 31 characters.
static_assert(sizeof(")laughs1") == 9 && sizeof(")applause_and_standing_ovation1") == 32);

// Owns one compiled pattern and its match data. If compilation fails both pointers stay null,
// which the PCRE2 free functions accept, so a caller must test code before matching.
struct Pcre {
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    explicit Pcre(const std::string &pattern) {
        int err;
        PCRE2_SIZE off;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &err,
                             &off, nullptr);
        if (code != nullptr) {
            // pcre2_match uses the JIT code by itself once the pattern has it, so the match call
            // looks the same with or without it.
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            // Sized from the pattern's group count and created once, which keeps allocation out of
            // the timed loop.
            md = pcre2_match_data_create_from_pattern(code, nullptr);
        }
    }
    ~Pcre() {
        pcre2_match_data_free(md);
        pcre2_code_free(code);
    }
    // A copy would hold the same two pointers and its destructor would free them a second time.
    Pcre(const Pcre &) = delete;
    Pcre &operator=(const Pcre &) = delete;
};

// Shared timing loop for patterns compiled by ours and for a program filled in by hand. It works
// on its own copy because reExec takes a non-const program.
void matchBench(benchmark::State &state, const RegExpDfa &compiled, const std::string &subject,
                const ReExecOptions *opt) {
    RegExpDfa r = compiled;
    RegExpMatches m;
    ReExecReport report{};
    for (auto _ : state) {
        // The subject goes in without a length, so it must not contain a NUL byte.
        int rc = reExec(&r, subject.c_str(), &m, opt, &report);
        benchmark::DoNotOptimize(rc);
    }
    // The report is read once after the loop, so the counters describe a single call, not a sum
    // over the iterations.
    state.counters["steps"] = static_cast<double>(report.steps);
    state.counters["simulated"] = report.simulated;
    state.counters["automaton"] = report.automaton;
}

void ours(benchmark::State &state, const std::string &pattern, const std::string &subject,
          const ReExecOptions *opt = nullptr) {
    RegExpDfa r;
    // The library may call a benchmark several times to settle the iteration count. Compilation is
    // repeated then, but stays outside the timing. A nonzero result marks the run as failed and
    // returns before any match is tried.
    if (vek_re_comp(&r, pattern.c_str()) != 0) {
        state.SkipWithError(r.error);
        return;
    }
    matchBench(state, r, subject, opt);
}

void pcre2(benchmark::State &state, const std::string &pattern, const std::string &subject) {
    Pcre p(pattern);
    if (p.code == nullptr) {
        state.SkipWithError("PCRE2 refused the pattern");
        return;
    }
    for (auto _ : state) {
        // A subject without a match gives a negative code, which is timed like any other result.
        int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             0, 0, p.md, nullptr);
        benchmark::DoNotOptimize(rc);
    }
}

// The values are positional and must follow the member order of ReExecOptions.
const ReExecOptions kPlain = {reEngineBacktrack, 0, false, ULLONG_MAX, 0};

const std::string kSound = "b" + std::string(29, 'a') + "c"; // 31 bytes, no match
// Groups and references together consume twice the total length of the groups, so an even number
// of a's must precede the b.
const std::string kNine = hwtest::repeat("(a*)", 9) + "\\1\\2\\3\\4\\5\\6\\7\\8\\9b";
const std::string kParens = hwtest::repeat("\\)[a-z]*", 8) + "[0-9]";
const std::string kParensCue = ")a)b)c)d)e)f)g)h)i)j)k)l)m)n)o)";

void registerAll() {
    // Each pattern runs on both cues in both engines: 20 x 2 x 2 = 80 benchmarks, with names such
    // as Typical/literal/8.
    for (const auto &t : kTypical) {
        for (const std::string *cue : {&kCue8, &kCue31}) {
            std::string tail = std::string(t.name) + "/" + std::to_string(cue->size());
            benchmark::RegisterBenchmark(("Typical/" + tail).c_str(),
                                         [&t, cue](benchmark::State &s) { ours(s, t.ours, *cue); });
            benchmark::RegisterBenchmark(
                ("TypicalPcre2Jit/" + tail).c_str(),
                [&t, cue](benchmark::State &s) { pcre2(s, t.pcre, *cue); });
        }
    }
    struct Adversarial {
        const char *name;
        std::string ours, pcre, subject;
    };
    // Static, because the lambdas keep references that are used after registerAll has returned. In
    // nine_groups_ref_b, a match from the first a would have to split 29 a's into two equal
    // halves, so every split fails there; from the second a, 28 = 2 x 14 fits. The subject of
    // nine_groups_ref has no b and cannot match.
    static const Adversarial adversarial[] = {
        {"a_star8_ab", hwtest::repeat("a*", 8) + "ab", hwtest::repeat("a*", 8) + "ab", kSound},
        {"paren_classes8", kParens, kParens, kParensCue},
        {"nine_groups_ref", kNine, kNine, ")" + std::string(30, 'a')},
        {"nine_groups_ref_b", kNine, kNine, ")" + std::string(29, 'a') + "b"},
    };
    for (const auto &a : adversarial) {
        benchmark::RegisterBenchmark(("Adversarial/" + std::string(a.name)).c_str(),
                                     [&a](benchmark::State &s) { ours(s, a.ours, a.subject); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("AdversarialPcre2Jit/" + std::string(a.name)).c_str(),
                                     [&a](benchmark::State &s) { pcre2(s, a.pcre, a.subject); })
            ->Unit(benchmark::kMicrosecond);
    }
}

// a*a*...a*ab with k closures on b, 29 a, c: no match, every split tried.
void BM_AdversarialClosures(benchmark::State &state) {
    ours(state, hwtest::repeat("a*", static_cast<int>(state.range(0))) + "ab", kSound);
}
void BM_AdversarialClosuresPlain(benchmark::State &state) {
    ours(state, hwtest::repeat("a*", static_cast<int>(state.range(0))) + "ab", kSound, &kPlain);
}
BENCHMARK(BM_AdversarialClosures)->DenseRange(2, 8, 2)->Arg(16)->Arg(40);
// Stops at 6 since k closures can share up to 29 a's in C(29 + k, k) ways: 465 for k = 2,
// 1,623,160 for k = 6 and 38,608,020 for k = 8.
BENCHMARK(BM_AdversarialClosuresPlain)->DenseRange(2, 6, 2)->Unit(benchmark::kMillisecond);

// Long subjects through the exported routine: cost proportional to subject x program.
// The tail holds every byte that a match needs, so that no shortcut answers.
void BM_Long(benchmark::State &state, std::string pattern, size_t length, char fill,
             std::string tail) {
    ours(state, pattern, std::string(length, fill) + tail);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
// The tail cb supplies the b, but the byte before it is c, so ab never occurs.
BENCHMARK_CAPTURE(BM_Long, a_star50_ab_1k, hwtest::repeat("a*", 50) + "ab", 1024, 'a', "cb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Long, a_star4_ab_32k, std::string("a*a*a*a*ab"), 32767, 'a', "cb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Long, a_star4_ab_1m, std::string("a*a*a*a*ab"), 1 << 20, 'a', "cb")
    ->Unit(benchmark::kMillisecond);
// The tail has y before x, so both bytes are present but xy is not.
BENCHMARK_CAPTURE(BM_Long, dot_star_xy_1m, std::string(".*xy"), 1 << 20, 'a', "yx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Long, literal_1m, std::string("fart"), 1 << 20, 'a', "fartz")
    ->Unit(benchmark::kMillisecond);

// Many closures on a megabyte: the lazy automaton's cost a byte, whatever
// their number (ns per byte is the time over bytes_per_second's inverse).
void BM_LongClosures(benchmark::State &state, std::string head, std::string tail,
                     std::string fill) {
    std::string pattern = hwtest::repeat(head, static_cast<int>(state.range(0))) + tail;
    // Whole copies only: ayx gives 349,525 copies or 1,048,575 bytes, and a gives the full
    // 1,048,576.
    std::string subject = hwtest::repeat(fill, static_cast<int>((1u << 20) / fill.size()));
    ours(state, pattern, subject);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.size()));
    // Seconds a byte, printed with its SI prefix (n: nanoseconds).
    state.counters["s_per_byte"] = benchmark::Counter(
        static_cast<double>(subject.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// In repeated ayx each x is followed by a or by the end, so xy never occurs and there is no match.
BENCHMARK_CAPTURE(BM_LongClosures, dot_star_xy_ayx_1m, std::string(".*"), std::string("xy"),
                  std::string("ayx"))
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongClosures, a_star_ab_1m, std::string("a*"), std::string("ab"),
                  std::string("a"))
    ->Arg(10)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond);

void BM_Long341DotStars(benchmark::State &state) {
    // Built by hand instead of by vek_re_comp: 341 closures, three slots apart, the last starting
    // at slot 1020. The loop writes two slots of each three; the third keeps what the initialiser
    // gave it.
    RegExpDfa r{};
    for (int i = 0; i < 341; ++i) {
        r.dfa[3 * i] = CLOSURE;
        r.dfa[3 * i + 1] = ANY;
    }
    // With no compile call to set up this program, its character type entries are copied from
    // deftab here.
    for (unsigned c = 0; c < 16; ++c)
        r.chrtyp[c] = deftab[c];
    matchBench(state, r, std::string(200, 'q'), nullptr);
}
BENCHMARK(BM_Long341DotStars)->Unit(benchmark::kMillisecond);

// Hostile programs with back references: each meets the budget, and the
// time of a call over it is what the budget buys (steps reported).
const std::string kSixGroups = "^\\)(a*)(a*)(a*)(a*)(a*)(a*)[0-9]";
void BM_OverBudget(benchmark::State &state, std::string pattern, std::string subject) {
    ours(state, pattern, subject);
}
// 65,535 is odd, so no group length works: 2 x 32,767 leaves one a where b is due. The same holds
// for 399,999 below.
BENCHMARK_CAPTURE(BM_OverBudget, ref_64k, std::string("^(a*)\\1b"), std::string(65535, 'a') + "b")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OverBudget, ref_400k, std::string("^(a*)\\1b"), std::string(399999, 'a') + "b")
    ->Unit(benchmark::kMillisecond);
// The subject has no digit, so matching cannot get past [0-9] and the b* closures only enlarge the
// program. The six groups can share up to 30 a's in C(36, 6) = 1,947,792 ways.
BENCHMARK_CAPTURE(BM_OverBudget, memo_230_closures,
                  kSixGroups + hwtest::repeat("b*", 230) + "\\1\\2\\3\\4\\5\\6",
                  ")" + std::string(30, 'a'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OverBudget, memo_20_closures,
                  kSixGroups + hwtest::repeat("b*", 20) + "\\1\\2\\3\\4\\5\\6",
                  ")" + std::string(30, 'a'))
    ->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State &state, std::string pattern) {
    RegExpDfa r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vek_re_comp(&r, pattern.c_str()));
        // Makes the compiler treat memory as read here, so the writes of each compilation into the
        // reused r count as needed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_Compile, example, std::string("^ab+[x-z]$"));
BENCHMARK_CAPTURE(BM_Compile, adversarial, std::string("a*a*a*a*a*a*a*a*ab"));
BENCHMARK_CAPTURE(BM_Compile, groups, std::string("(a*)(b[^c]+)\\1\\2"));
BENCHMARK_CAPTURE(BM_Compile, longest_literal, std::string(511, 'a'));
BENCHMARK_CAPTURE(BM_Compile, most_closures, hwtest::repeat(".*", 340) + "x");
BENCHMARK_CAPTURE(BM_Compile, class_closures, hwtest::repeat("[a-z0-9_]+", 25));

} // namespace

int main(int argc, char **argv) {
    // Must come before the run, which only covers benchmarks registered by then; those of the
    // BENCHMARK macros are added during static initialisation.
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left besides the program
    // name is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
