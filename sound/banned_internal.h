// Inside the banned list: what its load and its screening share.
#ifndef HUSHWARDEN_SOUND_BANNED_INTERNAL_H
#define HUSHWARDEN_SOUND_BANNED_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/list.h"
#include "sound/sound.h"

// The matcher's build and its blocks take host memory, as the nodes do.
inline constexpr RegExpSetMemory kHostMemory = {NewPtrClear, DisposePtr};

// The most host memory that a list of n patterns holds once loaded, or takes
// at once besides the automata's build scratch: its nodes, the automata
// within their budget, the index, its arrays and the load's tables.
size_t bannedLoadBytesAtMost(int32_t n);

// Builds the list matcher over the nodes (state->list). False when some
// block was refused: the list then screens without it, exactly, and more
// slowly.
bool bannedBuild(MyState *state);

#endif // HUSHWARDEN_SOUND_BANNED_INTERNAL_H
