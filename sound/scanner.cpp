// The chat prefix scanner: sound cues, face marks and coordinate marks at the
// head of a chat text.
#include <string.h>

#include "cue_name.h"
#include "sound/sound.h"

namespace {

constexpr size_t kMaxFaces = 2;

using cue::isPrefixChar;

bool isFaceOpener(unsigned char c) { return c == ':' || c == ';'; }
bool isFaceCloser(unsigned char c) { return c == '0' || isPrefixChar(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isCoordChar(unsigned char c) { return isDigit(c) || c == '-'; }

// The text as the scanner reads it: nothing at or past its end is touched, and
// a position there reads as the end (0).
struct Text {
    const unsigned char *bytes;
    size_t length;
    unsigned char at(size_t i) const { return i < length ? bytes[i] : 0; }
};

// Past the number pair of a coordinate mark; ndx is on its first digit.
size_t skipCoordinates(Text text, size_t ndx) {
    while (isCoordChar(text.at(ndx)))
        ++ndx;
    if (text.at(ndx) == ' ')
        ++ndx;
    if (text.at(ndx) == ',')
        ++ndx;
    while (isCoordChar(text.at(ndx)))
        ++ndx;
    if (text.at(ndx) == ' ')
        ++ndx;
    if (text.at(ndx) == ',')
        ++ndx;
    if (text.at(ndx) == ' ')
        ++ndx;
    return ndx;
}

} // namespace

int32_t checksound(const char *command, ServerState *serverState, MyState *state) {
    return checkSoundHead(command, strlen(command), serverState, state);
}

int32_t checkSoundHead(const char *command, size_t length, ServerState *serverState,
                       MyState *state) {
    ServerUserPtr sender = serverState->currentUser;
    const Text text = {reinterpret_cast<const unsigned char *>(command), length};
    size_t ndx = 0;
    bool isSound = false;
    size_t numFace = 0; // wide enough for any payload

    for (;;) {
        unsigned char c = text.at(ndx);
        if (c == '\0' || !isPrefixChar(c))
            break;

        if (c == '@') {
            ++ndx;
            if (isDigit(text.at(ndx)))
                ndx = skipCoordinates(text, ndx);
            continue;
        }

        if (c == ')') {
            if (isSound) {
                UserMessage(sender, "Too many sounds");
                return 1;
            }
            // The name is found, copied and lower-cased in one pass over at
            // most a cue's size of the text.
            char soundName[cue::kCopySize];
            const size_t from = ndx + 1;
            const cue::NameEnd name = cue::copyName(text.bytes + from, text.length - from,
                                                    soundName, &state->asciiLowerTable);
            if (name.tooLong()) {
                UserMessage(sender, "Sound name too long");
                return 1;
            }
            if (isBadSoundCue(serverState, state, soundName, 1 + name.length) != 0)
                return 1; // banned names are refused without a word
            ndx = from + name.length;
            if (text.at(ndx) == ' ')
                ++ndx;
            isSound = true;
            continue;
        }

        if (c == '|') {
            ++ndx;
            ++numFace;
            continue;
        }

        if (isFaceOpener(c)) {
            unsigned char closer = text.at(ndx + 1);
            if (closer == '\0' || !isFaceCloser(closer))
                break;
            ndx += 2;
            ++numFace;
            continue;
        }

        ++ndx; // '[', '(', '\\', '/', '!', '%', '^': skipped, not counted
    }

    if (numFace > kMaxFaces) {
        UserMessage(sender, "Stop making faces");
        return 1;
    }
    return 0;
}
