// Operator commands (placeholder).
#include "commands/commands.h"

int32_t isCommandExecuted(ServerState *, MyState *, const char *) { return 0; }
void giveHelp(ServerState *) {}
const char *nextWord(const char *) { return nullptr; }
int32_t wordLength(const char *) { return 0; }
int32_t wordCmp(const char *, const char *) { return 0; }
