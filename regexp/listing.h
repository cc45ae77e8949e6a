// The program listing: a compiled program, item by item, as diagnostic lines.
#ifndef HUSHWARDEN_REGEXP_LISTING_H
#define HUSHWARDEN_REGEXP_LISTING_H

#include "host/s-serverpublic.h"

// Lists the program at ap, one diagnostic line per line of the listing, to the
// log and, when user is not null, privately to user.
void dfadump(ServerUserPtr user, const unsigned char *ap);

#endif // HUSHWARDEN_REGEXP_LISTING_H
