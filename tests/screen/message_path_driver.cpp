// The message path alone, for counting its instructions: an empty banned list
// and a chat text that is one cue of the longest length, sent kCalls times.
// Run under callgrind with collection only inside handleMessage.
#include <cstdio>
#include <string>

#include "support/banned_file.h"
#include "support/harness.h"

int main() {
    constexpr int kCalls = 10000;
    hwtest::BannedFile file("# no pattern\n");
    hwtest::Session s;
    s.load({file.name()});
    s.server.currentUser = s.host.addUser({"alice", 0, 1, 1, 0, {100, 100}});
    auto msg =
        standin::makeMessage(MSG_TALK, hwtest::Bytes().text(")Standing-Ovation-For-The-Choir").b);
    auto *in = reinterpret_cast<ClientMsg *>(msg.data());
    int passed = 0;
    for (int i = 0; i < kCalls; ++i)
        passed += handleMessage(&s.server, s.state, in) == in ? 1 : 0;
    std::printf("calls %d passed %d\n", kCalls, passed);
    return passed == kCalls ? 0 : 1;
}
