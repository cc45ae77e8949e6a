// The diagnostic output: a text as a value behind a fixed format, never as
// the format, and the listing of a program as such lines.
#include "state/state.h"

#include "regexp/listing.h"

namespace {

void listingLine(void *user, const char *line) { logline(static_cast<ServerUserPtr>(user), line); }

} // namespace

void logline(ServerUserPtr user, const char *line) {
    FormattedLogMessage(nullptr, HUSHWARDEN_TAG, "%.240s", line);
    if (user != nullptr)
        UserPrivateMessage(user, "; %.240s", line);
}

void dfadump(ServerUserPtr user, const unsigned char *ap) { reListProgram(ap, listingLine, user); }
