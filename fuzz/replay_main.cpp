// Runs a fuzz target over every file of the given folders (or files), the way
// libFuzzer would, so that the kept inputs are replayed by the test suite. Each
// input is timed; the slowest ones are printed at the end, so that the worst
// cost of an input is measured and not only guessed from a timeout. A target
// that tells what an input did (fuzz/bounds.h) has each input's time inside
// the plug-in held to the bounds of what it did: the inputs closest to their
// bounds are printed too.
//
// Usage: NAME_replay [--repeat=N] [--slowest=K] [--hold-bounds] FOLDER|FILE...
// --repeat runs each input N times and keeps its fastest time (a busy machine
// only ever adds time); --slowest prints the K slowest inputs (default 3) and
// the K closest to their bounds; --hold-bounds makes an input over its bound
// a failure (exit status 1), for an unsanitized build.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool numberFlag(const char *arg, const char *name, long &value) {
    std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0)
        return false;
    char *end = nullptr;
    value = std::strtol(arg + n, &end, 10);
    if (end == arg + n || *end != '\0' || value < 1) {
        std::fprintf(stderr, "%s: a whole number of at least 1 is needed\n", arg);
        std::exit(2);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    long repeat = 1, slowest = 3;
    bool holdBounds = false;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (numberFlag(argv[i], "--repeat=", repeat) || numberFlag(argv[i], "--slowest=", slowest))
            continue;
        if (std::strcmp(argv[i], "--hold-bounds") == 0) {
            holdBounds = true;
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto &entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::pair<double, fs::path>> times; // microseconds, input
    struct Held {
        double spent, bound; // the fastest run's time inside the plug-in, and its bound
        fuzzbound::Limit limit;
        fs::path path;
    };
    std::vector<Held> held;
    for (const auto &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        double best = 0;
        fuzzbound::Limit fastest;
        for (long r = 0; r < repeat; ++r) {
            fuzzbound::limit() = fuzzbound::Limit{};
            auto start = Clock::now();
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            best = r == 0 ? us : std::min(best, us);
            if (r == 0 || fuzzbound::limit().spentUs < fastest.spentUs)
                fastest = fuzzbound::limit();
        }
        times.emplace_back(best, path);
        if (fastest.boundUs > 0)
            held.push_back({fastest.spentUs, fastest.boundUs, fastest, path});
    }
    std::sort(times.begin(), times.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    std::sort(held.begin(), held.end(),
              [](const Held &a, const Held &b) { return a.spent / a.bound > b.spent / b.bound; });
    std::printf("replayed %zu inputs\n", inputs.size());
    for (std::size_t i = 0; i < times.size() && i < static_cast<std::size_t>(slowest); ++i)
        std::printf("slowest %zu: %.1f us %s\n", i + 1, times[i].first, times[i].second.c_str());
    int over = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const Held &h = held[i];
        const bool past = h.spent > h.bound;
        over += past ? 1 : 0;
        if (i < static_cast<std::size_t>(slowest) || (holdBounds && past))
            std::printf("%s %zu: %.1f us of %.1f us (%u loads, %u messages) %s\n",
                        past ? "over its bound" : "bound", i + 1, h.spent, h.bound, h.limit.loads,
                        h.limit.messages, h.path.c_str());
    }
    return holdBounds && over > 0 ? 1 : 0;
}
