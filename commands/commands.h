// Operator commands typed into chat.
#ifndef HUSHWARDEN_COMMANDS_COMMANDS_H
#define HUSHWARDEN_COMMANDS_COMMANDS_H

#include <stdint.h>

#include "state/state.h"

// 1 when line was one of the plug-in's commands from an operator, carried out
// and answered; 0 when it is ordinary chat (then nothing was sent or changed).
int32_t isCommandExecuted(ServerState *serverState, MyState *state, const char *line);
// The three help lines, privately to the sender.
void giveHelp(ServerState *serverState);
// Past spaces from start: the next word, or null at the end of the text.
const char *nextWord(const char *start);
// Characters from start up to the first space or the end.
int32_t wordLength(const char *start);
// Compares two words: lengths first, then their bytes; 0 when equal.
int32_t wordCmp(const char *word1, const char *word2);

#endif // HUSHWARDEN_COMMANDS_COMMANDS_H
