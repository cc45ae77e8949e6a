// Every allocation the plug-in asks the host for, failed in turn: load, chat,
// reload, list and unload still run to the end, every granted block goes back,
// and the patterns that were read before the failure keep banning their cues.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "reliability/driver.h"
#include "support/banned_file.h"

namespace {

// Pattern k bans cue k and nothing else of the list below.
const std::vector<std::string> kPatterns = {"^\\)alpha$", "bravo", "^\\)char+lie$", "[d]elta$",
                                            "^\\)e(ch)o\\1$"};
const std::vector<std::string> kCues = {")alpha", ")bravo", ")charrrlie", ")delta", ")echoch"};

std::string fileText() {
    std::string text = "# fault injection\n\n";
    for (const auto &p : kPatterns)
        text += p + "\n";
    return text;
}

// Patterns 1..n ban their cues; the others do not.
std::string bansExactly(hwtest::Session &s, ServerUserPtr guest, std::size_t n) {
    std::string wrong;
    for (std::size_t k = 0; k < kCues.size(); ++k)
        if (hwrel::banned(s, guest, kCues[k]) != (k < n))
            wrong += " " + kCues[k];
    return wrong;
}

} // namespace

TEST(AllocationFailure, EveryAllocationFailedInTurnLosesNothing) {
    hwtest::BannedFile file(fileText());
    std::set<std::size_t> prefixesSeen;
    bool failedAtReload = false;
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        ASSERT_LT(n, 10000) << "the scenario never ran without a refusal";
        hwtest::Session s;
        ServerUserPtr op = s.host.addUser({"op", 1});
        ServerUserPtr guest = s.host.addUser({"guest", 0});
        s.host.failAllocation(n);

        s.load({file.name()});
        if (s.state == nullptr) {
            // Only the record itself may fail the load.
            EXPECT_EQ(n, 1);
            EXPECT_EQ(
                hwrel::said(s.host.events),
                std::vector<std::string>{"log: Unable to allocate storage for hushwarden plugin"});
            EXPECT_EQ(s.host.liveBlocks(), 0u);
            continue;
        }
        std::size_t atLoad = hwrel::expressions(s, op);
        EXPECT_LE(atLoad, kPatterns.size());
        EXPECT_EQ(bansExactly(s, guest, atLoad), "");
        bool refusedBeforeReload = hwrel::ledger(s.host.events).refused > 0;

        // Screening allocates nothing, refusal pending or not.
        std::size_t before = s.host.events.size();
        hwrel::banned(s, guest, ")zulu");
        s.send(guest, MSG_XTALK, hwrel::xtalk(")bravo hi"));
        for (std::size_t i = before; i < s.host.events.size(); ++i)
            EXPECT_NE(s.host.events[i].kind, standin::EventKind::Alloc);

        auto reload = hwrel::command(s, op, "`hushwarden reload");
        ASSERT_FALSE(reload.empty());
        EXPECT_EQ(reload.back(), "private op: Reload of regular expressions complete");
        std::size_t atReload = hwrel::expressions(s, op);
        EXPECT_EQ(bansExactly(s, guest, atReload), "");
        hwrel::command(s, op, "`hushwarden debug on");
        EXPECT_EQ(bansExactly(s, guest, atReload), "");

        hwrel::Ledger beforeUnload = hwrel::ledger(s.host.events);
        if (!refusedBeforeReload && beforeUnload.refused > 0) {
            failedAtReload = true;
            prefixesSeen.insert(atReload);
        } else {
            prefixesSeen.insert(atLoad);
        }
        s.unload();
        hwrel::Ledger l = hwrel::ledger(s.host.events);
        EXPECT_EQ(l.granted, l.released);
        EXPECT_EQ(l.foreign, 0u);
        EXPECT_EQ(s.host.liveBlocks(), 0u);
        if (l.refused == 0) {
            // The first run past the last allocation: everything loaded, both times.
            EXPECT_EQ(atLoad, kPatterns.size());
            EXPECT_EQ(atReload, kPatterns.size());
            break;
        }
        EXPECT_EQ(l.refused, 1u);
    }
    EXPECT_TRUE(failedAtReload);
    // A refusal at the node of each line leaves exactly the lines before it.
    for (std::size_t k = 0; k <= kPatterns.size(); ++k)
        EXPECT_TRUE(prefixesSeen.count(k)) << k << " patterns never seen after a refusal";
    EXPECT_GT(n, 2 * static_cast<int>(kPatterns.size()));
}
