// The banned sound-name list: patterns read from the file named by argv[1],
// compiled in file order and tried first match first.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "commands/commands.h"
#include "sound/sound.h"

// The usage hint goes to the host as the format itself, so it stays a literal.
#define USAGE_HINT                                                                                 \
    "To use regular expressions to limit sound file names, include \"../bin/hushwarden.so "        \
    "bad-sound-names-file\" in the plugin.conf file"

namespace {

constexpr int kLineSize = 512; // one read takes at most 511 characters
constexpr size_t kTraceSize = 80;

} // namespace

void makeLowerCase(char *s) {
    for (; *s != '\0'; ++s)
        *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

void loadRegularExpressions(MyState *state, ServerUserPtr user) {
    int32_t lineno = 0;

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
    FILE *f = fopen(fn, "r");
    if (f == nullptr) {
        int err = errno;
        FormattedLogMessage(nullptr, HUSHWARDEN_TAG, "Open failed %s, errno=%d, on file %s",
                            strerror(err), err, fn);
        if (user != nullptr)
            UserPrivateMessage(user, "Open failed %s, errno=%d, on file %s", strerror(err), err,
                               fn);
        return;
    }

    REList **last = &state->reList;
    char line[kLineSize];
    while (fgets(line, sizeof line, f) != nullptr) {
        ++lineno;
        if (line[0] == '#')
            continue;
        size_t linelen = strlen(line);
        if (linelen > 0 && line[linelen - 1] == '\n')
            line[--linelen] = '\0';
        if (linelen == 0)
            continue;
        makeLowerCase(line);

        auto *list = static_cast<REList *>(NewPtrClear(sizeof(REList)));
        if (list == nullptr)
            break; // keep what was read so far
        if (vek_re_comp(&list->dfa, line) != 0) {
            FormattedLogMessage(nullptr, HUSHWARDEN_TAG,
                                "Error %s in regular expression on line %d of %s", list->dfa.error,
                                lineno, fn);
            if (user != nullptr)
                UserPrivateMessage(user, "Error %s in regular expression on line %d of %s",
                                   list->dfa.error, lineno, fn);
            DisposePtr(list);
            continue;
        }
        list->next = nullptr;
        *last = list;
        last = &list->next;
    }
    fclose(f);
}

int32_t isBadSoundName(ServerState * /*serverState*/, MyState *state, const char *name) {
    RegExpMatches matches = {};
    int32_t i = 0;
    for (REList *list = state->reList; list != nullptr; list = list->next) {
        ++i;
        if (vek_re_exec(&list->dfa, name, &matches) == 0)
            continue;
        if (state->debug != 0) {
            char str[kTraceSize];
            snprintf(str, sizeof str, "expression %d", i);
            logline(nullptr, name);
            logline(nullptr, str);
            dfadump(nullptr, list->dfa.dfa);
        }
        return 1;
    }
    return 0;
}
