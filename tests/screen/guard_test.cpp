// No screening reads past the end of a message: each one is placed so that its
// last payload byte sits right before an inaccessible page, and any read beyond
// it faults the test.
#include <gtest/gtest.h>

#include <random>

#include "support/banned_file.h"
#include "support/guarded.h"
#include "support/harness.h"

namespace {

// The sweep sends each of these codes at every payload length, so a code left out of this table
// gets no run against the guard page there.
const uint32_t kScreened[] = {MSG_TALK,      MSG_XTALK,    MSG_WHISPER,  MSG_XWHISPER, MSG_GMSG,
                              MSG_RMSG,      MSG_DRAW,     MSG_USERMOVE, MSG_USERDESC, MSG_USERFACE,
                              MSG_USERCOLOR, MSG_USERPROP, MSG_PROPMOVE, MSG_PROPNEW};

// Payload fillers that steer the screenings down their different paths.
std::vector<std::vector<unsigned char>> fillers(std::size_t n, std::mt19937 &rng) {
    // Returns ten payloads of exactly n bytes: six fixed ones and four random ones. For n = 0 all
    // ten are empty.
    std::vector<std::vector<unsigned char>> out;
    out.emplace_back(n, 0x00);
    out.emplace_back(n, 0xFF);
    out.emplace_back(n, 0x01);
    out.emplace_back(n, ')');
    std::vector<unsigned char> faces;
    const std::string head = "'hushwarden debug on :):)|)x@1,2 ";
    for (std::size_t i = 0; i < n; ++i)
        faces.push_back(static_cast<unsigned char>(head[i % head.size()]));
    out.push_back(faces);
    // Prefixes that claim more text than the payload holds.
    std::vector<unsigned char> claim(n, 'a');
    // Writes the pairs FF 00 at offsets 0, 2 and 4, which a little-endian 16-bit read takes as
    // 255, more than a payload of 16 bytes can hold. The bound i + 1 < n keeps each pair whole: n
    // = 5 gets two pairs and a last 'a'.
    for (std::size_t i = 0; i + 1 < n && i < 6; i += 2) {
        claim[i] = 0xFF;
        claim[i + 1] = 0x00;
    }
    out.push_back(claim);
    // The distribution draws int because the standard does not allow character types here; each
    // value is narrowed afterwards.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int k = 0; k < 4; ++k) {
        std::vector<unsigned char> r(n);
        for (auto &c : r)
            c = static_cast<unsigned char>(byte(rng));
        out.push_back(r);
    }
    return out;
}

const char kPatterns[] = "boom\n^\\)a*a*b$\n[x-z]+q\n";

// With maxLength 16 this makes 14 codes x 17 lengths x 10 payloads x 2 senders = 4,760 calls.
void sweep(std::size_t maxLength, bool withText) {
    hwtest::Session s;
    hwtest::BannedFile file(kPatterns);
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    s.state->debug = 1; // also run the trace on every match
    ServerUserPtr op = s.host.addUser({"op", 1});
    ServerUserPtr guest = s.host.addUser({"guest", 0});
    hwtest::GuardedBlock block;
    // A fixed seed keeps the random payloads the same on each run, so a fault can be reproduced.
    std::mt19937 rng(1234);
    for (uint32_t code : kScreened) {
        for (std::size_t n = 0; n <= maxLength; ++n) {
            for (auto payload : fillers(n, rng)) {
                // The n > 0 test matters, since back() on an empty vector is undefined.
                if (withText && n > 0)
                    payload.back() = 0; // a NUL as the last payload byte
                for (ServerUserPtr from : {op, guest}) {
                    // Built and placed again for each sender, so the second one starts from the
                    // original bytes even if the first call changed them in place.
                    auto msg = standin::makeMessage(code, payload);
                    auto *in = reinterpret_cast<ClientMsg *>(block.place(msg.data(), msg.size()));
                    s.server.currentUser = from;
                    ClientMsg *out = handleMessage(&s.server, s.state, in);
                    ASSERT_TRUE(out == nullptr || out == in);
                    s.host.clearEvents();
                }
            }
        }
    }
}

} // namespace

TEST(GuardPage, NoScreeningReadsPastTheMessage) { sweep(16, false); }

TEST(GuardPage, ChatTextsEndingInTheirNulStayInside) { sweep(16, true); }

TEST(GuardPage, LongChatPayloadsStayInside) {
    hwtest::Session s;
    hwtest::BannedFile file(kPatterns);
    s.load({file.name()});
    ServerUserPtr op = s.host.addUser({"op", 2});
    hwtest::GuardedBlock block;
    for (uint32_t code : {MSG_TALK, MSG_WHISPER, MSG_GMSG, MSG_RMSG, MSG_XTALK, MSG_XWHISPER}) {
        // The lengths crowd around 256 bytes of text: 258 leaves 256 after a two-byte prefix, and
        // 262 leaves 256 after the six bytes that precede the text of MSG_XWHISPER.
        for (std::size_t n : {250u, 255u, 256u, 257u, 258u, 259u, 262u, 300u, 1000u}) {
            // The codes without a prefix get this one byte throughout and no NUL, so only the
            // message length can end their text.
            for (int fill : {0x61, 0x29, 0x3A, 0xFF}) {
                std::vector<unsigned char> payload(n, static_cast<unsigned char>(fill));
                // A prefix that fits exactly, for the encoded codes.
                std::size_t at = code == MSG_XWHISPER ? 4 : 0;
                if (code == MSG_XTALK || code == MSG_XWHISPER) {
                    // The prefix counts its own two bytes: n = 300 gives 300 for MSG_XTALK and 296
                    // for MSG_XWHISPER.
                    uint16_t p = static_cast<uint16_t>(n - at);
                    std::memcpy(payload.data() + at, &p, sizeof p);
                }
                auto msg = standin::makeMessage(code, payload);
                auto *in = reinterpret_cast<ClientMsg *>(block.place(msg.data(), msg.size()));
                s.server.currentUser = op;
                ClientMsg *out = handleMessage(&s.server, s.state, in);
                ASSERT_TRUE(out == nullptr || out == in);
                s.host.clearEvents();
            }
        }
    }
}

// A cue of every length, its text's NUL the message's last byte: the name is
// read up to the page and no further, and is judged as its length says.
TEST(GuardPage, SoundCuesOfEveryLengthEndAtThePage) {
    hwtest::Session s;
    hwtest::BannedFile file(kPatterns);
    s.load({file.name()});
    ServerUserPtr guest = s.host.addUser({"guest", 0});
    s.server.currentUser = guest;
    hwtest::GuardedBlock block;
    for (uint32_t code : {MSG_TALK, MSG_WHISPER, MSG_GMSG, MSG_RMSG})
        for (const std::string head : {"", ":)", "@1,2 ", "(("})
            for (std::size_t n = 0; n <= 40; ++n) {
                std::string name;
                for (std::size_t i = 0; i < n; ++i)
                    name += "NoIsE-9"[i % 7];
                std::vector<unsigned char> payload(code == MSG_WHISPER ? 4 : 0, 7);
                for (char c : head + ")" + name)
                    payload.push_back(static_cast<unsigned char>(c));
                payload.push_back(0);
                auto msg = standin::makeMessage(code, payload);
                auto *in = reinterpret_cast<ClientMsg *>(block.place(msg.data(), msg.size()));
                s.host.clearEvents();
                ClientMsg *out = handleMessage(&s.server, s.state, in);
                EXPECT_EQ(out == nullptr, n > 30) << head << ")" << name;
            }
}
