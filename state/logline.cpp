// The diagnostic line: a text as a value behind a fixed format, never as the format.
#include "state/state.h"

void logline(ServerUserPtr user, const char *line) {
    FormattedLogMessage(nullptr, HUSHWARDEN_TAG, "%.240s", line);
    if (user != nullptr)
        UserPrivateMessage(user, "; %.240s", line);
}
