/* The plug-in's state record, everything hushwarden keeps between calls, and
 * the diagnostic line: the bottom layer above the host boundary and the engine. */
#ifndef HUSHWARDEN_STATE_STATE_H
#define HUSHWARDEN_STATE_STATE_H

#include <stdint.h>

#include "host/s-pluginapi.h"
#include "hushwarden/version.h"
#include "regexp/list.h"
#include "regexp/regexp.h"

#define HUSHWARDEN_TAG "hushwarden"

#ifdef __cplusplus
extern "C" {
#endif

/* One compiled banned sound-name pattern; nodes follow the file's order. */
typedef struct REList {
    struct REList *next;
    RegExpDfa dfa;
    int32_t line;     /* the file line (or piece of a long line) it was read from */
    ReListProgram re; /* the list matcher's record of dfa, chained in file order */
} REList;

typedef struct MyState {
    PluginID myPluginID;
    int32_t argc;
    char **argv;              /* the host's; argv[1] names the banned sound-name file */
    REList *reList;           /* null when empty */
    int32_t debug;            /* 1 while match tracing is on */
    ReListMatcher list;       /* what screens reList, built from it */
    uint8_t listBudgetLogged; /* since the load, the log has said that the budget ran out */
    uint8_t listOverBudget;   /* the last cue was refused because the budget ran out */
    uint64_t listWork;        /* units of work the last cue cost the list */
    uint32_t listTried;       /* plain patterns the last cue ran the matcher on */
    int32_t listRanOutAt;     /* expression number where the last cue's budget ran out, or 0 */
    int32_t listRanOutLine;   /* and its file line */
    /* the tolower table last found to be the ASCII rule, or null */
    const void *asciiLowerTable;
    /* what a cue's screening writes, last: most of it is read only for the
     * index's candidates */
    ReListScratch listScratch;
} MyState;

/* One diagnostic line to the log and, when user is not null, privately to user. */
void logline(ServerUserPtr user, const char *line);

/* The listing of the compiled program at ap, a diagnostic line per line of it. */
void dfadump(ServerUserPtr user, const unsigned char *ap);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_STATE_STATE_H */
