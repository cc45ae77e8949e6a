/* The plug-in's state record, everything hushwarden keeps between calls, and
 * the diagnostic line: the bottom layer above the host boundary and the engine. */
#ifndef HUSHWARDEN_STATE_STATE_H
#define HUSHWARDEN_STATE_STATE_H

#include <stdint.h>

#include "host/s-pluginapi.h"
#include "hushwarden/version.h"
#include "regexp/regexp.h"
#include "regexp/set.h"

#define HUSHWARDEN_TAG "hushwarden"

#ifdef __cplusplus
extern "C" {
#endif

/* One compiled banned sound-name pattern; nodes follow the file's order. */
typedef struct REList {
    struct REList *next;
    RegExpDfa dfa;
    int32_t line;         /* the file line (or piece of a long line) it was read from */
    uint8_t plain;        /* matched one by one, not by the automaton */
    uint8_t budgetLogged; /* the log has said that this pattern ran out of its budget */
    RegExpPrefilter pre;  /* what every match needs: plain patterns skip most cues */
} REList;

typedef struct MyState {
    PluginID myPluginID;
    int32_t argc;
    char **argv;        /* the host's; argv[1] names the banned sound-name file */
    REList *reList;     /* null when empty */
    int32_t debug;      /* 1 while match tracing is on */
    RegExpSet *reSet;   /* the list's automaton, or null: then every pattern is plain */
    int32_t plainCount; /* patterns that the automaton does not hold */
} MyState;

/* One diagnostic line to the log and, when user is not null, privately to user. */
void logline(ServerUserPtr user, const char *line);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_STATE_STATE_H */
