/* Client message records and payload layouts of the host server. */
#ifndef HUSHWARDEN_HOST_M_PROTOCOL_H
#define HUSHWARDEN_HOST_M_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Point {
    int16_t v;
    int16_t h;
} Point; /* 4 bytes */

typedef struct AssetSpec {
    int32_t id;
    uint32_t crc;
} AssetSpec; /* 8 bytes */

typedef struct UserRec {
    int32_t userID;        /* offset 0 */
    Point roomPos;         /* offset 4 */
    AssetSpec propSpec[9]; /* offset 8 */
    int16_t faceNbr;       /* offset 80 */
    int16_t colorNbr;      /* offset 82 */
    uint16_t nbrProps;     /* offset 84 */
    char name[32];         /* offset 86, NUL-terminated display name */
} UserRec;                 /* 120 bytes */

/* The 12-byte header of every client message; `length` payload bytes follow. */
typedef struct ClientMsg {
    uint32_t eventType; /* offset 0 */
    uint32_t length;    /* offset 4: payload bytes after the header */
    int32_t refNum;     /* offset 8 */
} ClientMsg;

#define CLIENTMSG_HEADER_SIZE 12u

/* Event codes: four ASCII characters, the first one most significant. */
#define HW_EVENT_CODE(a, b, c, d)                                                                  \
    (((uint32_t)(unsigned char)(a) << 24) | ((uint32_t)(unsigned char)(b) << 16) |                 \
     ((uint32_t)(unsigned char)(c) << 8) | (uint32_t)(unsigned char)(d))

enum {
    MSG_TALK = 0x74616C6B,      /* 'talk' ClientMsg_talk */
    MSG_XTALK = 0x78746C6B,     /* 'xtlk' ClientMsg_xTalk */
    MSG_WHISPER = 0x77686973,   /* 'whis' ClientMsg_whisper_request */
    MSG_XWHISPER = 0x78776973,  /* 'xwis' ClientMsg_xWhisper_request */
    MSG_GMSG = 0x676D7367,      /* 'gmsg' ClientMsg_gMsg */
    MSG_RMSG = 0x726D7367,      /* 'rmsg' ClientMsg_rMsg */
    MSG_DRAW = 0x64726177,      /* 'draw' ClientMsg_draw */
    MSG_USERMOVE = 0x754C6F63,  /* 'uLoc' ClientMsg_userMove */
    MSG_USERDESC = 0x75737244,  /* 'usrD' ClientMsg_userDesc */
    MSG_USERFACE = 0x75737246,  /* 'usrF' ClientMsg_userFace */
    MSG_USERCOLOR = 0x75737243, /* 'usrC' ClientMsg_userColor */
    MSG_USERPROP = 0x75737250,  /* 'usrP' ClientMsg_userProp */
    MSG_PROPMOVE = 0x6D507270,  /* 'mPrp' ClientMsg_propMove */
    MSG_PROPNEW = 0x6E507270    /* 'nPrp' ClientMsg_propNew */
};

/* Drawing records. */
typedef struct LLRec {
    int16_t nextOfst;
    int16_t reserved;
} LLRec;

typedef struct DrawRecord {
    LLRec link;         /* offset 0 */
    int16_t drawCmd;    /* offset 4: low-order 8 bits are the command */
    uint16_t cmdLength; /* offset 6 */
    int16_t dataOfst;   /* offset 8 */
} DrawRecord;           /* 10 bytes */

enum {
    DC_Path = 0,
    DC_Shape = 1,
    DC_Text = 2,
    DC_Detonate = 3,
    DC_Delete = 4,
    DC_Ellipse = 5,
    DC_NbrDrawCmds = 6
};

typedef struct DrawRGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} DrawRGBColor;

typedef struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect;

/*
 * Payload layouts. Offsets count from the first payload byte; the plug-in
 * reads each field by copying its bytes, since a payload may start at any
 * address. Variable tails (props, points, text) are given as offsets only.
 */
typedef struct ClientMsg_userMove {
    Point pos;
} ClientMsg_userMove; /* 'uLoc' */
typedef struct ClientMsg_userFace {
    int16_t faceNbr;
} ClientMsg_userFace; /* 'usrF' */
typedef struct ClientMsg_userColor {
    int16_t colorNbr;
} ClientMsg_userColor; /* 'usrC' */

typedef struct ClientMsg_userDesc { /* 'usrD'; nbrProps AssetSpecs follow at 8 */
    int16_t faceNbr;
    int16_t colorNbr;
    int32_t nbrProps;
} ClientMsg_userDesc;

typedef struct ClientMsg_userProp { /* 'usrP'; nbrProps AssetSpecs follow at 4 */
    int32_t nbrProps;
} ClientMsg_userProp;

typedef struct ClientMsg_propMove { /* 'mPrp' */
    int32_t propNum;
    Point pos;
} ClientMsg_propMove;

typedef struct ClientMsg_propNew { /* 'nPrp' */
    AssetSpec propSpec;
    Point pos;
} ClientMsg_propNew;

typedef struct DrawRecordExt_path { /* 'draw' DC_Path; nbrPts Points follow at 24 */
    DrawRecord command;
    int16_t penSize;        /* offset 10 */
    int16_t nbrPts;         /* offset 12 */
    DrawRGBColor foreColor; /* offset 14 */
    Point anchorPt;         /* offset 20 */
} DrawRecordExt_path;

typedef struct DrawRecordExt_ellipse { /* 'draw' DC_Ellipse */
    DrawRecord command;
    int16_t penSize;        /* offset 10 */
    int16_t ptCount;        /* offset 12 */
    DrawRGBColor foreColor; /* offset 14 */
    Rect bounds;            /* offset 20 */
} DrawRecordExt_ellipse;

/* Chat payloads: 'talk', 'gmsg', 'rmsg' hold NUL-terminated text at 0;
 * 'whis' a 4-byte target then text at 4; 'xtlk' an XString (16-bit prefix P,
 * then P - 3 encoded bytes) at 0; 'xwis' a 4-byte target then an XString. */
#define CHAT_TARGET_SIZE 4u
#define XSTRING_PREFIX_SIZE 2u
#define XSTRING_PREFIX_BIAS 3

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_HOST_M_PROTOCOL_H */
