/* The plug-in: load and unload (the entry points are declared with the host's
 * interface), over the state record that every layer reads. */
#ifndef HUSHWARDEN_PLUGIN_HUSHWARDEN_H
#define HUSHWARDEN_PLUGIN_HUSHWARDEN_H

#include "state/state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Releases the list, then the record. */
void freeStorage(MyState *state);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_PLUGIN_HUSHWARDEN_H */
