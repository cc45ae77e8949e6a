// Two plug-in instances in one process, each driven by a thread of its own with
// its own host, users, banned file and messages. Run under ThreadSanitizer, it
// holds the plug-in to keeping all of its state in its record; under any build,
// each instance must see only its own patterns and its own debug switch.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "reliability/driver.h"
#include "support/banned_file.h"

namespace {

// What one thread found wrong, checked on the main thread.
using Findings = std::vector<std::string>;

void drive(int id, int rounds, std::latch &start, Findings &found) {
    auto check = [&](bool ok, const std::string &what) {
        if (!ok)
            found.push_back("instance " + std::to_string(id) + ": " + what);
    };
    // Each instance bans its own cue and lets the other's through.
    const std::string mine = ")mine" + std::to_string(id);
    const std::string theirs = ")mine" + std::to_string(1 - id);
    hwtest::BannedFile file("^\\" + mine + "$\nboom\n");
    hwtest::Session s;
    ServerUserPtr op = s.host.addUser({"op", 1});
    ServerUserPtr alice = s.host.addUser({"alice", 0, 3, 2, 0, {100, 100}});
    s.load({file.name()});
    if (s.state == nullptr) {
        check(false, "load failed");
        start.count_down();
        return;
    }
    start.arrive_and_wait(); // both instances loaded: the rounds overlap
    for (int r = 0; r < rounds; ++r) {
        check(hwrel::banned(s, alice, mine), "own cue passed");
        check(!hwrel::banned(s, alice, theirs), "the other instance's cue was banned");
        check(!s.send(alice, MSG_XTALK, hwrel::xtalk(")boom")), "encoded banned cue passed");
        check(!s.send(alice, MSG_TALK, hwrel::talk(")a )b")), "two sounds passed");

        // Avatar messages: inside the room passes, outside is refused with a reset.
        check(s.send(alice, MSG_USERMOVE, standin::Bytes().i16(10).i16(20)), "uLoc refused");
        std::size_t before = s.host.events.size();
        check(!s.send(alice, MSG_USERMOVE, standin::Bytes().i16(400).i16(20)),
              "uLoc outside passed");
        check(s.host.events.size() > before, "no reset for a refused uLoc");

        // Debug flips on one instance only: the trace reaches this host's log alone.
        bool on = (r + id) % 2 == 0;
        auto debug = hwrel::command(s, op, on ? "`hushwarden debug on" : "'hushwarden debug off");
        check(!debug.empty() &&
                  debug.back() == std::string("private op: Debug ") + (on ? "on" : "off"),
              "debug answer");
        before = s.host.events.size();
        hwrel::banned(s, alice, mine);
        bool traced = false;
        for (std::size_t i = before; i < s.host.events.size(); ++i)
            traced |=
                s.host.events[i].kind == standin::EventKind::Log && s.host.events[i].text == mine;
        check(traced == on, "trace follows another instance's switch");

        if (r % 4 == 3) {
            // The file changes under this instance only.
            file.write(r % 8 == 3 ? "^\\" + mine + "$\nboom\nbang\n" : "^\\" + mine + "$\nboom\n");
            auto reload = hwrel::command(s, op, "`hushwarden reload");
            check(!reload.empty() &&
                      reload.back() == "private op: Reload of regular expressions complete",
                  "reload answer");
            check(hwrel::expressions(s, op) == (r % 8 == 3 ? 3u : 2u), "pattern count");
            check(hwrel::banned(s, alice, ")bang") == (r % 8 == 3), "reloaded list");
        }
        s.host.clearEvents();
    }
    s.unload();
    check(s.host.liveBlocks() == 0, "blocks left after unload");
}

} // namespace

TEST(Threads, TwoInstancesOnTwoThreadsKeepApart) {
    constexpr int kRounds = 1000;
    Findings found[2];
    std::latch start(2);
    std::thread a(drive, 0, kRounds, std::ref(start), std::ref(found[0]));
    std::thread b(drive, 1, kRounds, std::ref(start), std::ref(found[1]));
    a.join();
    b.join();
    for (const auto &f : found) {
        EXPECT_TRUE(f.empty()) << f.size() << " findings, the first: " << f.front();
    }
}

TEST(Threads, EachThreadRecordsIntoItsOwnHost) {
    standin::Host outer;
    std::size_t seenInThread = 0;
    std::thread t([&] {
        standin::Host inner;
        UserMessage(nullptr, "inside");
        seenInThread = inner.events.size();
    });
    t.join();
    UserMessage(nullptr, "outside");
    EXPECT_EQ(seenInThread, 1u);
    ASSERT_EQ(outer.events.size(), 1u);
    EXPECT_EQ(outer.events[0].text, "outside");
}
