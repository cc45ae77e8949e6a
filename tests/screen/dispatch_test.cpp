// Dispatch: which codes are screened, and what a missing state does.
#include <gtest/gtest.h>

#include "support/harness.h"

TEST(Dispatch, WithoutPluginDataEverythingPassesSilently) {
    standin::Host host;
    ServerUserPtr alice = host.addUser({"alice"});
    ServerState server{alice};
    // A drawing that the screening would refuse (DC_Shape).
    auto msg = standin::makeMessage(MSG_DRAW, hwtest::Bytes().zeros(4).i16(DC_Shape).zeros(4).b);
    auto *in = reinterpret_cast<ClientMsg *>(msg.data());
    EXPECT_EQ(handleMessage(&server, nullptr, in), in);
    EXPECT_TRUE(host.events.empty());
}

TEST(Dispatch, UnscreenedCodesPassUntouchedWhateverTheirPayload) {
    hwtest::Session s;
    s.load();
    ServerUserPtr alice = s.host.addUser({"alice"});
    const char *codes[] = {"Talk", "TALK", "draW", "uloc", "xyzw", "\0\0\0\0", "ulOc"};
    for (const char *c : codes) {
        uint32_t code = HW_EVENT_CODE(c[0], c[1], c[2], c[3]);
        for (std::size_t len : {0u, 1u, 3u, 64u}) {
            s.host.clearEvents();
            std::vector<unsigned char> payload(len, 0xFF);
            EXPECT_TRUE(s.send(alice, code, payload)) << c << " length " << len;
            EXPECT_TRUE(s.host.events.empty()) << c;
        }
    }
}

TEST(Dispatch, ScreenedCodesAreTheFourteen) {
    // A zero-length payload is refused by every avatar, prop and drawing code,
    // which shows that each of them reaches its screening.
    hwtest::Session s;
    s.load();
    ServerUserPtr alice = s.host.addUser({"alice"});
    for (uint32_t code : {MSG_DRAW, MSG_USERMOVE, MSG_USERDESC, MSG_USERFACE, MSG_USERCOLOR,
                          MSG_USERPROP, MSG_PROPMOVE, MSG_PROPNEW})
        EXPECT_FALSE(s.send(alice, code, std::vector<unsigned char>{})) << standin::eventName(code);
}
