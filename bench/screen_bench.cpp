// Cost of screening one client message, for the common passing cases.
#include <benchmark/benchmark.h>

#include <string>

#include "support/banned_file.h"
#include "support/harness.h"

namespace {

// No cue sent below starts with ")bad", so these patterns never match and the messages stay
// passing cases. A count of 0 leaves just the "#" line.
std::string patterns(int count) {
    std::string text = "# generated for the benchmark\n";
    for (int i = 0; i < count; ++i)
        text += "^\\)bad" + std::to_string(i) + "[a-z]*$\n";
    return text;
}

// The file is declared before the session, so it exists when load() reads its name and is
// destroyed after the session.
struct Fixture {
    hwtest::BannedFile file;
    hwtest::Session session;
    ServerUserPtr alice;
    explicit Fixture(int count) : file(patterns(count)) {
        session.load({file.name()});
        alice = session.host.addUser({"alice", 0, 1, 1, 0, {100, 100}});
        session.server.currentUser = alice;
    }
    // Taking msg by value keeps the buffer that in points into alive for the whole loop, and every
    // iteration sends that same message.
    void run(benchmark::State &st, std::vector<unsigned char> msg) {
        auto *in = reinterpret_cast<ClientMsg *>(msg.data());
        for (auto _ : st) {
            benchmark::DoNotOptimize(handleMessage(&session.server, session.state, in));
            // Without this, recorded host events could pile up across iterations. It runs inside
            // the timed loop, so its cost is part of the result.
            session.host.clearEvents();
        }
    }
};

void BM_UnscreenedCode(benchmark::State &st) {
    Fixture f(0);
    f.run(st,
          standin::makeMessage(HW_EVENT_CODE('b', 'l', 'o', 'w'), std::vector<unsigned char>(8)));
}
BENCHMARK(BM_UnscreenedCode);

void BM_UserMove(benchmark::State &st) {
    Fixture f(0);
    f.run(st, standin::makeMessage(MSG_USERMOVE, hwtest::Bytes().i16(200).i16(300).b));
}
BENCHMARK(BM_UserMove);

void BM_DrawPath(benchmark::State &st) {
    Fixture f(0);
    auto payload = hwtest::Bytes().zeros(4).i16(DC_Path).zeros(4).i16(3).i16(20).zeros(10 + 80);
    f.run(st, standin::makeMessage(MSG_DRAW, payload.b));
}
BENCHMARK(BM_DrawPath);

// The text holds no ')', so it offers no cue, and the runs with 0 and 50 patterns show whether
// list length matters to plain chat.
void BM_TalkPlain(benchmark::State &st) {
    Fixture f(static_cast<int>(st.range(0)));
    f.run(st, standin::makeMessage(MSG_TALK, hwtest::Bytes().text("hello there, how are you?").b));
}
BENCHMARK(BM_TalkPlain)->Arg(0)->Arg(50);

// Since no pattern matches ")applause", growing the list from 1 to 200 shows how the cost of a
// passing cue scales.
void BM_TalkSoundCue(benchmark::State &st) {
    Fixture f(static_cast<int>(st.range(0)));
    f.run(st, standin::makeMessage(MSG_TALK, hwtest::Bytes().text(")applause :) well done").b));
}
BENCHMARK(BM_TalkSoundCue)->Arg(1)->Arg(10)->Arg(50)->Arg(200);

// The longest cue a text may carry (31 bytes, its ')' included) and nothing
// after it: with an empty list, the message path alone.
void BM_TalkLongestCue(benchmark::State &st) {
    Fixture f(static_cast<int>(st.range(0)));
    f.run(st, standin::makeMessage(MSG_TALK,
                                   hwtest::Bytes().text(")Standing-Ovation-For-The-Choir").b));
}
BENCHMARK(BM_TalkLongestCue)->Arg(0)->Arg(50);

void BM_EncodedTalk(benchmark::State &st) {
    Fixture f(static_cast<int>(st.range(0)));
    std::string text = ")applause well done, everyone";
    auto enc = standin::encodeCString(text);
    // The 16-bit length ahead of the encoded bytes is the plain text's size plus 3, here 29 + 3 =
    // 32.
    auto payload = hwtest::Bytes().u16(static_cast<unsigned>(text.size() + 3)).bytes(enc).zeros(1);
    f.run(st, standin::makeMessage(MSG_XTALK, payload.b));
}
BENCHMARK(BM_EncodedTalk)->Arg(10)->Arg(50);

} // namespace
