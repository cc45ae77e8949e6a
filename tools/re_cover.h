// What each pattern of a list can match over every sound cue, decided for the
// whole file at once: never, always, and the earliest pattern before it that
// already bans every cue it bans. Identical programs are walked once, and the
// candidates for covering a pattern are found through what they require
// (their rarest literal key) and the sample cues the pattern matches, never
// pair by pair, so that the work grows with the file, not with its square.
#ifndef HUSHWARDEN_TOOLS_RE_COVER_H
#define HUSHWARDEN_TOOLS_RE_COVER_H

#include <cstddef>
#include <functional>
#include <vector>

#include "regexp/regexp.h"
#include "tools/cue_walk.h"

namespace hwre {

// One pattern's answers, by its place in the list.
struct CoverVerdict {
    bool never = false;  // it matches no cue (then nothing else is said of it)
    bool always = false; // it matches every cue
    int coveredBy = -1;  // the earliest pattern before it that bans all it bans, or -1
};

// What the analysis did, counted: the work is tested, not its time.
struct CoverWork {
    std::size_t distinct = 0;   // programs walked (identical ones once)
    std::size_t samples = 0;    // distinct sample cues looked up over the list
    std::size_t probes = 0;     // patterns run against a sample cue
    std::size_t candidates = 0; // pairs that passed every sample
    std::size_t walks = 0;      // of those, the ones that took the exact walk
};

// progress(done, total) is called now and then while the patterns are taken in turn.
using CoverProgress = std::function<void(std::size_t done, std::size_t total)>;

std::vector<CoverVerdict> analyseCovers(const hwtools::CueShape &shape,
                                        const std::vector<const RegExpDfa *> &programs,
                                        CoverWork *work = nullptr,
                                        const CoverProgress &progress = {});

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_COVER_H
