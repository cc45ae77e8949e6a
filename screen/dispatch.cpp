// The host's hook for every client message: one switch on the event code.
#include "screen/screen.h"

extern "C" HUSHWARDEN_EXPORT ClientMsg *handleMessage(ServerState *serverState, void *pluginData,
                                                      ClientMsg *message) {
    if (pluginData == nullptr)
        return message;
    auto *state = static_cast<MyState *>(pluginData);
    int32_t refuse = 0;
    switch (msgEventType(message)) {
    case MSG_TALK: refuse = screenTalk(serverState, state, message); break;
    case MSG_XTALK: refuse = screenXTalk(serverState, state, message); break;
    case MSG_WHISPER: refuse = screenWhisper(serverState, state, message); break;
    case MSG_XWHISPER: refuse = screenXWhisper(serverState, state, message); break;
    case MSG_GMSG:
    case MSG_RMSG: refuse = screenBroadcast(serverState, state, message); break;
    case MSG_DRAW: refuse = screenDraw(serverState, state, message); break;
    case MSG_USERMOVE: refuse = screenUserMove(serverState, state, message); break;
    case MSG_USERDESC: refuse = screenUserDesc(serverState, state, message); break;
    case MSG_USERFACE: refuse = screenUserFace(serverState, state, message); break;
    case MSG_USERCOLOR: refuse = screenUserColor(serverState, state, message); break;
    case MSG_USERPROP: refuse = screenUserProp(serverState, state, message); break;
    case MSG_PROPMOVE: refuse = screenPropMove(serverState, state, message); break;
    case MSG_PROPNEW: refuse = screenPropNew(serverState, state, message); break;
    default: break;
    }
    return refuse ? nullptr : message;
}
