// The chat prefix scanner (placeholder).
#include "sound/sound.h"

int32_t checksound(const char *, ServerState *, MyState *) { return 0; }
