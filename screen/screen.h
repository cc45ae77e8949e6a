// Message screening: dispatch by event code, avatar/prop/drawing checks and chat intake.
#ifndef HUSHWARDEN_SCREEN_SCREEN_H
#define HUSHWARDEN_SCREEN_SCREEN_H

#include <stdint.h>
#include <string.h>

#include "state/state.h"

// A message may start at any address and end right before an unmapped page, so
// every field is copied out byte by byte and nothing at or past 12 + length is read.
inline uint32_t msgEventType(const ClientMsg *message) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(message) + 0, sizeof v);
    return v;
}
inline uint32_t msgLength(const ClientMsg *message) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(message) + 4, sizeof v);
    return v;
}
inline const unsigned char *msgPayload(const ClientMsg *message) {
    return reinterpret_cast<const unsigned char *>(message) + CLIENTMSG_HEADER_SIZE;
}
inline int16_t readInt16(const unsigned char *p) {
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline uint16_t readUInt16(const unsigned char *p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline int32_t readInt32(const unsigned char *p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Each screening returns non-zero to refuse (drop) the message.
int32_t screenUserMove(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenUserDesc(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenUserFace(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenUserColor(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenUserProp(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenPropMove(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenPropNew(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenDraw(ServerState *serverState, MyState *state, const ClientMsg *message);

int32_t screenTalk(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenWhisper(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenBroadcast(ServerState *serverState, MyState *state,
                        const ClientMsg *message); // gmsg, rmsg
int32_t screenXTalk(ServerState *serverState, MyState *state, const ClientMsg *message);
int32_t screenXWhisper(ServerState *serverState, MyState *state, const ClientMsg *message);

// The sender's own avatar record, sent back to the sender alone.
void resetUser(ServerState *serverState, MyState *state);
// A delete command for drawings, sent to the sender alone.
void resetDraw(ServerState *serverState, MyState *state);

#endif // HUSHWARDEN_SCREEN_SCREEN_H
