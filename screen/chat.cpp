// Chat text intake: plain and encoded talk, whispers and broadcasts go to the
// operator commands, then to the sound and face limits.
#include <string.h>

#include "commands/commands.h"
#include "screen/screen.h"
#include "sound/sound.h"

namespace {

constexpr size_t kDecodedSize = 256; // n is at most 255, so a NUL always fits
constexpr int32_t kMaxTextLength = 255;

// The plain text at payload offset `offset`, or null when the payload holds no
// NUL from there on: then the text would run past the message.
const char *plainText(const ClientMsg *message, uint32_t offset) {
    uint32_t length = msgLength(message);
    if (length <= offset)
        return nullptr;
    const unsigned char *text = msgPayload(message) + offset;
    if (memchr(text, 0, length - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(text);
}

// A decoded text, from an XString prefix P: n = P - 3 must lie in 0..255.
bool textLengthOk(int32_t n) { return static_cast<uint32_t>(n) <= kMaxTextLength; }

int32_t screenText(ServerState *serverState, MyState *state, const char *text) {
    if (isCommandExecuted(serverState, state, text) != 0)
        return 1;
    return checksound(text, serverState, state);
}

// Decodes the n encoded bytes at src into a zero-filled buffer of this call,
// screens the text, and logs a decoded length that differs from n. The log
// line's format stays a literal at each call site, where the compiler checks it.
enum class Encoded { Talk, Whisper };

int32_t screenEncoded(ServerState *serverState, MyState *state, const unsigned char *src, int32_t n,
                      uint32_t length, Encoded kind) {
    char buf[kDecodedSize];
    memset(buf, 0, sizeof buf);
    DecryptCString(src, buf, n, 0);
    if (screenText(serverState, state, buf) != 0)
        return 1;

    auto decoded = static_cast<int32_t>(strlen(buf));
    if (decoded == n)
        return 0;
    auto shown = static_cast<int32_t>(length);
    if (kind == Encoded::Talk)
        FormattedLogMessage(serverState->currentUser, HUSHWARDEN_TAG,
                            "XTALK processed length error, length %d, strlen %d - \"%s\"", shown,
                            decoded, buf);
    else
        FormattedLogMessage(serverState->currentUser, HUSHWARDEN_TAG,
                            "XWHISPER processed length error, length %d, strlen %d - \"%s\"", shown,
                            decoded, buf);
    return 0;
}

} // namespace

int32_t screenTalk(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const char *text = plainText(message, 0);
    if (text == nullptr)
        return 1;
    return screenText(serverState, state, text);
}

int32_t screenWhisper(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const char *text = plainText(message, CHAT_TARGET_SIZE);
    if (text == nullptr)
        return 1;
    return screenText(serverState, state, text);
}

int32_t screenBroadcast(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const char *text = plainText(message, 0);
    if (text == nullptr)
        return 1;
    return checksound(text, serverState, state);
}

int32_t screenXTalk(ServerState *serverState, MyState *state, const ClientMsg *message) {
    uint32_t length = msgLength(message);
    if (length <= 1)
        return 0;
    const unsigned char *p = msgPayload(message);
    int32_t n = static_cast<int32_t>(readUInt16(p)) - XSTRING_PREFIX_BIAS;
    if (!textLengthOk(n) || static_cast<uint32_t>(n) + XSTRING_PREFIX_BIAS > length)
        return 1;

    return screenEncoded(serverState, state, p + XSTRING_PREFIX_SIZE, n, length, Encoded::Talk);
}

int32_t screenXWhisper(ServerState *serverState, MyState *state, const ClientMsg *message) {
    ServerUserPtr sender = serverState->currentUser;
    uint32_t length = msgLength(message);
    if (length <= 1) {
        FormattedLogMessage(sender, HUSHWARDEN_TAG,
                            "XWHISPER message invalid length, message->length=%d",
                            static_cast<int32_t>(length));
        return 1;
    }
    const unsigned char *p = msgPayload(message);
    // Without a whole prefix in the payload, P counts as 0 (n shows -3).
    uint32_t prefixEnd = CHAT_TARGET_SIZE + XSTRING_PREFIX_SIZE;
    int32_t prefix = length >= prefixEnd ? readUInt16(p + CHAT_TARGET_SIZE) : 0;
    int32_t n = prefix - XSTRING_PREFIX_BIAS;
    if (!textLengthOk(n) ||
        static_cast<uint32_t>(n) + XSTRING_PREFIX_BIAS + CHAT_TARGET_SIZE > length) {
        FormattedLogMessage(sender, HUSHWARDEN_TAG,
                            "XWHISPER message invalid length, length=%d, message->length=%d", n,
                            static_cast<int32_t>(length));
        return 1;
    }

    return screenEncoded(serverState, state, p + prefixEnd, n, length, Encoded::Whisper);
}
