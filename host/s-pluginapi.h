/* The plug-in interface: what the host calls, and what it hands over. */
#ifndef HUSHWARDEN_HOST_S_PLUGINAPI_H
#define HUSHWARDEN_HOST_S_PLUGINAPI_H

#include <stdint.h>

#include "m-protocol.h"
#include "s-serverpublic.h"

/* Bumped whenever a record layout or a prototype of this boundary changes. */
#define HUSHWARDEN_ABI_VERSION 1

#ifndef HUSHWARDEN_EXPORT
#if defined(__GNUC__) || defined(__clang__)
#define HUSHWARDEN_EXPORT __attribute__((visibility("default")))
#else
#define HUSHWARDEN_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PluginID;

typedef struct ServerState {
    ServerUserPtr currentUser; /* offset 0: the sender of the message being handled */
} ServerState;

/* Entry points the plug-in exports. */
HUSHWARDEN_EXPORT void *initializeServerPlugin(PluginID pluginID, int32_t argc, char **argv);
HUSHWARDEN_EXPORT ClientMsg *handleMessage(ServerState *serverState, void *pluginData,
                                           ClientMsg *message);
HUSHWARDEN_EXPORT void shutdownServerPlugin(ServerState *serverState, void *pluginData);

/* Their types, for hosts that resolve them by name. */
typedef void *(*InitializeServerPluginFn)(PluginID, int32_t, char **);
typedef ClientMsg *(*HandleMessageFn)(ServerState *, void *, ClientMsg *);
typedef void (*ShutdownServerPluginFn)(ServerState *, void *);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_HOST_S_PLUGINAPI_H */
