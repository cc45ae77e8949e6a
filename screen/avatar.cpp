// Avatar, prop and drawing messages: values outside what clients can show are refused.
#include "screen/screen.h"

namespace {

// Both ends of a range pass inRange, so each maximum here is the last value accepted: a v of 383
// passes and 384 is refused.
constexpr int kMaxPosV = 383;
constexpr int kMaxPosH = 511;
constexpr int kMaxFace = 12; // the host's 13 faces
constexpr int kMaxColor = 15;
constexpr int kMaxProps = 9; // UserRec.propSpec holds 9
constexpr int kMinPen = 1;
constexpr int kMaxPen = 32;
constexpr uint32_t kEllipseLength = 21;
constexpr uint32_t kDrawRecordSize = 10;

bool inRange(int32_t value, int32_t lo, int32_t hi) { return value >= lo && value <= hi; }

// A room position at payload offset `at`: v then h.
bool positionOk(const unsigned char *at) {
    // Reads four bytes and knows no length, so a caller must first have tested that the message
    // reaches past them.
    return inRange(readInt16(at), 0, kMaxPosV) && inRange(readInt16(at + 2), 0, kMaxPosH);
}

// Answers the sender before it returns 1, the refusing result, so a check can end with a single
// return; 0 lets the message through.
int32_t refuseAvatar(ServerState *serverState, MyState *state) {
    resetUser(serverState, state);
    return 1;
}

int32_t refuseDrawing(ServerState *serverState, MyState *state) {
    resetDraw(serverState, state);
    return 1;
}

int32_t screenPath(ServerState *serverState, MyState *state, const unsigned char *p,
                   uint32_t length) {
    if (length < kDrawRecordSize)
        return refuseDrawing(serverState, state);
    // Pen size and point count must lie inside the payload to be judged at all.
    if (length < kDrawRecordSize + 4)
        return refuseDrawing(serverState, state);
    // At least 14 bytes are present here, which covers both this field at bytes 10 and 11 and the
    // count at 12 and 13.
    if (!inRange(readInt16(p + 10), kMinPen, kMaxPen))
        return refuseDrawing(serverState, state);
    int32_t bound =
        static_cast<int32_t>(kDrawRecordSize) + 4 * static_cast<int32_t>(readInt16(p + 12));
    if (length < static_cast<uint32_t>(bound))
        return refuseDrawing(serverState, state);
    return 0;
}

} // namespace

// The values come from the server's record of the current user, not from the message, so this
// undoes a refused change only while that record still holds the old values.
void resetUser(ServerState *serverState, MyState * /*state*/) {
    ServerUserPtr sender = serverState->currentUser;
    sendMsgUserDesc(toUser(sender), sender, sender->user.faceNbr, sender->user.colorNbr,
                    sender->user.nbrProps, sender->user.propSpec);
    sendMsgUserMove(toUser(sender), sender, sender->user.roomPos);
}

// The answer is a delete command without data, sent to the current user alone.
void resetDraw(ServerState *serverState, MyState * /*state*/) {
    DrawRecord del{};
    del.link.nextOfst = 0;
    del.link.reserved = 0;
    del.drawCmd = DC_Delete;
    del.cmdLength = 0;
    del.dataOfst = 0;
    sendMsgDraw(toUser(serverState->currentUser), &del);
}

int32_t screenUserMove(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const unsigned char *p = msgPayload(message);
    // The length test must stay first: the || then skips positionOk when the payload is shorter
    // than the four bytes it reads.
    if (msgLength(message) < 4 || !positionOk(p))
        return refuseAvatar(serverState, state);
    return 0;
}

int32_t screenUserDesc(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const unsigned char *p = msgPayload(message);
    // Eight bytes cover the face at 0, the color at 2 and the 32-bit prop count at 4.
    if (msgLength(message) < 8 || !inRange(readInt32(p + 4), 0, kMaxProps) ||
        !inRange(readInt16(p), 0, kMaxFace) || !inRange(readInt16(p + 2), 0, kMaxColor))
        return refuseAvatar(serverState, state);
    return 0;
}

int32_t screenUserFace(ServerState *serverState, MyState *state, const ClientMsg *message) {
    if (msgLength(message) < 2 || !inRange(readInt16(msgPayload(message)), 0, kMaxFace))
        return refuseAvatar(serverState, state);
    return 0;
}

int32_t screenUserColor(ServerState *serverState, MyState *state, const ClientMsg *message) {
    if (msgLength(message) < 2 || !inRange(readInt16(msgPayload(message)), 0, kMaxColor))
        return refuseAvatar(serverState, state);
    return 0;
}

int32_t screenUserProp(ServerState *serverState, MyState *state, const ClientMsg *message) {
    if (msgLength(message) < 4 || !inRange(readInt32(msgPayload(message)), 0, kMaxProps))
        return refuseAvatar(serverState, state);
    return 0;
}

int32_t screenPropMove(ServerState * /*serverState*/, MyState * /*state*/,
                       const ClientMsg *message) {
    // The position follows the first four bytes, hence 4 + 4 = 8. A refusal here is only the
    // returned 1; nothing is sent back to the user.
    return msgLength(message) < 8 || !positionOk(msgPayload(message) + 4);
}

int32_t screenPropNew(ServerState * /*serverState*/, MyState * /*state*/,
                      const ClientMsg *message) {
    return msgLength(message) < 12 || !positionOk(msgPayload(message) + 8);
}

int32_t screenDraw(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const unsigned char *p = msgPayload(message);
    uint32_t length = msgLength(message);
    // Too short to hold its drawCmd field: a malformed drawing.
    if (length < 6)
        return refuseDrawing(serverState, state);
    // Only the low byte of the field selects the command, so 0x0102 is judged as 2.
    switch (static_cast<uint16_t>(readInt16(p + 4)) & 0xFF) {
    case DC_Detonate:
    case DC_Delete: return 0;
    case DC_Ellipse:
        // The exact length is tested first, which also keeps the pen size at bytes 10 and 11
        // inside the 21.
        if (length != kEllipseLength || !inRange(readInt16(p + 10), kMinPen, kMaxPen))
            return refuseDrawing(serverState, state);
        return 0;
    case DC_Path: return screenPath(serverState, state, p, length);
    case DC_Shape:
    // These two kinds are refused whatever they contain.
    case DC_Text: return refuseDrawing(serverState, state);
    default: return 0;
    }
}
