// Sound and face limits: the chat prefix scanner, and the banned sound-name
// list, which owns its nodes: load, reload, release, match, listing and trace.
#ifndef HUSHWARDEN_SOUND_SOUND_H
#define HUSHWARDEN_SOUND_SOUND_H

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "state/state.h"

// Scans the head of a chat text; 1 to refuse it (the sender has been told why,
// unless a banned name was found), 0 to let it through.
int32_t checksound(const char *command, ServerState *serverState, MyState *state);
// The same for a text whose length (the place of its NUL) is known: nothing at
// or past command + length is read.
int32_t checkSoundHead(const char *command, size_t length, ServerState *serverState,
                       MyState *state);

// Rebuilds state->reList from the file named by argv[1]; user is the operator
// who asked for a reload, or null at load.
void loadRegularExpressions(MyState *state, ServerUserPtr user);

// Releases every node; reList ends up null.
void freeReList(MyState *state);

// Lower-cases s in place, byte by byte, as tolower does in the default locale.
void makeLowerCase(char *s);

// tolower of the current locale, fetched once for a whole text: glibc's own
// table, which is what its tolower reads, or tolower itself elsewhere.
#ifdef __GLIBC__
typedef const int32_t *LowerCase;
inline LowerCase lowerCase() { return *__ctype_tolower_loc(); }
inline char lowerByte(LowerCase table, unsigned char c) { return static_cast<char>(table[c]); }
#else
typedef int LowerCase;
inline LowerCase lowerCase() { return 0; }
inline char lowerByte(LowerCase, unsigned char c) { return static_cast<char>(tolower(c)); }
#endif

// 1 when a pattern of the list matches the cue text name.
int32_t isBadSoundName(ServerState *serverState, MyState *state, const char *name);
// The same for a cue text whose length the caller knows (name[length] is its
// NUL), so that it is not counted again.
int32_t isBadSoundCue(ServerState *serverState, MyState *state, const char *name, size_t length);

// "expression N" and the listing of each pattern, to the log and privately to user.
void listExpressions(MyState *state, ServerUserPtr user);

// The most host memory that a loaded list holds: a file that would take more
// is read up to there, and the rest is left out with a line to the log.
inline constexpr size_t kBannedMaxHeld = size_t{256} << 20;

// Bytes of host memory that the compiled list holds.
size_t bannedListBytes(const MyState *state);

// The banned file's lines as the loader reads them: at most 511 bytes a read,
// up to and including the next line feed; every read is one numbered line.
// No banned list needs more than kBannedMaxBytes: a larger file is refused
// before any line is read, and reading stops there if the file grows.
enum { kBannedLineSize = 512, kBannedMaxBytes = 16 * 1024 * 1024, kBannedBufferSize = 4096 };
typedef struct BannedReader {
    int fd; // -1 once closed
    const char *fn;
    char line[kBannedLineSize]; // as read: line feed kept, not lower-cased
    size_t length;              // bytes read into line, NULs included
    int32_t lineno;             // 1-based number of this line or piece
    int error;                  // errno of a read error, else 0
    char buffer[kBannedBufferSize];
    size_t have, at; // bytes in buffer, and the next one to take
    size_t total;    // bytes read from the file so far
    bool end;        // the file said it has no more
} BannedReader;

// Opens fn for reading without blocking, also in its reads: 0, or an errno
// value (EISDIR for a directory, EINVAL for a FIFO or device, EFBIG for a
// regular file above kBannedMaxBytes; open itself refuses a socket with
// ENXIO). On a refusal nothing stays open.
int bannedOpen(BannedReader *r, const char *fn);
// 1 with the next line or piece in r->line; 0 at the end or on a read error
// (r->error: EAGAIN for a read that would block, EFBIG past kBannedMaxBytes,
// else the read's errno).
int bannedNext(BannedReader *r);
void bannedClose(BannedReader *r);

#endif // HUSHWARDEN_SOUND_SOUND_H
