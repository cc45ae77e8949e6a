// Sound and face limits: the chat prefix scanner and the banned sound-name list.
#ifndef HUSHWARDEN_SOUND_SOUND_H
#define HUSHWARDEN_SOUND_SOUND_H

#include <stdint.h>

#include "plugin/hushwarden.h"

// Scans the head of a chat text; 1 to refuse it (the sender has been told why,
// unless a banned name was found), 0 to let it through.
int32_t checksound(const char *command, ServerState *serverState, MyState *state);

// Rebuilds state->reList from the file named by argv[1]; user is the operator
// who asked for a reload, or null at load.
void loadRegularExpressions(MyState *state, ServerUserPtr user);

// Lower-cases s in place, byte by byte, as tolower does in the default locale.
void makeLowerCase(char *s);

// 1 when a pattern of the list matches the cue text name.
int32_t isBadSoundName(ServerState *serverState, MyState *state, const char *name);

#endif // HUSHWARDEN_SOUND_SOUND_H
