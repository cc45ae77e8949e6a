// Operator commands typed into chat: "'hushwarden reload|list|debug [on|off]"
// and "'help hushwarden", with ' or ` as the prefix.
#include <string.h>

#include "commands/commands.h"
#include "sound/sound.h"

namespace {

constexpr uint16_t kOperatorRights = 0x0003;
constexpr char kHelpWord[] = "help";
constexpr char kCommandWord[] = "hushwarden";

bool isPrefix(char c) { return c == '\'' || c == '`'; }

// Characters up to the first space or the end; wide, since a plain chat text
// may be as long as its payload.
size_t wordSpan(const char *start) {
    size_t n = 0;
    while (start[n] != '\0' && start[n] != ' ')
        ++n;
    return n;
}

void reload(ServerState *serverState, MyState *state) {
    ServerUserPtr sender = serverState->currentUser;
    loadRegularExpressions(state, sender);
    FormattedLogMessage(nullptr, HUSHWARDEN_TAG, "Reload of regular expressions complete");
    UserPrivateMessage(sender, "Reload of regular expressions complete");
}

// debugWord points at "debug"; the word behind it, if "on" or "off", sets tracing.
void setDebug(ServerState *serverState, MyState *state, const char *debugWord) {
    ServerUserPtr sender = serverState->currentUser;
    const char *arg = nextWord(debugWord + wordSpan(debugWord));
    if (arg != nullptr) {
        if (wordCmp(arg, "on") == 0)
            state->debug = 1;
        else if (wordCmp(arg, "off") == 0)
            state->debug = 0;
    }
    const char *setting = state->debug != 0 ? "on" : "off";
    FormattedLogMessage(nullptr, HUSHWARDEN_TAG, "Debug %s", setting);
    UserPrivateMessage(sender, "Debug %s", setting);
}

} // namespace

const char *nextWord(const char *start) {
    while (*start == ' ')
        ++start;
    return *start != '\0' ? start : nullptr;
}

int32_t wordLength(const char *start) {
    size_t n = wordSpan(start);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

int32_t wordCmp(const char *word1, const char *word2) {
    size_t len1 = wordSpan(word1);
    size_t len2 = wordSpan(word2);
    if (len1 < len2)
        return -1;
    if (len1 > len2)
        return 1;
    return memcmp(word1, word2, len1);
}

void giveHelp(ServerState *serverState) {
    ServerUserPtr sender = serverState->currentUser;
    UserPrivateMessage(sender, ";`hushwarden reload - reload regular expression file");
    UserPrivateMessage(sender, ";`hushwarden list   - list compiled regular expressions");
    UserPrivateMessage(sender, ";`hushwarden debug [on | off] - log expression which matches");
}

int32_t isCommandExecuted(ServerState *serverState, MyState *state, const char *line) {
    if ((serverState->currentUser->flags & kOperatorRights) == 0)
        return 0;
    if (!isPrefix(line[0]))
        return 0;
    const char *first = line + 1;

    if (wordCmp(first, kHelpWord) == 0) {
        // The word matched whole, so what follows it is a space or the end.
        const char *what = nextWord(first + strlen(kHelpWord));
        if (what != nullptr && wordCmp(what, kCommandWord) == 0) {
            giveHelp(serverState);
            return 1;
        }
        return 0;
    }

    if (wordCmp(first, kCommandWord) != 0)
        return 0;
    const char *sub = nextWord(first + strlen(kCommandWord));
    if (sub == nullptr)
        giveHelp(serverState);
    else if (wordCmp(sub, "reload") == 0)
        reload(serverState, state);
    else if (wordCmp(sub, "list") == 0)
        listExpressions(state, serverState->currentUser);
    else if (wordCmp(sub, "debug") == 0)
        setDebug(serverState, state, sub);
    else
        giveHelp(serverState);
    return 1;
}
