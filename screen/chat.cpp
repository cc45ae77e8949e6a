// Chat text intake: plain and encoded talk, whispers and broadcasts go to the
// operator commands, then to the sound and face limits.
#include <string.h>

#include "commands/commands.h"
#include "screen/screen.h"
#include "sound/sound.h"

namespace {

constexpr size_t kDecodedSize = 256; // n is at most 255, so a NUL always fits
constexpr int32_t kMaxTextLength = 255;

// A chat text and its length, the place of its NUL: found once, here, and
// handed down so that no check looks for the end again.
struct ChatText {
    const char *text; // null when there is none
    size_t length;
};

// The plain text at payload offset `offset`, or none when the payload holds no
// NUL from there on: then the text would run past the message.
ChatText plainText(const ClientMsg *message, uint32_t offset) {
    uint32_t length = msgLength(message);
    if (length <= offset)
        return {nullptr, 0};
    const unsigned char *text = msgPayload(message) + offset;
    const void *nul = memchr(text, 0, length - offset);
    if (nul == nullptr)
        return {nullptr, 0};
    return {reinterpret_cast<const char *>(text),
            static_cast<size_t>(static_cast<const unsigned char *>(nul) - text)};
}

// A decoded text, from an XString prefix P: n = P - 3 must lie in 0..255.
bool textLengthOk(int32_t n) { return static_cast<uint32_t>(n) <= kMaxTextLength; }

int32_t screenText(ServerState *serverState, MyState *state, ChatText t) {
    if (isCommandExecuted(serverState, state, t.text) != 0)
        return 1;
    return checkSoundHead(t.text, t.length, serverState, state);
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
    const size_t textLength = strlen(buf);
    if (screenText(serverState, state, {buf, textLength}) != 0)
        return 1;

    auto decoded = static_cast<int32_t>(textLength);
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
    const ChatText t = plainText(message, 0);
    if (t.text == nullptr)
        return 1;
    return screenText(serverState, state, t);
}

int32_t screenWhisper(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const ChatText t = plainText(message, CHAT_TARGET_SIZE);
    if (t.text == nullptr)
        return 1;
    return screenText(serverState, state, t);
}

int32_t screenBroadcast(ServerState *serverState, MyState *state, const ClientMsg *message) {
    const ChatText t = plainText(message, 0);
    if (t.text == nullptr)
        return 1;
    return checkSoundHead(t.text, t.length, serverState, state);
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
