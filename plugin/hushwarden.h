/* The plug-in's state record and its lifecycle. */
#ifndef HUSHWARDEN_PLUGIN_HUSHWARDEN_H
#define HUSHWARDEN_PLUGIN_HUSHWARDEN_H

#include <stdint.h>

#include "../host/s-pluginapi.h"
#include "../regexp/regexp.h"
#include "hushwarden/version.h"

#define HUSHWARDEN_TAG "hushwarden"

#ifdef __cplusplus
extern "C" {
#endif

/* One compiled banned sound-name pattern; nodes follow the file's order. */
typedef struct REList {
    struct REList *next;
    RegExpDfa dfa;
} REList;

typedef struct MyState {
    PluginID myPluginID;
    int32_t argc;
    char **argv;    /* the host's; argv[1] names the banned sound-name file */
    REList *reList; /* null when empty */
    int32_t debug;  /* 1 while match tracing is on */
} MyState;

/* Releases the list, then the record. */
void freeStorage(MyState *state);
/* Releases every node; reList ends up null. */
void freeReList(MyState *state);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_PLUGIN_HUSHWARDEN_H */
