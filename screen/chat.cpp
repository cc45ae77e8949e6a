// Chat text intake (placeholder until the chat path lands): every chat message passes.
#include "screen/screen.h"

int32_t screenTalk(ServerState *, MyState *, const ClientMsg *) { return 0; }
int32_t screenWhisper(ServerState *, MyState *, const ClientMsg *) { return 0; }
int32_t screenBroadcast(ServerState *, MyState *, const ClientMsg *) { return 0; }
int32_t screenXTalk(ServerState *, MyState *, const ClientMsg *) { return 0; }
int32_t screenXWhisper(ServerState *, MyState *, const ClientMsg *) { return 0; }
