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

#include "banned_internal.h"
#include "regexp/engine.h"
#include "regexp/listing.h"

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
    reSetFree(state->reSet, &kHostMemory);
    state->reSet = nullptr;
    reIndexFree(state->reIndex, &kHostMemory);
    state->reIndex = nullptr;
    if (state->nodes != nullptr)
        DisposePtr(state->nodes);
    state->nodes = nullptr;
    state->listScreen = nullptr;
    state->listStamps = nullptr;
    state->plainList = nullptr;
    state->plainCount = 0;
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

// One cue against the list: its digest, the one budget, and where the walk is.
struct Screening {
    MyState *state;
    const char *name;
    RePrefilterCue cue;
    ReBudget budget;
    int32_t ranOutAt; // expression number where the budget ran out, or 0
    int32_t ranOutLine;
    bool indexed;   // the index holds this cue's candidates
    bool digested;  // cue holds the name's digest: made for the first prefilter
    int32_t answer; // the automata's: reSetFind's result, RE_SET_UNDECIDED without them
};

enum Tried { kNoMatch, kMatched, kRanOut };

// A stamp is the epoch of its cue and the verdict in the low bit.
constexpr uint32_t kLastEpoch = UINT32_MAX >> 1;

bool ranOut(Screening &sc, const REList *node) {
    sc.ranOutAt = node->number;
    sc.ranOutLine = node->line;
    return false;
}

// Whether a plain pattern passes its prefilter, counted. A class of equal
// prefilters is checked once a cue: the others read its stamp. False in
// *within when the budget ran out first.
bool passes(Screening &sc, const REList *node, bool *within) {
    MyState *state = sc.state;
    uint32_t *stamp = nullptr;
    if (state->listScreen != nullptr) {
        stamp = &state->listStamps[state->listScreen[node->number - 1] >> kScreenClassShift];
        if (*stamp >> 1 == state->listEpoch) {
            *within = reBudgetCharge(&sc.budget, kReSharedVerdictCost) || ranOut(sc, node);
            return *within && (*stamp & 1) != 0;
        }
    }
    *within = reBudgetCharge(&sc.budget, kRePrefilterCost) || ranOut(sc, node);
    if (!*within)
        return false;
    if (!sc.digested) {
        rePrefilterCue(sc.name, &sc.cue);
        sc.digested = true;
    }
    const bool pass = rePrefilterPass(&node->pre, &sc.cue) != 0;
    if (stamp != nullptr)
        *stamp = state->listEpoch << 1 | (pass ? 1u : 0u);
    return pass;
}

// One plain pattern: its prefilter, then the matcher, every unit counted
// against the cue's one budget.
Tried tryPlain(Screening &sc, REList *node) {
    bool within = true;
    if (!passes(sc, node, &within))
        return within ? kNoMatch : kRanOut;
    ReExecOptions options = kReDefaultOptions;
    options.budget = reBudgetLeftForCall(&sc.budget);
    ReExecReport report = {};
    RegExpMatches matches = {};
    const int matched = reExec(&node->dfa, sc.name, &matches, &options, &report);
    ++sc.state->listTried;
    within = reBudgetCharge(&sc.budget, kReCallCost + node->items + report.steps);
    if (matched != 0)
        return kMatched;
    if (report.overBudget || !within) {
        ranOut(sc, node);
        return kRanOut;
    }
    return kNoMatch;
}

// Whether the pattern numbered c + 1 (node, when the caller holds it) is of
// the kind walked and no twin: the screening array says, without the node.
bool ofKind(const MyState *state, int32_t c, const REList *node, bool backRef) {
    if (state->listScreen != nullptr) {
        const uint32_t k = state->listScreen[c];
        return (k & kScreenTwin) == 0 && ((k & kScreenBackRef) != 0) == backRef;
    }
    return node != nullptr && node->twin == 0 && (node->backRef != 0) == backRef;
}

// One candidate, numbered c + 1, of the kind walked (with or without a back
// reference): 0 to go on, its expression number when it matches, -1 when
// the budget ran out. A twin is never tried: its twin came first.
int32_t tryCandidate(Screening &sc, int32_t c, REList *node, bool backRef) {
    if (node != nullptr && node->twin != 0) // the walk of every node reads it all the same
        return reBudgetCharge(&sc.budget, kReSharedVerdictCost) || ranOut(sc, node) ? 0 : -1;
    if (!ofKind(sc.state, c, node, backRef))
        return 0;
    const Tried t = tryPlain(sc, node != nullptr ? node : sc.state->nodes[c]);
    return t == kNoMatch ? 0 : t == kMatched ? c + 1 : -1;
}

// The first plain pattern of the kind walked before expression `limit` (0:
// all of them) that matches: the index's candidates when it holds the cue's,
// else every plain pattern in list order. 0 for none, -1 when the budget ran
// out first. A pattern that the index decides (its literal alone, never one
// with a back reference) matches without its node or the matcher.
int32_t firstPlain(Screening &sc, bool backRef, int32_t limit) {
    const ReIndex *ix = sc.state->reIndex;
    if (ix != nullptr && sc.indexed) {
        ReIndexWalk walk = {};
        for (int32_t c = reIndexNext(ix, &walk, 0); c >= 0 && (limit == 0 || c + 1 < limit);
             c = reIndexNext(ix, &walk, c + 1)) {
            if (walk.matched != 0 && !backRef)
                return c + 1; // its expression number: its node is not read
            if (int32_t found = tryCandidate(sc, c, nullptr, backRef))
                return found;
        }
        return 0;
    }
    for (REList *node = sc.state->plainList; node != nullptr; node = node->nextPlain) {
        if (limit != 0 && node->number >= limit)
            break;
        if (int32_t found = tryCandidate(sc, node->number - 1, node, backRef))
            return found;
    }
    return 0;
}

// The lowest expression number (from 1) without a back reference that
// matches, 0 for none, -1 when the budget ran out first. The automaton
// answers for the patterns it holds; the plain ones before its answer are
// tried in list order.
int32_t firstWithoutBackReference(Screening &sc) {
    MyState *state = sc.state;
    const int32_t first = sc.answer;
    if (first != RE_SET_UNDECIDED) {
        // Only the plain patterns before the automaton's answer can lower it.
        const int32_t below = first >= 0 ? first + 1 : 0;
        const int32_t found = firstPlain(sc, false, below);
        return found != 0 ? found : below;
    }
    // A subject longer than the automaton decides: every pattern in turn.
    for (REList *node = state->reList; node != nullptr; node = node->next)
        if (int32_t found = tryCandidate(sc, node->number - 1, node, false))
            return found;
    return 0;
}

// A new cue: the prefilter stamps of the last one no longer count. The
// stamps start over before the epoch would pass what a stamp holds.
void nextEpoch(MyState *state) {
    if (state->listStamps == nullptr)
        return;
    if (state->listEpoch >= kLastEpoch) {
        int32_t n = 0;
        for (const REList *node = state->reList; node != nullptr; node = node->next)
            ++n;
        memset(state->listStamps, 0, sizeof(uint32_t) * static_cast<size_t>(n));
        state->listEpoch = 0;
    }
    ++state->listEpoch;
}

const REList *nodeAt(const MyState *state, int32_t number) {
    if (state->nodes != nullptr)
        return state->nodes[number - 1];
    const REList *node = state->reList;
    for (int32_t i = 1; node != nullptr && i < number; ++i)
        node = node->next;
    return node;
}

} // namespace

// The verdict and the traced expression are those of trying every pattern
// in turn. The patterns without back references decide first, so that no
// back reference's work can change their verdict; the back references before
// their answer are tried after, with what is left of the cue's one budget.
// A cue that exhausts it is refused, so that a crafted name cannot slip
// through by making the check give up.
int32_t isBadSoundName(ServerState * /*serverState*/, MyState *state, const char *name) {
    state->listOverBudget = 0;
    state->listWork = 0;
    state->listTried = 0;
    state->listRanOutAt = 0;
    state->listRanOutLine = 0;
    if (state->reList == nullptr)
        return 0;
    nextEpoch(state);
    // Unless the cue is traced, any pattern without a back reference that
    // matches decides the verdict, not only the first one: the automata's
    // answer, or the first one the index decides, ends the screening.
    const bool anyMatch = state->debug == 0;
    Screening sc = {state, name, {}, {kReListBudget, 0}, 0, 0, false, false, RE_SET_UNDECIDED};
    const bool isCue = strnlen(name, RE_SET_MAX_SUBJECT + 1) <= RE_SET_MAX_SUBJECT;
    if (state->reSet == nullptr && isCue)
        sc.answer = RE_SET_NONE; // no automata: the plain walk, through the index, decides
    if (state->reSet != nullptr) {
        ReSetQuery q;
        sc.answer = reSetFind(state->reSet, name, &q);
        reBudgetCharge(&sc.budget, q.lookups);
        state->listWork = sc.budget.used;
        if (anyMatch && (sc.answer >= 0 || (sc.answer == RE_SET_NONE && state->plainCount == 0)))
            return sc.answer >= 0 ? 1 : 0;
    }
    if (state->reIndex != nullptr && isCue) {
        reBudgetCharge(&sc.budget, reIndexQuery(state->reIndex, name, anyMatch ? RE_INDEX_ANY : 0));
        sc.indexed = true;
        if (anyMatch && state->reIndex->decided != 0) {
            state->listWork = sc.budget.used;
            return 1;
        }
    }
    int32_t found = firstWithoutBackReference(sc);
    if (found > 0 && state->debug == 0) {
        state->listWork = sc.budget.used;
        return 1;
    }
    if (found >= 0) {
        int32_t earlier = firstPlain(sc, true, found);
        if (earlier > 0 || found == 0)
            found = earlier;
    }
    state->listWork = sc.budget.used;
    if (found > 0) {
        // While tracing, a back reference that ran out before the first match
        // changes nothing: the cue is refused by the match either way.
        if (state->debug != 0)
            trace(name, found, nodeAt(state, found));
        return 1;
    }
    if (found == 0)
        return 0;
    state->listOverBudget = 1;
    state->listRanOutAt = sc.ranOutAt;
    state->listRanOutLine = sc.ranOutLine;
    if (state->debug != 0) {
        // Traced, every such refusal is explained, with its cue.
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG,
                            "Trace: %.240s refused: the match budget ran out at expression %d "
                            "(line %d of %s)",
                            name, sc.ranOutAt, sc.ranOutLine, state->argv[1]);
    } else if (state->listBudgetLogged == 0) {
        state->listBudgetLogged = 1;
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG,
                            "The banned list ran out of its match budget at expression %d (line "
                            "%d of %s); the sound cue was refused",
                            sc.ranOutAt, sc.ranOutLine, state->argv[1]);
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
        bytes += sizeof(REList) + (state->nodes != nullptr ? kLookupBytesPerNode : 0);
    if (state->reSet != nullptr)
        bytes += state->reSet->bytes;
    if (state->reIndex != nullptr)
        bytes += state->reIndex->bytes;
    return bytes;
}
