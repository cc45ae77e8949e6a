// Chat text intake: which messages are decoded, offered to the commands and the
// limits, dropped or passed, and the log lines of the encoded codes.
#include <gtest/gtest.h>

#include "sound/chat_support.h"
#include "support/guarded.h"

using hwtest::Bytes;
using hwtest::said;
using Lines = std::vector<std::string>;
using Payload = std::vector<unsigned char>;

namespace {

// Feeds plain and encoded chat messages to the plug-in's message handler and checks three things:
// whether the message passed, what the host was told, and that the message bytes stayed untouched.
// Builders lay out the payload of each message kind, and the fixture loads one banned pattern and
// two users with different rights. All tests go through the fixture's send, which clears the
// recorded events first, so what is read afterwards belongs to the latest message. One test is a
// table of single cases; the other two sweep lengths and positions exhaustively.
Payload encoded(const std::string &plain) { return standin::encodeCString(plain); }

// The talk payload is the text from byte 0; whis puts a 4-byte target in front, so its text starts
// at byte 4.
Payload talk(const std::string &text) { return Bytes().text(text).b; }
Payload whis(const std::string &text) { return Bytes().u32(2).text(text).b; }
// A well-formed XString: the prefix, the encoded text and the one byte more.
Payload xtlk(const std::string &plain) {
    // The prefix counts itself and the closing byte: 2 + text + 1. "hello" gives 8, which is also
    // the payload's size.
    return Bytes().u16(static_cast<unsigned>(plain.size() + 3)).bytes(encoded(plain)).zeros(1).b;
}
// The 4-byte target is not counted in the prefix, so the payload is always 4 bytes longer than the
// prefix says: "abcd" has prefix 7 in 11 bytes.
Payload xwis(const std::string &plain) {
    return Bytes()
        .u32(2)
        .u16(static_cast<unsigned>(plain.size() + 3))
        .bytes(encoded(plain))
        .zeros(1)
        .b;
}
Payload cut(Payload p, std::size_t n) {
    p.resize(n);
    return p;
}

// Members are destroyed in reverse order, so the pattern file outlives the session that loaded it.
struct Chat : ::testing::Test {
    // The pattern is anchored at both ends, yet ")BOOM hello" is refused below: it is matched
    // against the cue alone, and without regard to case.
    hwtest::BannedFile file{"^\\)boom$\n"};
    hwtest::Session s;
    ServerUserPtr op = nullptr;
    ServerUserPtr alice = nullptr;
    hwtest::GuardedBlock block;

    void SetUp() override {
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        // With no pattern compiled, the banned rows would fail for a reason that has nothing to do
        // with intake.
        ASSERT_EQ(hwtest::listSize(s.state), 1u);
        // The number after the name separates the two: op gets answers to commands, while the same
        // text from alice passes as ordinary chat.
        op = s.host.addUser({"op", 1});
        alice = s.host.addUser({"alice", 0});
    }

    // Sends the message so that it ends right before an inaccessible page; true
    // when it passed. The verdict is the very message or null, and the message
    // is never changed.
    bool send(ServerUserPtr from, uint32_t code, const Payload &payload) {
        s.host.clearEvents();
        // The handler takes no sender argument; the user has to be set here before each call.
        s.server.currentUser = from;
        // This copy stays outside the guarded block and serves as the reference for the comparison
        // after the call.
        auto bytes = standin::makeMessage(code, payload);
        auto *in = reinterpret_cast<ClientMsg *>(block.place(bytes.data(), bytes.size()));
        ClientMsg *out = handleMessage(&s.server, s.state, in);
        // Non-fatal checks only: the fatal ones of gtest cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(out == nullptr || out == in);
        EXPECT_EQ(std::memcmp(in, bytes.data(), bytes.size()), 0) << "the message was changed";
        return out == in;
    }
};

} // namespace

TEST_F(Chat, IntakeOfEachCode) {
    const Lines help = {"private op: ;`hushwarden reload - reload regular expression file",
                        "private op: ;`hushwarden list   - list compiled regular expressions",
                        "private op: ;`hushwarden debug [on | off] - log expression which matches"};
    const Lines none;
    const Lines sounds = {"message alice: Too many sounds"};
    const Lines faces = {"message alice: Stop making faces"};
    // Builds the single log line expected for a refused 'xwis'. The values differ by case: below 2
    // bytes only the message length is logged, otherwise the text length, prefix minus 3, comes
    // first. A prefix that is not fully present counts as 0 and shows as -3.
    auto xwisLine = [](const std::string &values) {
        return Lines{"log alice [hushwarden] XWHISPER message invalid length, " + values};
    };
    enum Who { Op, Alice };
    // A row fixes both the verdict and the complete list of lines, so an extra line fails it just
    // as a missing one does.
    struct Row {
        const char *what;
        uint32_t code;
        Who from;
        Payload payload;
        bool passes;
        Lines said;
    };
    // The longest text an encoded message may carry: 255 + 3 gives the highest accepted prefix,
    // 258. One more character makes 259 and is refused.
    const std::string a255(255, 'a');
    // Strings with a zero byte inside are built with an explicit length, as the constructor would
    // otherwise stop at that byte. In the encoded rows such a text passes but is logged with the
    // size of the whole payload: 2 + 10 + 1 = 13 for 'xtlk', 4 + 2 + 8 + 1 = 15 for 'xwis'. If the
    // part before the zero byte is banned, the message is dropped with no line.
    const Row rows[] = {
        // plain texts
        {"talk", MSG_TALK, Alice, talk("hello"), true, none},
        {"talk banned", MSG_TALK, Alice, talk(")BOOM hello"), false, none},
        {"talk two sounds", MSG_TALK, Alice, talk(")a )b"), false, sounds},
        {"talk command", MSG_TALK, Op, talk("'hushwarden"), false, help},
        {"talk command without rights", MSG_TALK, Alice, talk("'hushwarden"), true, none},
        {"talk: text after the NUL is not read", MSG_TALK, Alice, talk(std::string("hi\0))", 5)),
         true, none},
        {"talk without a NUL", MSG_TALK, Alice, Bytes().text("hello", false).b, false, none},
        {"talk of length 0", MSG_TALK, Alice, {}, false, none},
        {"whis", MSG_WHISPER, Alice, whis("hello"), true, none},
        {"whis command, whoever it is for", MSG_WHISPER, Op, whis("`help hushwarden"), false, help},
        {"whis two sounds", MSG_WHISPER, Alice, whis(")bang )boom"), false, sounds},
        {"whis shorter than its target", MSG_WHISPER, Alice, Bytes().u16(0).zeros(1).b, false,
         none},
        {"whis of its target alone", MSG_WHISPER, Alice, Bytes().u32(0).b, false, none},
        {"whis without a NUL", MSG_WHISPER, Alice, Bytes().u32(0).text("hi", false).b, false, none},
        {"gmsg is never a command", MSG_GMSG, Op, talk("'hushwarden"), true, none},
        {"gmsg banned", MSG_GMSG, Alice, talk(")boom"), false, none},
        {"rmsg faces", MSG_RMSG, Alice, talk(":):):)"), false, faces},
        {"rmsg without a NUL", MSG_RMSG, Alice, Bytes().text(":):):)", false).b, false, none},
        // 'xtlk'
        {"xtlk of length 0", MSG_XTALK, Alice, {}, true, none},
        {"xtlk of length 1", MSG_XTALK, Alice, {0xFF}, true, none},
        {"xtlk", MSG_XTALK, Alice, xtlk("hello"), true, none},
        {"xtlk P=2", MSG_XTALK, Alice, Bytes().u16(2).zeros(4).b, false, none},
        {"xtlk P=3: an empty text", MSG_XTALK, Alice, Bytes().u16(3).zeros(1).b, true, none},
        {"xtlk P=3 in 2 bytes", MSG_XTALK, Alice, Bytes().u16(3).b, false, none},
        {"xtlk P=258 in 258 bytes", MSG_XTALK, Alice, xtlk(a255), true, none},
        {"xtlk P=258 in 257 bytes", MSG_XTALK, Alice, cut(xtlk(a255), 257), false, none},
        {"xtlk P=259 in 259 bytes", MSG_XTALK, Alice, xtlk(a255 + "a"), false, none},
        {"xtlk P=65535", MSG_XTALK, Alice, Bytes().u16(0xFFFF).zeros(300).b, false, none},
        {"xtlk banned", MSG_XTALK, Alice, xtlk(")boom"), false, none},
        {"xtlk two sounds", MSG_XTALK, Alice, xtlk("))"), false, sounds},
        {"xtlk command", MSG_XTALK, Op, xtlk("'hushwarden"), false, help},
        {"xtlk command without rights", MSG_XTALK, Alice, xtlk("'hushwarden"), true, none},
        {"xtlk with a zero byte in sixth place",
         MSG_XTALK,
         Alice,
         xtlk(std::string("hello\0abcd", 10)),
         true,
         {"log alice [hushwarden] XTALK processed length error, length 13, strlen 5 - "
          "\"hello\""}},
        {"xtlk: the checks see the text up to its zero byte", MSG_XTALK, Alice,
         xtlk(std::string(")boom\0x", 7)), false, none},
        // 'xwis'
        {"xwis of length 0",
         MSG_XWHISPER,
         Alice,
         {},
         false,
         {"log alice [hushwarden] XWHISPER message invalid length, message->length=0"}},
        {"xwis of length 1",
         MSG_XWHISPER,
         Alice,
         {7},
         false,
         {"log alice [hushwarden] XWHISPER message invalid length, message->length=1"}},
        {"xwis of length 2", MSG_XWHISPER, Alice, Bytes().u16(0xFFFF).b, false,
         xwisLine("length=-3, message->length=2")},
        {"xwis of length 5", MSG_XWHISPER, Alice, Bytes().u32(0).zeros(1).b, false,
         xwisLine("length=-3, message->length=5")},
        {"xwis P=7 in 10 bytes", MSG_XWHISPER, Alice, cut(xwis("abcd"), 10), false,
         xwisLine("length=4, message->length=10")},
        {"xwis P=7 in 11 bytes", MSG_XWHISPER, Alice, xwis("abcd"), true, none},
        {"xwis P=1", MSG_XWHISPER, Alice, Bytes().u32(0).u16(1).zeros(5).b, false,
         xwisLine("length=-2, message->length=11")},
        {"xwis P=65535", MSG_XWHISPER, Alice, Bytes().u32(0).u16(0xFFFF).zeros(5).b, false,
         xwisLine("length=65532, message->length=11")},
        {"xwis P=258 in 262 bytes", MSG_XWHISPER, Alice, xwis(a255), true, none},
        {"xwis P=258 in 261 bytes", MSG_XWHISPER, Alice, cut(xwis(a255), 261), false,
         xwisLine("length=255, message->length=261")},
        {"xwis banned", MSG_XWHISPER, Alice, xwis(")Boom"), false, none},
        {"xwis faces", MSG_XWHISPER, Alice, xwis("|||"), false, faces},
        {"xwis command", MSG_XWHISPER, Op, xwis("'hushwarden"), false, help},
        {"xwis with a zero byte",
         MSG_XWHISPER,
         Alice,
         xwis(std::string("hi\0there", 8)),
         true,
         {"log alice [hushwarden] XWHISPER processed length error, length 15, strlen 2 - "
          "\"hi\""}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(send(r.from == Op ? op : alice, r.code, r.payload), r.passes) << r.what;
        EXPECT_EQ(said(s.host.events), r.said) << r.what;
    }
}

// Covers 271 prefixes against 271 payload lengths, so every pairing around both limits is tried,
// not just the chosen rows of the table.
TEST_F(Chat, EncodedLengthBoundsSweep) {
    // Every decoded byte is an 'a', so the checks let any text through.
    const Payload body = encoded(std::string(270, 'a'));
    // The body is longer than any length tried, so cut only ever shortens and each payload really
    // ends at the length under test.
    for (unsigned prefix = 0; prefix <= 270; ++prefix) {
        const Payload t = Bytes().u16(prefix).bytes(body).b;
        const Payload w = Bytes().u32(0).u16(prefix).bytes(body).b;
        for (std::size_t length = 0; length <= 270; ++length) {
            // A payload of 0 or 1 bytes cannot hold the prefix and passes. From 2 bytes on the
            // prefix must lie in 3 to 258 and fit the payload: prefix 8 passes at length 8 and
            // fails at 7.
            bool ok = length <= 1 || (prefix >= 3 && prefix <= 258 && prefix <= length);
            // Fatal on purpose in effect: the first mismatch ends the sweep and names its prefix
            // and length, instead of repeating across thousands of pairs.
            ASSERT_EQ(send(alice, MSG_XTALK, cut(t, length)), ok) << prefix << " " << length;
            ASSERT_TRUE(said(s.host.events).empty()) << prefix << " " << length;

            // The same range shifted by the target: prefix 8 now needs 12 bytes. Very short
            // payloads are refused here, unlike with 'xtlk'.
            ok = length >= 6 && prefix >= 3 && prefix <= 258 && prefix + 4 <= length;
            ASSERT_EQ(send(alice, MSG_XWHISPER, cut(w, length)), ok) << prefix << " " << length;
            // Every refused 'xwis' leaves exactly one line, whereas a refused 'xtlk' above leaves
            // none.
            ASSERT_EQ(said(s.host.events).size(), ok ? 0u : 1u) << prefix << " " << length;
        }
    }
}

// Tries every position of a single zero byte in payloads of up to 12 bytes, for all four plain
// codes.
TEST_F(Chat, PlainTextsNeedTheirNulInsideThePayload) {
    for (uint32_t code : {MSG_TALK, MSG_WHISPER, MSG_GMSG, MSG_RMSG}) {
        std::size_t textAt = code == MSG_WHISPER ? 4 : 0;
        for (std::size_t length = 0; length <= 12; ++length) {
            for (std::size_t nul = 0; nul <= length; ++nul) { // nul == length: none at all
                Payload p(length, 'a');
                if (nul < length)
                    p[nul] = 0;
                // A zero byte inside a whisper's target does not end its text: at position 3 the
                // whisper is refused, at position 4 it is an empty text and passes.
                bool ok = nul < length && nul >= textAt;
                EXPECT_EQ(send(op, code, p), ok)
                    << standin::eventName(code) << " " << length << " " << nul;
                // Looks at the raw events, so a refusal for a missing NUL has to be completely
                // silent.
                EXPECT_TRUE(s.host.events.empty());
            }
        }
    }
}
