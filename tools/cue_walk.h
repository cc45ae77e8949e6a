// Exact answers about a compiled pattern over every sound cue the scanner can
// hand to the banned list: a walk over all cues at once, byte class by byte
// class, position by position, as the matcher would see them.
#ifndef HUSHWARDEN_TOOLS_CUE_WALK_H
#define HUSHWARDEN_TOOLS_CUE_WALK_H

#include <array>
#include <optional>
#include <string>

#include "regexp/regexp.h"

namespace hwtools {

// The cues: ')' followed by 0 to maxName bytes, each one of nameBytes.
struct CueShape {
    std::array<bool, 256> nameBytes{};
    int maxName = 0;
};

// The cues of the plug-in's own scanner, found by asking checksound about
// every byte and every length (with a list that bans everything and tracing
// on, the trace shows the cue text it looked up).
CueShape scannerCueShape();

enum class Answer { Yes, No, Unknown };

struct Verdict {
    Answer answer = Answer::Unknown;
    std::string witness; // for No of everyCue and covers, Yes of someCue: a cue that shows it
};

// Unknown when a program holds a back reference (its outcome depends on more
// than the walk keeps) or the walk grew past its bound.
Verdict matchesSomeCue(const CueShape &shape, const RegExpDfa &program);
Verdict matchesEveryCue(const CueShape &shape, const RegExpDfa &program);
// Yes when every cue that later matches, earlier matches too.
Verdict covers(const CueShape &shape, const RegExpDfa &earlier, const RegExpDfa &later);

} // namespace hwtools

#endif // HUSHWARDEN_TOOLS_CUE_WALK_H
