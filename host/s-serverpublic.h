/* The host's user record and the operations it offers to plug-ins. */
#ifndef HUSHWARDEN_HOST_S_SERVERPUBLIC_H
#define HUSHWARDEN_HOST_S_SERVERPUBLIC_H

#include <stddef.h>
#include <stdint.h>

#include "m-protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ServerUserRec {
    UserRec user;                /* offset 0 */
    uint16_t flags;              /* offset 120: rights bits */
} ServerUserRec, *ServerUserPtr; /* 124 bytes; a host may embed it at the start of its own */

/* Opaque: only the host knows what addresses a send. */
typedef struct MsgFanout MsgFanout;

#if defined(__GNUC__) || defined(__clang__)
#define HW_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define HW_PRINTF_FORMAT(fmt, first)
#endif

/* Host operations, resolved from the host process when the plug-in loads. */
void *NewPtrClear(size_t size);
void DisposePtr(void *block);
void FormattedLogMessage(ServerUserPtr user, const char *tag, const char *format, ...)
    HW_PRINTF_FORMAT(3, 4);
void UserPrivateMessage(ServerUserPtr user, const char *format, ...) HW_PRINTF_FORMAT(2, 3);
void UserMessage(ServerUserPtr user, const char *text);
MsgFanout *toUser(ServerUserPtr user);
void sendMsgDraw(MsgFanout *fanout, const DrawRecord *draw);
void sendMsgUserDesc(MsgFanout *fanout, ServerUserPtr user, int16_t faceNbr, int16_t colorNbr,
                     uint16_t nbrProps, const AssetSpec *props);
void sendMsgUserMove(MsgFanout *fanout, ServerUserPtr user, Point pos);
void DecryptCString(const unsigned char *src, char *dst, int32_t length, int32_t keyOffset);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_HOST_S_SERVERPUBLIC_H */
