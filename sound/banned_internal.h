// Inside the banned list: what its load and its screening share.
#ifndef HUSHWARDEN_SOUND_BANNED_INTERNAL_H
#define HUSHWARDEN_SOUND_BANNED_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/set.h"
#include "sound/sound.h"

// The automaton's build and its blocks take host memory, as the nodes do.
inline constexpr RegExpSetMemory kHostMemory = {NewPtrClear, DisposePtr};

// What listScreen holds of a pattern: its kind in the low bits, the number
// of the first pattern with an equal prefilter (its class) above them.
inline constexpr uint32_t kScreenBackRef = 1;
inline constexpr uint32_t kScreenTwin = 2;
inline constexpr unsigned kScreenClassShift = 2;
// The lookup block: every node by expression number - 1, its screening word,
// and a stamp for each prefilter class.
inline constexpr size_t kLookupBytesPerNode = sizeof(REList *) + 2 * sizeof(uint32_t);

// The most host memory that a list of n patterns holds once loaded, or takes
// at once besides the automata's build scratch: its nodes, the automata
// within their budget, the index, its arrays and the load's tables.
size_t bannedLoadBytesAtMost(int32_t n);

// Numbers the nodes and builds what screens them: twins, prefilter classes,
// the automata, the index and its arrays. False when some block was refused:
// the list then screens without it, exactly, and more slowly.
bool bannedBuild(MyState *state);

#endif // HUSHWARDEN_SOUND_BANNED_INTERNAL_H
