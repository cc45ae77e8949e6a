// Load, unload and the release of the banned list, against the recording host.
#include <gtest/gtest.h>

#include "sound/sound.h"
#include "support/banned_file.h"
#include "support/harness.h"

using standin::EventKind;

TEST(Load, RefusedStorageLogsOneDisasterLineAndFails) {
    hwtest::Session s;
    // The countdown starts at this call, so it must come before the load: 1 makes the very next
    // NewPtrClear return null, and the load's first request is the one refused.
    s.host.failAllocation(1);
    s.load({"whatever.txt"});
    EXPECT_EQ(s.state, nullptr);
    auto logs = hwtest::only(s.host.events, EventKind::Log);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].user, nullptr);
    EXPECT_EQ(logs[0].tag, "DISASTER: ");
    EXPECT_EQ(logs[0].text, "Unable to allocate storage for hushwarden plugin");
    // Nothing but that line and the one refused allocation.
    EXPECT_EQ(s.host.events.size(), 2u);
}

TEST(Load, StoresItsArgumentsAndStartsWithTracingOff) {
    hwtest::Session s;
    s.load();
    ASSERT_NE(s.state, nullptr);
    EXPECT_EQ(s.state->myPluginID, 7);
    EXPECT_EQ(s.state->argc, 1);
    EXPECT_EQ(s.state->argv, s.argv.data()); // the host's array itself, not a copy
    EXPECT_EQ(s.state->reList, nullptr);
    EXPECT_EQ(s.state->debug, 0);
}

TEST(Load, WithoutAFileTheHintComesBeforeTheVersionLine) {
    hwtest::Session s;
    s.load();
    ASSERT_NE(s.state, nullptr);
    auto logs = hwtest::only(s.host.events, EventKind::Log);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[0].text.find("plugin.conf"), std::string::npos);
    EXPECT_EQ(logs[1].tag, "hushwarden");
    EXPECT_EQ(logs[1].user, nullptr);
    EXPECT_EQ(logs[1].text, "hushwarden version 3.0.4");
    EXPECT_TRUE(hwtest::only(s.host.events, EventKind::PrivateMessage).empty());
}

TEST(Load, VersionLineComesLastAfterTheListReports) {
    hwtest::Session s;
    // Two lines with different outcomes: "ok" compiles and logs nothing, while "a)" is refused
    // with "Unmatched )". That leaves one report plus the version line, the two logs counted
    // below.
    hwtest::BannedFile file("ok\na)\n");
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    auto logs = hwtest::only(s.host.events, EventKind::Log);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[0].text.find("Unmatched )"), std::string::npos);
    EXPECT_EQ(logs[1].text, "hushwarden version 3.0.4");
}

TEST(Unload, NullPluginDataMakesNoHostCall) {
    // A bare host instead of a Session, so no load has recorded events and the list must be empty
    // from start to finish.
    standin::Host host;
    ServerState server{};
    shutdownServerPlugin(&server, nullptr);
    EXPECT_TRUE(host.events.empty());
}

TEST(Unload, ReleasesTheAutomatonThenTheNodesInFileOrderThenTheRecord) {
    hwtest::Session s;
    hwtest::BannedFile file("one\ntwo\nthree\n");
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    ASSERT_NE(s.state->list.set, nullptr);
    // The addresses are gathered while the list is still linked, since the nodes cannot be walked
    // after the unload. The order here is the order demanded of the releases.
    std::vector<const void *> expected{s.state->list.set};
    for (REList *n = s.state->reList; n != nullptr; n = n->next)
        expected.push_back(n);
    // One automaton and three nodes, one per file line, make 4; the state record then becomes the
    // fifth and last.
    ASSERT_EQ(expected.size(), 4u);
    expected.push_back(s.state);

    // Drops the allocations and log lines of the load, so that the loop below can insist that
    // every event is a release.
    s.host.clearEvents();
    s.unload();
    std::vector<const void *> released;
    for (const auto &e : s.host.events) {
        ASSERT_EQ(e.kind, EventKind::Release);
        EXPECT_FALSE(e.bad);
        released.push_back(e.block);
    }
    // Comparing the vectors checks order and count together: a block released twice, skipped or
    // out of turn fails here.
    EXPECT_EQ(released, expected);
    EXPECT_EQ(s.host.liveBlocks(), 0u);
}

TEST(FreeReList, EmptyListReleasesNothingAndRepeatsHarmlessly) {
    hwtest::Session s;
    hwtest::BannedFile file("one\ntwo\n");
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    s.host.clearEvents();
    freeReList(s.state);
    EXPECT_EQ(s.state->reList, nullptr);
    EXPECT_EQ(s.state->list.set, nullptr);
    // The two nodes and the automaton.
    EXPECT_EQ(hwtest::only(s.host.events, EventKind::Release).size(), 3u);
    // Without this the three releases of the first call would still be listed, and the empty check
    // below could not show that the second call made no host call.
    s.host.clearEvents();
    freeReList(s.state);
    EXPECT_EQ(s.state->reList, nullptr);
    EXPECT_TRUE(s.host.events.empty());
}
