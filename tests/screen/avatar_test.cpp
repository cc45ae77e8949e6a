// Avatar, prop and drawing screening: bounds, minimum lengths and the resets.
#include <gtest/gtest.h>

#include "support/harness.h"

using hwtest::Bytes;
using standin::EventKind;

namespace {

// Sends hand-built avatar, prop and drawing payloads through the plug-in and holds each to one
// outcome: passed on, refused with a two-part avatar reset, refused with a drawing reset, or
// refused silently. Small builders make the payloads, and the cutting, padding and
// command-swapping helpers bend them to one side of a bound. The first test runs every table row
// in a session of its own and judges the verdict together with the events the host recorded. The
// later tests pin the exact contents of both resets and sweep the drawing commands.
enum class Outcome { Pass, ResetUser, ResetDraw, DropOnly };

// One table row. The text in what is streamed into the expectations, so a failure names its row;
// keep it distinct from row to row.
struct Case {
    const char *what;
    uint32_t code;
    Bytes payload;
    Outcome expected;
};

// The vertical coordinate comes first, two bytes each, so a position is exactly 4 bytes and the
// 3-byte row lacks half of h.
Bytes pos(int v, int h) { return Bytes().i16(v).i16(h); }
// The prop count takes 4 bytes after two 2-byte fields, 8 in all. That width lets the table send
// 65536, whose low 16 bits are zero and would look like a valid count if only they were read.
Bytes desc(int face, int color, int32_t props) { return Bytes().i16(face).i16(color).i32(props); }
// The position starts at byte 4 here and at byte 8 in propNew, so the shortest full payloads are 8
// and 12 bytes. The table cuts one byte off each.
Bytes propMove(int v, int h) { return Bytes().i32(77).i16(v).i16(h); }
Bytes propNew(int v, int h) { return Bytes().i32(5).u32(0xABCD).i16(v).i16(h); }
// A DrawRecord with the given command word, then data.
Bytes draw(int cmd) { return Bytes().i16(0).i16(0).i16(cmd).u16(0).i16(0); }
// Gives 14 bytes: the 10 of draw, then pen size and point count. No point data follows, so a row
// that claims points has to pad the payload itself, unless it wants the claim to exceed the
// length.
Bytes path(int pen, int pts) { return draw(DC_Path).i16(pen).i16(pts); }
// The exact 21-byte ellipse the screening accepts.
Bytes ellipse(int pen) { return draw(DC_Ellipse).i16(pen).i16(0).zeros(6).zeros(1); }
// Works on its own copy, taken by value, so the builder's result can be passed straight in. Meant
// for n below the current size; a larger n would lengthen the payload instead.
Bytes cut(Bytes b, std::size_t n) {
    b.b.resize(n);
    return b;
}
// Fills with zero bytes up to n in total, not n more: pad(path(3, 5), 30) adds 16 bytes to the 14
// already there. An n below the current size would shorten the payload.
Bytes pad(Bytes b, std::size_t n) {
    b.b.resize(n, 0);
    return b;
}
// The same bytes with another command word.
Bytes withCommand(Bytes b, int cmd) {
    // Keeps the low 16 bits, so 0xFF05 is stored as a negative word with the same two bytes.
    auto word = static_cast<int16_t>(cmd);
    // The command word follows two 2-byte fields, hence offset 4. The payload must already hold at
    // least 6 bytes, or the copy writes past its end.
    std::memcpy(b.b.data() + 4, &word, sizeof word);
    return b;
}

// Rows mostly come in pairs, the last accepted value beside the first refused one: v runs 0 to
// 383, h 0 to 511, face 0 to 12, colour 0 to 15 and props 0 to 9. When a limit changes, both rows
// of its pair have to move.
std::vector<Case> cases() {
    // The path rows follow 10 + 4 * points: 5 points need 30 bytes, so 29 are refused. Negative
    // counts go through the same sum: -2 gives 2 and passes with 14 bytes, while -3 gives -2 and
    // is refused even with 200. A path below 14 bytes is refused even with no points, because its
    // pen size or point count is incomplete.
    return {
        // Room positions.
        {"uLoc corner", MSG_USERMOVE, pos(383, 511), Outcome::Pass},
        {"uLoc origin", MSG_USERMOVE, pos(0, 0), Outcome::Pass},
        {"uLoc v 384", MSG_USERMOVE, pos(384, 0), Outcome::ResetUser},
        {"uLoc v -1", MSG_USERMOVE, pos(-1, 0), Outcome::ResetUser},
        {"uLoc h 512", MSG_USERMOVE, pos(0, 512), Outcome::ResetUser},
        {"uLoc h -1", MSG_USERMOVE, pos(0, -1), Outcome::ResetUser},
        {"uLoc length 3", MSG_USERMOVE, cut(pos(10, 10), 3), Outcome::ResetUser},
        {"uLoc longer payload", MSG_USERMOVE, pad(pos(10, 10), 9), Outcome::Pass},
        // Face and colour.
        {"usrF 12", MSG_USERFACE, Bytes().i16(12), Outcome::Pass},
        {"usrF 0", MSG_USERFACE, Bytes().i16(0), Outcome::Pass},
        {"usrF 13", MSG_USERFACE, Bytes().i16(13), Outcome::ResetUser},
        {"usrF -1", MSG_USERFACE, Bytes().i16(-1), Outcome::ResetUser},
        {"usrF length 1", MSG_USERFACE, cut(Bytes().i16(1), 1), Outcome::ResetUser},
        {"usrC 15", MSG_USERCOLOR, Bytes().i16(15), Outcome::Pass},
        {"usrC 16", MSG_USERCOLOR, Bytes().i16(16), Outcome::ResetUser},
        {"usrC -32768", MSG_USERCOLOR, Bytes().i16(-32768), Outcome::ResetUser},
        {"usrC length 0", MSG_USERCOLOR, Bytes(), Outcome::ResetUser},
        // Whole description and props.
        {"usrD 9 props, exactly 8 bytes", MSG_USERDESC, desc(0, 0, 9), Outcome::Pass},
        {"usrD face 12 colour 15", MSG_USERDESC, desc(12, 15, 0), Outcome::Pass},
        {"usrD 10 props", MSG_USERDESC, desc(0, 0, 10), Outcome::ResetUser},
        {"usrD -1 props", MSG_USERDESC, desc(0, 0, -1), Outcome::ResetUser},
        {"usrD props above 16 bits", MSG_USERDESC, desc(0, 0, 65536), Outcome::ResetUser},
        {"usrD face 13", MSG_USERDESC, desc(13, 0, 0), Outcome::ResetUser},
        {"usrD colour 16", MSG_USERDESC, desc(0, 16, 0), Outcome::ResetUser},
        {"usrD length 7", MSG_USERDESC, cut(desc(0, 0, 0), 7), Outcome::ResetUser},
        {"usrP 0", MSG_USERPROP, Bytes().i32(0), Outcome::Pass},
        {"usrP 9", MSG_USERPROP, Bytes().i32(9), Outcome::Pass},
        {"usrP 10", MSG_USERPROP, Bytes().i32(10), Outcome::ResetUser},
        {"usrP -1", MSG_USERPROP, Bytes().i32(-1), Outcome::ResetUser},
        {"usrP length 3", MSG_USERPROP, cut(Bytes().i32(1), 3), Outcome::ResetUser},
        // Loose props: refused silently.
        {"mPrp corner", MSG_PROPMOVE, propMove(383, 511), Outcome::Pass},
        {"mPrp h 512", MSG_PROPMOVE, propMove(0, 512), Outcome::DropOnly},
        {"mPrp v -1", MSG_PROPMOVE, propMove(-1, 0), Outcome::DropOnly},
        {"mPrp length 7", MSG_PROPMOVE, cut(propMove(1, 1), 7), Outcome::DropOnly},
        {"nPrp corner", MSG_PROPNEW, propNew(383, 511), Outcome::Pass},
        {"nPrp v 384", MSG_PROPNEW, propNew(384, 0), Outcome::DropOnly},
        {"nPrp length 11", MSG_PROPNEW, cut(propNew(1, 1), 11), Outcome::DropOnly},
        // Drawing commands.
        {"draw detonate", MSG_DRAW, draw(DC_Detonate), Outcome::Pass},
        {"draw delete", MSG_DRAW, draw(DC_Delete), Outcome::Pass},
        {"draw 0x0103 reads as detonate", MSG_DRAW, draw(0x0103), Outcome::Pass},
        {"draw upper byte ignored on shape", MSG_DRAW, draw(0x7F01), Outcome::ResetDraw},
        {"draw shape, well formed", MSG_DRAW, withCommand(pad(path(1, 0), 60), DC_Shape),
         Outcome::ResetDraw},
        {"draw text", MSG_DRAW, pad(draw(DC_Text), 40), Outcome::ResetDraw},
        {"draw 6", MSG_DRAW, draw(6), Outcome::Pass},
        {"draw 255", MSG_DRAW, draw(255), Outcome::Pass},
        {"draw -1 reads as 255", MSG_DRAW, draw(-1), Outcome::Pass},
        {"draw too short for its command", MSG_DRAW, cut(draw(DC_Delete), 5), Outcome::ResetDraw},
        {"draw empty", MSG_DRAW, Bytes(), Outcome::ResetDraw},
        // Ellipse: exactly 21 bytes, pen 1..32.
        {"ellipse pen 32", MSG_DRAW, ellipse(32), Outcome::Pass},
        {"ellipse pen 1", MSG_DRAW, ellipse(1), Outcome::Pass},
        {"ellipse pen 0", MSG_DRAW, ellipse(0), Outcome::ResetDraw},
        {"ellipse pen 33", MSG_DRAW, ellipse(33), Outcome::ResetDraw},
        {"ellipse length 20", MSG_DRAW, cut(ellipse(5), 20), Outcome::ResetDraw},
        {"ellipse length 22", MSG_DRAW, pad(ellipse(5), 22), Outcome::ResetDraw},
        {"ellipse whole record of 28", MSG_DRAW, pad(ellipse(5), 28), Outcome::ResetDraw},
        // Path: pen 1..32, length >= 10 + 4 * points.
        {"path 5 points in 30 bytes", MSG_DRAW, pad(path(3, 5), 30), Outcome::Pass},
        {"path 5 points in 29 bytes", MSG_DRAW, pad(path(3, 5), 29), Outcome::ResetDraw},
        {"path pen 0", MSG_DRAW, pad(path(0, 0), 24), Outcome::ResetDraw},
        {"path pen 33", MSG_DRAW, pad(path(33, 0), 24), Outcome::ResetDraw},
        {"path pen 32", MSG_DRAW, pad(path(32, 0), 24), Outcome::Pass},
        {"path -1 points", MSG_DRAW, path(1, -1), Outcome::Pass},
        {"path -2 points", MSG_DRAW, path(1, -2), Outcome::Pass},
        {"path -3 points", MSG_DRAW, pad(path(1, -3), 200), Outcome::ResetDraw},
        {"path -32768 points", MSG_DRAW, pad(path(1, -32768), 200), Outcome::ResetDraw},
        {"path 32767 points, short", MSG_DRAW, pad(path(1, 32767), 200), Outcome::ResetDraw},
        {"path 1 point, 14 bytes", MSG_DRAW, path(1, 1), Outcome::Pass},
        {"path 2 points, 14 bytes", MSG_DRAW, path(1, 2), Outcome::ResetDraw},
        {"path length 9", MSG_DRAW, cut(path(1, 0), 9), Outcome::ResetDraw},
        {"path length 10, no pen size", MSG_DRAW, cut(path(1, 0), 10), Outcome::ResetDraw},
        {"path length 12, no point count", MSG_DRAW, cut(path(1, 0), 12), Outcome::ResetDraw},
        {"path length 13", MSG_DRAW, cut(path(1, 0), 13), Outcome::ResetDraw},
    };
}

} // namespace

// Each row gets a fresh session, so no earlier refusal can influence a later verdict.
TEST(AvatarScreening, VerdictsAndResetsFollowTheBounds) {
    for (const auto &c : cases()) {
        hwtest::Session s;
        s.load();
        ServerUserPtr alice = s.host.addUser({"alice", 0, 3, 4, 2, {100, 200}});
        // A second user gives the check on the reset's recipient someone it could wrongly reach.
        s.host.addUser({"bob"});
        // Drops whatever loading and adding users recorded, so the events below belong to the one
        // message.
        s.host.clearEvents();
        bool passed = s.send(alice, c.code, c.payload);
        EXPECT_EQ(passed, c.expected == Outcome::Pass) << c.what;
        // The filtered list leaves out the ToUser entries that the raw list holds before each
        // send; the fixed positions 0 and 1 below rely on that.
        auto shown = hwtest::visible(s.host.events);
        std::size_t sends = 0;
        for (const auto &e : shown) {
            EXPECT_NE(e.kind, EventKind::Log) << c.what << ": screening never logs";
            EXPECT_NE(e.kind, EventKind::PrivateMessage) << c.what;
            EXPECT_NE(e.kind, EventKind::UserMessage) << c.what;
            // Counts only the three kinds a reset is made of, which lets the switch below tell no
            // reset, a drawing reset and an avatar reset apart by number.
            if (e.kind == EventKind::SendDraw || e.kind == EventKind::SendUserDesc ||
                e.kind == EventKind::SendUserMove) {
                EXPECT_EQ(e.to, alice) << c.what << ": resets go to the sender alone";
                ++sends;
            }
        }
        switch (c.expected) {
        case Outcome::Pass:
        // These two outcomes differ only in the verdict, already checked above; neither may send
        // anything.
        case Outcome::DropOnly: EXPECT_EQ(sends, 0u) << c.what; break;
        case Outcome::ResetUser:
            // Must be fatal, since the next lines index two entries. A failure here also ends the
            // loop, so the rows after it are not run.
            ASSERT_EQ(sends, 2u) << c.what;
            EXPECT_EQ(shown[0].kind, EventKind::SendUserDesc) << c.what;
            EXPECT_EQ(shown[1].kind, EventKind::SendUserMove) << c.what;
            break;
        case Outcome::ResetDraw:
            ASSERT_EQ(sends, 1u) << c.what;
            EXPECT_EQ(shown[0].kind, EventKind::SendDraw) << c.what;
            break;
        }
    }
}

// The refused face 99 must not show up in the reset: what goes back is the user's recorded face,
// colour, props and position.
TEST(AvatarScreening, ResetUserSendsTheRecordedAvatarInTwoFanouts) {
    hwtest::Session s;
    s.load();
    ServerUserPtr alice = s.host.addUser({"alice", 0, 7, 11, 3, {123, 456}});
    // A negative id and a crc with all bits set would expose a lost sign or a narrowed field on
    // the way out.
    alice->user.propSpec[2] = AssetSpec{-42, 0xFFFFFFFFu};
    s.host.clearEvents();
    ASSERT_FALSE(s.send(alice, MSG_USERFACE, Bytes().i16(99)));

    const auto &ev = s.host.events;
    // Reads the raw list, not the filtered one, because the ToUser entries and their fanout values
    // are what is checked here.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, EventKind::ToUser);
    EXPECT_EQ(ev[0].user, alice);
    EXPECT_EQ(ev[1].kind, EventKind::SendUserDesc);
    EXPECT_EQ(ev[1].fanout, ev[0].fanout);
    EXPECT_EQ(ev[1].user, alice);
    EXPECT_EQ(ev[1].face, 7);
    EXPECT_EQ(ev[1].color, 11);
    EXPECT_EQ(ev[1].nbrProps, 3);
    // All nine prop slots are sent although the user wears 3, so the count and the array length
    // are independent.
    ASSERT_EQ(ev[1].props.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ev[1].props[i].id, alice->user.propSpec[i].id);
        EXPECT_EQ(ev[1].props[i].crc, alice->user.propSpec[i].crc);
    }
    EXPECT_EQ(ev[2].kind, EventKind::ToUser);
    EXPECT_EQ(ev[2].user, alice);
    // Equal fanout values tie a send to the ToUser entry before it; the differing ones show that
    // description and move go out as two separate deliveries.
    EXPECT_NE(ev[2].fanout, ev[0].fanout);
    EXPECT_EQ(ev[3].kind, EventKind::SendUserMove);
    EXPECT_EQ(ev[3].fanout, ev[2].fanout);
    EXPECT_EQ(ev[3].user, alice);
    EXPECT_EQ(ev[3].pos.v, 123);
    EXPECT_EQ(ev[3].pos.h, 456);
}

TEST(AvatarScreening, ResetDrawSendsTheExactDeleteRecord) {
    hwtest::Session s;
    s.load();
    ServerUserPtr alice = s.host.addUser({"alice"});
    s.host.clearEvents();
    ASSERT_FALSE(s.send(alice, MSG_DRAW, draw(DC_Text)));
    const auto &ev = s.host.events;
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, EventKind::ToUser);
    EXPECT_EQ(ev[0].user, alice);
    ASSERT_EQ(ev[1].kind, EventKind::SendDraw);
    EXPECT_EQ(ev[1].fanout, ev[0].fanout);
    // Apart from the command every field must be zero, since the delete record carries no data.
    EXPECT_EQ(ev[1].draw.link.nextOfst, 0);
    EXPECT_EQ(ev[1].draw.link.reserved, 0);
    EXPECT_EQ(ev[1].draw.drawCmd, DC_Delete);
    EXPECT_EQ(ev[1].draw.cmdLength, 0);
    EXPECT_EQ(ev[1].draw.dataOfst, 0);
}

TEST(AvatarScreening, EveryDrawCommandByteHasItsVerdict) {
    hwtest::Session s;
    s.load();
    ServerUserPtr alice = s.host.addUser({"alice"});
    for (int cmd = 0; cmd < 256; ++cmd) {
        // The upper byte must not change the verdict; with 0xFF the whole word is negative, which
        // catches a signed comparison.
        for (int upper : {0x00, 0x5A, 0xFF}) {
            // Long enough and well formed for a path; wrong length for an ellipse.
            Bytes b = withCommand(pad(path(2, 1), 40), (upper << 8) | cmd);
            // The 40-byte payload claims one point and needs only 14 bytes, so a path passes,
            // while an ellipse fails for not being 21 bytes long. Shape and text are refused in
            // any form.
            bool refused = cmd == DC_Shape || cmd == DC_Text || cmd == DC_Ellipse;
            EXPECT_EQ(s.send(alice, MSG_DRAW, b), !refused) << "command " << cmd;
        }
    }
}
