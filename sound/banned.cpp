// The banned sound-name list: patterns read from the file named by argv[1],
// compiled in file order and tried first match first. This unit owns the
// nodes from load to release.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "banned_internal.h"
#include "regexp/listing.h"
#include "regexp/program.h"

// The usage hint goes to the host as the format itself, so it stays a literal.
#define USAGE_HINT                                                                                 \
    "To use regular expressions to limit sound file names, include \"../bin/hushwarden.so "        \
    "bad-sound-names-file\" in the plugin.conf file"

namespace {

// A file problem goes to the log, and at a reload to the operator as well.
#define REPORT(user, format, ...)                                                                  \
    do {                                                                                           \
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG, format, __VA_ARGS__);                         \
        if ((user) != nullptr)                                                                     \
            UserPrivateMessage(user, format, __VA_ARGS__);                                         \
    } while (0)

// "expression N" and the pattern's listing: the list command's lines for one
// pattern, and the tail of the match trace.
void listExpression(ServerUserPtr user, int32_t i, const REList *node) {
    char heading[kReLineSize];
    snprintf(heading, sizeof heading, "expression %d", i);
    logline(user, heading);
    dfadump(user, node->dfa.dfa);
}

void trace(const char *name, int32_t i, const REList *node) {
    logline(nullptr, name);
    listExpression(nullptr, i, node);
}

} // namespace

int bannedOpen(BannedReader *r, const char *fn) {
    r->fd = -1;
    r->fn = fn;
    r->length = 0;
    r->line[0] = '\0';
    r->lineno = 0;
    r->error = 0;
    r->have = r->at = r->total = 0;
    r->end = false;
    // Non-blocking, so that a FIFO without a writer cannot hold the host's
    // thread, and kept for the reads: a file that the kernel calls regular but
    // that has nothing to give (a /proc log) fails its read instead of waiting.
    int fd = open(fn, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_size > kBannedMaxBytes)
        err = EFBIG;
    if (err != 0) {
        close(fd);
        return err;
    }
    r->fd = fd;
    return 0;
}

namespace {

// Refills the buffer; false at the end of the file or on an error. Never
// reads more than one byte past kBannedMaxBytes in all.
bool refill(BannedReader *r) {
    if (r->end || r->error != 0)
        return false;
    size_t room = sizeof r->buffer;
    if (kBannedMaxBytes + 1 - r->total < room)
        room = kBannedMaxBytes + 1 - r->total;
    ssize_t got;
    do
        got = read(r->fd, r->buffer, room);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        r->error = errno != 0 ? errno : EIO;
        return false;
    }
    r->total += static_cast<size_t>(got);
    if (r->total > kBannedMaxBytes) {
        r->error = EFBIG; // it grew past what was checked at the open
        return false;
    }
    if (got == 0) {
        r->end = true;
        return false;
    }
    r->have = static_cast<size_t>(got);
    r->at = 0;
    return true;
}

} // namespace

int bannedNext(BannedReader *r) {
    // As fgets into 512 bytes, but counting the bytes read, NULs included.
    size_t n = 0;
    bool eol = false;
    while (n < kBannedLineSize - 1 && !eol) {
        if (r->at == r->have && !refill(r))
            break;
        const char *from = r->buffer + r->at;
        size_t take = r->have - r->at;
        if (take > kBannedLineSize - 1 - n)
            take = kBannedLineSize - 1 - n;
        const void *nl = memchr(from, '\n', take);
        if (nl != nullptr) {
            take = static_cast<size_t>(static_cast<const char *>(nl) - from) + 1;
            eol = true;
        }
        memcpy(r->line + n, from, take);
        n += take;
        r->at += take;
    }
    r->line[n] = '\0';
    r->length = n;
    if (r->error != 0 || n == 0)
        return 0; // a piece cut off by an error is not a line
    ++r->lineno;
    return 1;
}

void bannedClose(BannedReader *r) {
    if (r->fd >= 0)
        close(r->fd);
    r->fd = -1;
}

void makeLowerCase(char *s) {
    const LowerCase lower = lowerCase();
    for (; *s != '\0'; ++s)
        *s = lowerByte(lower, static_cast<unsigned char>(*s));
}

void freeReList(MyState *state) {
    reListFree(&state->list, &state->listScratch);
    state->listBudgetLogged = 0;
    state->listOverBudget = 0;
    while (state->reList != nullptr) {
        REList *node = state->reList;
        state->reList = node->next;
        DisposePtr(node);
    }
}

void loadRegularExpressions(MyState *state, ServerUserPtr user) {
    // The old list goes first, whatever the file turns out to be.
    freeReList(state);

    if (state->argc <= 1) {
        if (user != nullptr)
            UserPrivateMessage(user, USAGE_HINT);
        else
            FormattedLogMessage(nullptr, HUSHWARDEN_TAG, USAGE_HINT);
        return;
    }

    const char *fn = state->argv[1];
    BannedReader r;
    int err = bannedOpen(&r, fn);
    if (err == EFBIG) {
        REPORT(user, "Open failed: %s is larger than %d bytes", fn, kBannedMaxBytes);
        return;
    }
    if (err != 0) {
        REPORT(user, "Open failed %s, errno=%d, on file %s", strerror(err), err, fn);
        return;
    }

    REList **last = &state->reList;
    enum { kRead, kFull, kNoMemory } stop = kRead;
    int32_t kept = 0;
    while (bannedNext(&r)) {
        char *line = r.line;
        if (line[0] == '#')
            continue;
        size_t linelen = strlen(line);
        if (linelen > 0 && line[linelen - 1] == '\n')
            line[--linelen] = '\0';
        if (linelen == 0)
            continue;
        makeLowerCase(line);

        // Whatever the file, the list and what screens it stay within their bound.
        if (bannedLoadBytesAtMost(kept + 1) > kBannedMaxHeld) {
            stop = kFull;
            break;
        }
        auto *list = static_cast<REList *>(NewPtrClear(sizeof(REList)));
        if (list == nullptr) {
            stop = kNoMemory; // keep what was read so far
            break;
        }
        if (vek_re_comp(&list->dfa, line) != 0) {
            REPORT(user, "Error %s in regular expression on line %d of %s", list->dfa.error,
                   r.lineno, fn);
            DisposePtr(list);
            continue;
        }
        list->next = nullptr;
        list->line = r.lineno;
        *last = list;
        last = &list->next;
        ++kept;
    }
    // A stop must not pass for the end of the file: the patterns read before
    // it stay, and the operator learns that the rest is missing, and why.
    if (stop == kFull)
        REPORT(user,
               "The banned list stopped at line %d of %s: %d patterns kept, as many as %d MiB "
               "of memory hold",
               r.lineno, fn, kept, static_cast<int>(kBannedMaxHeld >> 20));
    else if (stop == kNoMemory)
        REPORT(user, "The banned list stopped at line %d of %s: memory ran out after %d patterns",
               r.lineno, fn, kept);
    else if (r.error != 0)
        REPORT(user, "Read failed %s, errno=%d, on file %s", strerror(r.error), r.error, fn);
    bannedClose(&r);
    if (!bannedBuild(state) && stop != kNoMemory)
        REPORT(user,
               "The banned list of %s: memory ran out for its tables after %d patterns; "
               "all of them are in force, screened more slowly",
               fn, kept);
}

namespace {

// A program's node: its record lies in it.
const REList *nodeOf(const ReListProgram *p) {
    return reinterpret_cast<const REList *>(reinterpret_cast<const char *>(p) -
                                            offsetof(REList, re));
}

} // namespace

// The verdict and the traced expression are those of trying every pattern
// in turn (the list matcher's). A cue that exhausts the budget is refused,
// so that a crafted name cannot slip through by making the check give up.
int32_t isBadSoundName(ServerState *serverState, MyState *state, const char *name) {
    return isBadSoundCue(serverState, state, name, strnlen(name, RE_CUE_LENGTH + 1));
}

int32_t isBadSoundCue(ServerState * /*serverState*/, MyState *state, const char *name,
                      size_t length) {
    state->listOverBudget = 0;
    state->listWork = 0;
    state->listTried = 0;
    state->listRanOutAt = 0;
    state->listRanOutLine = 0;
    if (state->reList == nullptr)
        return 0;
    const ReListResult r = reListFindCue(
        &state->list, name, length, state->debug != 0 ? RE_LIST_FIRST : 0, &state->listScratch);
    state->listWork = r.work;
    state->listTried = r.tried;
    if (r.verdict == reListNone)
        return 0;
    if (r.verdict == reListMatch) {
        // While tracing, a back reference that ran out before the first match
        // changes nothing: the cue is refused by the match either way.
        if (state->debug != 0)
            trace(name, r.first + 1, nodeOf(reListProgramAt(&state->list, r.first)));
        return 1;
    }
    const REList *node = nodeOf(reListProgramAt(&state->list, r.ranOutAt));
    state->listOverBudget = 1;
    state->listRanOutAt = r.ranOutAt + 1;
    state->listRanOutLine = node->line;
    if (state->debug != 0) {
        // Traced, every such refusal is explained, with its cue.
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG,
                            "Trace: %.240s refused: the match budget ran out at expression %d "
                            "(line %d of %s)",
                            name, state->listRanOutAt, state->listRanOutLine, state->argv[1]);
    } else if (state->listBudgetLogged == 0) {
        state->listBudgetLogged = 1;
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG,
                            "The banned list ran out of its match budget at expression %d (line "
                            "%d of %s); the sound cue was refused",
                            state->listRanOutAt, state->listRanOutLine, state->argv[1]);
    }
    return 1;
}

void listExpressions(MyState *state, ServerUserPtr user) {
    int32_t i = 0;
    for (const REList *node = state->reList; node != nullptr; node = node->next)
        listExpression(user, ++i, node);
}

size_t bannedListBytes(const MyState *state) {
    size_t bytes = 0;
    for (const REList *node = state->reList; node != nullptr; node = node->next)
        bytes += sizeof(REList);
    return bytes + reListBytes(&state->list);
}
