/* A library that looks like a plug-in but lacks shutdownServerPlugin. */
#include <stddef.h>

__attribute__((visibility("default"))) void *initializeServerPlugin(int pluginID, int argc,
                                                                    char **argv) {
    (void)pluginID;
    (void)argc;
    (void)argv;
    return NULL;
}

__attribute__((visibility("default"))) void *handleMessage(void *serverState, void *data,
                                                           void *message) {
    (void)serverState;
    (void)data;
    return message;
}
