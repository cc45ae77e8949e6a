// Load and unload: the state record, with the banned list built and released.
#include "plugin/hushwarden.h"

#include "sound/sound.h"

extern "C" {

HUSHWARDEN_EXPORT void *initializeServerPlugin(PluginID pluginID, int32_t argc, char **argv) {
    auto *state = static_cast<MyState *>(NewPtrClear(sizeof(MyState)));
    if (state == nullptr) {
        FormattedLogMessage(nullptr,
                            "DISASTER: ", "Unable to allocate storage for hushwarden plugin");
        return nullptr;
    }
    state->myPluginID = pluginID;
    state->argc = argc;
    // Only the pointer is kept, so the host's argument array must outlive any use of it through
    // the state.
    state->argv = argv;
    state->reList = nullptr;
    state->debug = 0;
    // Runs after the fields above are set, since the loader is handed this same record.
    loadRegularExpressions(state, nullptr);
    FormattedLogMessage(nullptr, HUSHWARDEN_TAG, "hushwarden version " HUSHWARDEN_VERSION);
    return state;
}

HUSHWARDEN_EXPORT void shutdownServerPlugin(ServerState * /*serverState*/, void *pluginDat) {
    // Null is what a failed initialization returned, so there is nothing to release.
    if (pluginDat == nullptr)
        return;
    freeStorage(static_cast<MyState *>(pluginDat));
}

void freeStorage(MyState *state) {
    // The list is reached through the record, so it must go before the record does.
    freeReList(state);
    DisposePtr(state);
}

} // extern "C"
