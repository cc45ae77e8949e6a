// The banned sound-name list (placeholder: the list stays empty).
#include "sound/sound.h"

void loadRegularExpressions(MyState *state, ServerUserPtr) { freeReList(state); }
void makeLowerCase(char *) {}
int32_t isBadSoundName(ServerState *, MyState *, const char *) { return 0; }
