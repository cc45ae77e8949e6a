// The host boundary: record layouts agree between C and C++, and every event
// code is its four characters packed first-most-significant.
#include <gtest/gtest.h>

#include <cstddef>

#include "host/s-pluginapi.h"
#include "plugin/hushwarden.h"
#include "regexp/regexp.h"

// Checks the record layouts a second time as C++ sees them, first against literal numbers and then
// against what the C compiler reports through this function. The declaration is written by hand,
// and C linkage carries no parameter types, so it must be kept in step with the C definition. The
// last test rebuilds each listed event code from its text.
extern "C" size_t abiLayoutFromC(int which);

TEST(AbiLayout, RecordsMatchTheHostBoundary) {
    EXPECT_EQ(offsetof(UserRec, roomPos), 4u);
    EXPECT_EQ(offsetof(UserRec, propSpec), 8u);
    EXPECT_EQ(offsetof(UserRec, faceNbr), 80u);
    EXPECT_EQ(offsetof(UserRec, colorNbr), 82u);
    EXPECT_EQ(offsetof(UserRec, nbrProps), 84u);
    EXPECT_EQ(offsetof(UserRec, name), 86u);
    EXPECT_EQ(sizeof(UserRec), 120u);
    EXPECT_EQ(offsetof(ServerUserRec, flags), 120u);
    EXPECT_EQ(sizeof(ServerUserRec), 124u);
    EXPECT_EQ(offsetof(ClientMsg, length), 4u);
    EXPECT_EQ(offsetof(ClientMsg, refNum), 8u);
    EXPECT_EQ(sizeof(ClientMsg), 12u);
    EXPECT_EQ(sizeof(DrawRecord), 10u);
    EXPECT_EQ(offsetof(RegExpDfa, dfa), 8u);
    EXPECT_EQ(offsetof(RegExpDfa, chrtyp), 1032u);
    EXPECT_EQ(sizeof(RegExpDfa), 1048u);
    // Ten start pointers come before the ten end pointers, so a swap or another group count shows
    // here.
    EXPECT_EQ(offsetof(RegExpMatches, eopat), 10 * sizeof(const char *));
}

// Catches a packing or alignment setting that takes effect in only one language; each index must
// name the same quantity as its case in the C switch.
TEST(AbiLayout, CAndCppAgree) {
    EXPECT_EQ(abiLayoutFromC(0), sizeof(UserRec));
    EXPECT_EQ(abiLayoutFromC(1), sizeof(ServerUserRec));
    EXPECT_EQ(abiLayoutFromC(2), offsetof(ServerUserRec, flags));
    EXPECT_EQ(abiLayoutFromC(3), sizeof(RegExpDfa));
    EXPECT_EQ(abiLayoutFromC(4), offsetof(RegExpDfa, chrtyp));
    EXPECT_EQ(abiLayoutFromC(5), sizeof(DrawRecord));
}

TEST(AbiLayout, EventCodesPackTheirCharacters) {
    const struct {
        const char *name;
        uint32_t code;
    } codes[] = {
        {"talk", MSG_TALK},     {"xtlk", MSG_XTALK},     {"whis", MSG_WHISPER},
        {"xwis", MSG_XWHISPER}, {"gmsg", MSG_GMSG},      {"rmsg", MSG_RMSG},
        {"draw", MSG_DRAW},     {"uLoc", MSG_USERMOVE},  {"usrD", MSG_USERDESC},
        {"usrF", MSG_USERFACE}, {"usrC", MSG_USERCOLOR}, {"usrP", MSG_USERPROP},
        {"mPrp", MSG_PROPMOVE}, {"nPrp", MSG_PROPNEW},
    };
    for (const auto &c : codes) {
        // For "talk" the value grows from 0x74 to 0x7461, 0x74616C and 0x74616C6B. The cast to
        // unsigned char keeps a negative char from setting the upper bits.
        uint32_t packed = 0;
        for (int i = 0; i < 4; ++i)
            packed = (packed << 8) | static_cast<unsigned char>(c.name[i]);
        EXPECT_EQ(packed, c.code) << c.name;
    }
    // A literal ties the byte order down without relying on the loop above.
    EXPECT_EQ(MSG_TALK, 0x74616C6Bu);
}
