/* The host boundary's records, checked from C11: every public header compiles
 * as C on its own, and the layouts are the ones hosts rely on. */
#include "host/m-protocol.h"
#include "host/s-pluginapi.h"
#include "host/s-serverpublic.h"
#include "regexp/regexp.h"

#include <stddef.h>

/* Pins the sizes and field offsets of the host's records at compile time, so a shift in one of
   them stops the build before a test can run. The asserts compare against literal numbers, while
   the switch at the end only hands out six of the same values at run time. Its caller, compiled as
   C++, compares them with its own, since neither compiler can see the other's layout. */
_Static_assert(sizeof(Point) == 4, "Point");
_Static_assert(sizeof(AssetSpec) == 8, "AssetSpec");
_Static_assert(offsetof(UserRec, userID) == 0, "userID");
_Static_assert(offsetof(UserRec, roomPos) == 4, "roomPos");
_Static_assert(offsetof(UserRec, propSpec) == 8, "propSpec");
/* The props span 80 - 8 = 72 bytes, which is nine AssetSpec of 8 bytes; another count would move
   faceNbr and the fields after it. */
_Static_assert(offsetof(UserRec, faceNbr) == 80, "faceNbr");
_Static_assert(offsetof(UserRec, colorNbr) == 82, "colorNbr");
_Static_assert(offsetof(UserRec, nbrProps) == 84, "nbrProps");
_Static_assert(offsetof(UserRec, name) == 86, "name");
_Static_assert(sizeof(UserRec) == 120, "UserRec");
_Static_assert(offsetof(ServerUserRec, user) == 0, "user");
_Static_assert(offsetof(ServerUserRec, flags) == 120, "flags");
_Static_assert(sizeof(ServerUserRec) == 124, "ServerUserRec");
_Static_assert(offsetof(ServerState, currentUser) == 0, "currentUser");
_Static_assert(offsetof(ClientMsg, eventType) == 0, "eventType");
_Static_assert(offsetof(ClientMsg, length) == 4, "length");
_Static_assert(offsetof(ClientMsg, refNum) == 8, "refNum");
_Static_assert(sizeof(ClientMsg) == CLIENTMSG_HEADER_SIZE, "ClientMsg");
_Static_assert(offsetof(DrawRecord, link) == 0, "link");
_Static_assert(offsetof(DrawRecord, drawCmd) == 4, "drawCmd");
_Static_assert(offsetof(DrawRecord, cmdLength) == 6, "cmdLength");
_Static_assert(offsetof(DrawRecord, dataOfst) == 8, "dataOfst");
/* Being no multiple of 4, a size of 10 needs an alignment of at most 2; otherwise padding would
   round it up to 12 and penSize could not follow at 10. */
_Static_assert(sizeof(DrawRecord) == 10, "DrawRecord");
_Static_assert(offsetof(DrawRecordExt_path, penSize) == 10, "path penSize");
_Static_assert(offsetof(DrawRecordExt_path, nbrPts) == 12, "path nbrPts");
_Static_assert(offsetof(DrawRecordExt_path, foreColor) == 14, "path foreColor");
_Static_assert(offsetof(DrawRecordExt_path, anchorPt) == 20, "path anchorPt");
_Static_assert(offsetof(DrawRecordExt_ellipse, penSize) == 10, "ellipse penSize");
_Static_assert(offsetof(DrawRecordExt_ellipse, bounds) == 20, "ellipse bounds");
_Static_assert(offsetof(ClientMsg_propMove, pos) == 4, "propMove pos");
_Static_assert(offsetof(ClientMsg_propNew, pos) == 8, "propNew pos");
_Static_assert(offsetof(ClientMsg_userDesc, nbrProps) == 4, "userDesc nbrProps");
_Static_assert(offsetof(RegExpDfa, error) == 0, "error");
/* The error pointer takes 8 bytes, as on a 64-bit target; 8 + 1024 program bytes puts chrtyp at
   1032, and its 16 bytes end the record at 1048. */
_Static_assert(offsetof(RegExpDfa, dfa) == 8, "dfa");
_Static_assert(offsetof(RegExpDfa, chrtyp) == 1032, "chrtyp");
_Static_assert(sizeof(RegExpDfa) == 1048, "RegExpDfa");
_Static_assert(sizeof(RegExpMatches) == 20 * sizeof(const char *), "RegExpMatches");
_Static_assert(MSG_TALK == HW_EVENT_CODE('t', 'a', 'l', 'k'), "talk");

/* The layouts as a C compiler sees them, for the C++ side to compare. */
size_t abiLayoutFromC(int which) {
    /* The case numbers are shared with the C++ caller by position only, so renumber both sides
       together. */
    switch (which) {
    case 0: return sizeof(UserRec);
    case 1: return sizeof(ServerUserRec);
    case 2: return offsetof(ServerUserRec, flags);
    case 3: return sizeof(RegExpDfa);
    case 4: return offsetof(RegExpDfa, chrtyp);
    case 5: return sizeof(DrawRecord);
    /* None of the values above is 0, so an index without a case fails the caller's comparison. */
    default: return 0;
    }
}
