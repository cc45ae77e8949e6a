// The chat prefix scanner: sound cues, face marks and coordinate marks at the
// head of a chat text.
#include <string.h>

#include "sound/sound.h"

namespace {

constexpr size_t kCueSize = 32; // a cue text of 31 characters, ')' included, and its NUL
constexpr size_t kMaxFaces = 2;

// The characters that open a mark at the head of a chat text.
constexpr char kPrefixChars[] = ":;|[()\\/!@%^";

// Character classes of the scanner, one table lookup a byte: a sound name is
// read byte by byte on every chat line that holds a cue.
enum : unsigned char { kPrefix = 1, kNameStop = 2 };
struct ByteClasses {
    unsigned char of[256];
};
constexpr ByteClasses makeByteClasses() {
    ByteClasses t{};
    for (const char *p = kPrefixChars; *p != '\0'; ++p)
        t.of[static_cast<unsigned char>(*p)] = kPrefix | kNameStop;
    t.of[static_cast<unsigned char>(' ')] =
        kNameStop; // only the space besides them ends a name; a tab is part of it
    return t;
}
constexpr ByteClasses kByteClasses = makeByteClasses();

bool isPrefixChar(unsigned char c) { return (kByteClasses.of[c] & kPrefix) != 0; }
bool isNameStop(unsigned char c) { return (kByteClasses.of[c] & kNameStop) != 0; }
bool isFaceOpener(unsigned char c) { return c == ':' || c == ';'; }
bool isFaceCloser(unsigned char c) { return c == '0' || isPrefixChar(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isCoordChar(unsigned char c) { return isDigit(c) || c == '-'; }

unsigned char at(const char *text, size_t i) { return static_cast<unsigned char>(text[i]); }

// Past the number pair of a coordinate mark; ndx is on its first digit.
size_t skipCoordinates(const char *text, size_t ndx) {
    while (isCoordChar(at(text, ndx)))
        ++ndx;
    if (at(text, ndx) == ' ')
        ++ndx;
    if (at(text, ndx) == ',')
        ++ndx;
    while (isCoordChar(at(text, ndx)))
        ++ndx;
    if (at(text, ndx) == ' ')
        ++ndx;
    if (at(text, ndx) == ',')
        ++ndx;
    if (at(text, ndx) == ' ')
        ++ndx;
    return ndx;
}

} // namespace

int32_t checksound(const char *command, ServerState *serverState, MyState *state) {
    ServerUserPtr sender = serverState->currentUser;
    size_t ndx = 0;
    bool isSound = false;
    size_t numFace = 0; // wide enough for any payload

    for (;;) {
        unsigned char c = at(command, ndx);
        if (c == '\0' || !isPrefixChar(c))
            break;

        if (c == '@') {
            ++ndx;
            if (isDigit(at(command, ndx)))
                ndx = skipCoordinates(command, ndx);
            continue;
        }

        if (c == ')') {
            if (isSound) {
                UserMessage(sender, "Too many sounds");
                return 1;
            }
            // One pass finds the name's end, copies it and lower-cases it; a
            // name that reaches a 32nd character of the cue is too long.
            const LowerCase lower = lowerCase();
            char soundName[kCueSize];
            soundName[0] = ')';
            size_t space = ndx + 1;
            for (unsigned char n; (n = at(command, space)) != '\0' && !isNameStop(n); ++space) {
                if (space - ndx >= kCueSize - 1) {
                    UserMessage(sender, "Sound name too long");
                    return 1;
                }
                soundName[space - ndx] = lowerByte(lower, n);
            }
            soundName[space - ndx] = '\0';
            if (isBadSoundName(serverState, state, soundName) != 0)
                return 1; // banned names are refused without a word
            ndx = space;
            if (at(command, ndx) == ' ')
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
            unsigned char closer = at(command, ndx + 1);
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
