// What the benchmark feeds the engines: a realistic banned sound-name list,
// sound cues that it bans and that it lets through, typical single patterns
// and the adversarial ones.
#ifndef HUSHWARDEN_BENCH_PEERS_PATTERNS_H
#define HUSHWARDEN_BENCH_PEERS_PATTERNS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace peers {

using Rng = std::mt19937_64;

struct BannedPattern {
    std::string text;
    bool hasRef = false;
    // A sound name of exactly that many bytes whose cue the pattern bans, if it
    // can make one (the ')' in front is not counted).
    std::function<std::optional<std::string>(int nameLength, Rng &)> witness;
};

// The first `count` patterns of a fixed list: literals, exact names, anchored
// heads and tails, classes, closures and word boundaries; with `withRefs`, one
// in ten uses a back reference. A shorter list is a head of a longer one.
std::vector<BannedPattern> bannedList(int count, bool withRefs);
// The same list without back references, every `every`-th pattern a middle
// closure of a stem and a letter (stem.*k, stem[a-z]*k), the shape whose
// threads outlive their start: one in eight, one in four.
std::vector<BannedPattern> bannedListWithClosures(int count, int every);
std::vector<std::string> textsOf(const std::vector<BannedPattern> &list);

// The banned file holding the list, one pattern a line.
std::string bannedFileText(const std::vector<std::string> &patterns);

using Verdict = std::function<bool(const std::string &cue)>;

// `count` distinct cue texts (')' and a name) of `length` bytes that no
// pattern bans, by `banned`.
std::vector<std::string> cleanCues(int length, int count, const Verdict &banned, uint64_t seed);
// `count` distinct cue texts of `length` bytes, each made to match a pattern of
// the list picked at random, and checked by `banned`.
std::vector<std::string> bannedCues(const std::vector<BannedPattern> &list, int length, int count,
                                    const Verdict &banned, uint64_t seed);

struct Typical {
    std::string name;
    std::string pattern;
    std::string subject;
};
std::vector<Typical> typicalPatterns();

struct Adversarial {
    std::string id;
    std::string pattern;
    bool hasRef = false;
    int canonicalLength = 31; // the subject length the peers are run on
    // A subject of that many bytes that the pattern does not match.
    std::function<std::string(int length)> subject;
};
std::vector<Adversarial> adversarialPatterns();

} // namespace peers

#endif // HUSHWARDEN_BENCH_PEERS_PATTERNS_H
