// The banned sound-name list: patterns read from the file named by argv[1],
// compiled in file order and tried first match first. This unit owns the
// nodes from load to release.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regexp/exec.h"
#include "regexp/listing.h"
#include "regexp/program.h"
#include "regexp/set.h"
#include "sound/sound.h"

// The usage hint goes to the host as the format itself, so it stays a literal.
#define USAGE_HINT                                                                                 \
    "To use regular expressions to limit sound file names, include \"../bin/hushwarden.so "        \
    "bad-sound-names-file\" in the plugin.conf file"

namespace {

constexpr size_t kTraceSize = 80;

// A file problem goes to the log, and at a reload to the operator as well.
#define REPORT(user, format, ...)                                                                  \
    do {                                                                                           \
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG, format, __VA_ARGS__);                         \
        if ((user) != nullptr)                                                                     \
            UserPrivateMessage(user, format, __VA_ARGS__);                                         \
    } while (0)

// The automaton's build and its blocks take host memory, as the nodes do.
constexpr RegExpSetMemory kHostMemory = {NewPtrClear, DisposePtr};

// One automaton for every pattern that it can hold; the rest, and all of
// them when the build finds no memory, stay on the plain path.
void buildAutomaton(MyState *state) {
    int32_t n = 0;
    for (REList *node = state->reList; node != nullptr; node = node->next) {
        vek_re_prefilter_make(&node->dfa, &node->pre);
        ++n;
    }
    const RegExpDfa **progs = nullptr;
    unsigned char *plain = nullptr;
    if (n > 0) {
        progs = static_cast<const RegExpDfa **>(NewPtrClear(sizeof(RegExpDfa *) * n));
        plain = static_cast<unsigned char *>(NewPtrClear(static_cast<size_t>(n)));
    }
    if (progs != nullptr && plain != nullptr) {
        int32_t i = 0;
        for (REList *node = state->reList; node != nullptr; node = node->next)
            progs[i++] = &node->dfa;
        state->reSet = vek_re_set_build(progs, n, VEK_RE_SET_DEFAULT_BUDGET, &kHostMemory, plain);
    }
    int32_t i = 0;
    state->plainCount = 0;
    for (REList *node = state->reList; node != nullptr; node = node->next, ++i) {
        node->plain = state->reSet != nullptr ? plain[i] : 1;
        state->plainCount += node->plain;
    }
    if (progs != nullptr)
        DisposePtr(progs);
    if (plain != nullptr)
        DisposePtr(plain);
}

// "expression N" and the pattern's listing: the list command's lines for one
// pattern, and the tail of the match trace.
void listExpression(ServerUserPtr user, int32_t i, const REList *node) {
    char heading[kTraceSize];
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
    vek_re_set_free(state->reSet, &kHostMemory);
    state->reSet = nullptr;
    state->plainCount = 0;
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
    bool outOfMemory = false;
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

        auto *list = static_cast<REList *>(NewPtrClear(sizeof(REList)));
        if (list == nullptr) {
            outOfMemory = true; // keep what was read so far, without a word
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
    }
    // A read error must not pass for the end of the file: the patterns read
    // before it stay, and the operator learns that the rest is missing.
    if (!outOfMemory && r.error != 0)
        REPORT(user, "Read failed %s, errno=%d, on file %s", strerror(r.error), r.error, fn);
    bannedClose(&r);
    buildAutomaton(state);
}

// The automaton names the first of its patterns that matches; the plain ones
// before it are tried in list order, so the verdict and the traced expression
// are those of trying every pattern in turn. Back references share one step
// budget per cue: a cue that exhausts it is refused, so that a crafted name
// cannot slip through by making the check give up.
int32_t isBadSoundName(ServerState * /*serverState*/, MyState *state, const char *name) {
    int32_t first = VEK_RE_SET_UNDECIDED;
    if (state->reSet != nullptr) {
        first = vek_re_set_find(state->reSet, name);
        if (first >= 0 && state->debug == 0)
            return 1;
    }
    if (state->reList == nullptr || (first == VEK_RE_SET_NONE && state->plainCount == 0))
        return 0;
    bool decided = first != VEK_RE_SET_UNDECIDED;
    ReExecOptions options = kReDefaultOptions;
    RegExpMatches matches = {};
    int32_t i = 0;
    for (REList *node = state->reList; node != nullptr; node = node->next, ++i) {
        if (decided && i == first) {
            trace(name, i + 1, node); // only reached while tracing
            return 1;
        }
        if ((decided && node->plain == 0) || vek_re_prefilter_pass(&node->pre, name) == 0)
            continue;
        ReExecReport report;
        if (reExec(&node->dfa, name, &matches, &options, &report) != 0) {
            if (state->debug != 0)
                trace(name, i + 1, node);
            return 1;
        }
        if (report.overBudget) {
            if (node->budgetLogged == 0) {
                node->budgetLogged = 1;
                FormattedLogMessage(nullptr, HUSHWARDEN_TAG,
                                    "Expression %d (line %d of %s) ran out of its match budget; "
                                    "the sound cue was refused",
                                    i + 1, node->line, state->argv[1]);
            }
            return 1;
        }
        options.budget = options.budget > report.steps ? options.budget - report.steps : 1;
    }
    return 0;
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
    if (state->reSet != nullptr)
        bytes += state->reSet->bytes;
    return bytes;
}
