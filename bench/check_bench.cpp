// hushwarden-re check on files of 20,000 patterns: the peer benchmark's lists
// (usual patterns, with back references, with one middle closure in eight and
// in four), 20,000 patterns of one key and two letter closures (qza*b*[0-9]),
// 20,000 distinct ones of one key and four closures, 20,000 of classes alone
// (no literal key) and 20,000 of one key and closures over ., [a-z] or a
// letter. Each run reads the file, learns the cue shape, times the list's
// cues and checks it, as the command does. Goals: at most 2 s for the peer
// lists, 5 s for any list. Compare runs of one invocation, pinned
// (taskset -c N build/bench/check_bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peers/patterns.h"
#include "support/banned_file.h"
#include "tools/cue_walk.h"
#include "tools/re_check.h"

namespace {

constexpr int kPatterns = 20000;
const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";

std::vector<std::string> oneKeyTwoClosures() {
    std::vector<std::string> out;
    for (int i = 0; i < kPatterns; ++i)
        out.push_back("qz" + std::string(1, kLetters[(i * 7) % 26]) + "*" +
                      std::string(1, kLetters[(i * 11 / 26) % 26]) + "*[0-9]");
    return out;
}

std::vector<std::string> oneKeyFourClosures() {
    std::vector<std::string> out;
    for (int i = 0; i < kPatterns; ++i) {
        std::string p = "qz";
        for (int k = i, d = 0; d < 4; ++d, k /= 26)
            p += std::string(1, kLetters[static_cast<std::size_t>(k % 26)]) + "*";
        out.push_back(p + "[0-9]");
    }
    return out;
}

// Classes only, no literal: two letter ranges of one to five letters, a
// letter closure and a digit ([c-f][k-l]x*[0-9]), drawn from a fixed seed.
std::vector<std::string> classesOnly() {
    std::vector<std::string> out;
    unsigned seed = 1;
    auto draw = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto range = [&] {
        unsigned from = draw(26);
        unsigned to = std::min(25u, from + 1 + draw(5));
        return "[" + std::string(1, kLetters[from]) + "-" + std::string(1, kLetters[to]) + "]";
    };
    for (int i = 0; i < kPatterns; ++i) {
        std::string p = range();
        p += range();
        out.push_back(p + std::string(1, kLetters[draw(26)]) + "*[0-9]");
    }
    return out;
}

// One key and three closures, each over any byte, a letter class or a letter
// (qz.*[a-z]*k*[0-9]), all distinct.
std::vector<std::string> oneKeyMixedClosures() {
    std::vector<std::string> tokens = {".", "[a-z]"};
    for (char c : kLetters)
        tokens.emplace_back(1, c);
    std::vector<std::string> out;
    for (int i = 0; i < kPatterns; ++i) {
        std::string p = "qz";
        for (std::size_t k = static_cast<std::size_t>(i), d = 0; d < 3; ++d, k /= tokens.size())
            p += tokens[k % tokens.size()] + "*";
        out.push_back(p + "[0-9]");
    }
    return out;
}

void runCheck(benchmark::State &state, const std::vector<std::string> &patterns) {
    hwtest::BannedFile file(peers::bannedFileText(patterns));
    std::size_t findings = 0;
    for (auto _ : state) {
        hwtools::CueShape shape = hwtools::scannerCueShape();
        hwre::BannedList list;
        std::string why;
        if (!list.load(file.name(), why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        hwre::CostReport cost = hwre::cost(list);
        findings = hwre::check(list, shape, &cost).findings.size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = static_cast<double>(findings);
}

void registerAll() {
    struct Case {
        const char *name;
        std::vector<std::string> (*make)();
    };
    static const Case kCases[] = {
        {"peers-plain", [] { return peers::textsOf(peers::bannedList(kPatterns, false)); }},
        {"peers-refs", [] { return peers::textsOf(peers::bannedList(kPatterns, true)); }},
        {"peers-mid8", [] { return peers::textsOf(peers::bannedListWithClosures(kPatterns, 8)); }},
        {"peers-mid4", [] { return peers::textsOf(peers::bannedListWithClosures(kPatterns, 4)); }},
        {"one-key-two-closures", oneKeyTwoClosures},
        {"one-key-four-closures", oneKeyFourClosures},
        {"classes-only", classesOnly},
        {"one-key-mixed-closures", oneKeyMixedClosures},
    };
    for (const Case &c : kCases)
        benchmark::RegisterBenchmark(
            (std::string("check/") + c.name + "/20000").c_str(),
            [make = c.make](benchmark::State &st) { runCheck(st, make()); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
}

const bool kRegistered = (registerAll(), true);

} // namespace
