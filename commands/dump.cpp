// Diagnostic lines and the program listing (placeholder).
#include "commands/commands.h"

void logline(ServerUserPtr, const char *) {}
void dfadump(ServerUserPtr, const unsigned char *) {}
