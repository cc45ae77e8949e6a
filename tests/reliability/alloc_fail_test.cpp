// Every allocation the plug-in asks the host for, failed in turn: load, chat,
// reload, list and unload still run to the end, every granted block goes back,
// and the patterns that were read before the failure keep banning their cues.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "regexp/regexp.h"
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
    std::printf("the scenario makes %d allocations; each was refused in a run of its own\n", n - 1);
    EXPECT_TRUE(failedAtReload);
    // A refusal at the node of each line leaves exactly the lines before it.
    for (std::size_t k = 0; k <= kPatterns.size(); ++k)
        EXPECT_TRUE(prefixesSeen.count(k)) << k << " patterns never seen after a refusal";
    EXPECT_GT(n, 2 * static_cast<int>(kPatterns.size()));
}

// A list that the automata cannot hold whole (runs of a hundred closures) and
// literals behind it: whichever block is refused, the index's or an
// automaton's among them, the verdict on every cue is the in-order walk's
// over the patterns that were loaded.
TEST(AllocationFailure, AnyRefusedBlockKeepsTheInOrderVerdict) {
    std::vector<std::string> lines;
    std::vector<std::string> cues = {")", ")zz", ")bravo", ")kilo", ")xbravox"};
    unsigned seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 26; };
    for (int k = 0; k < 5; ++k) {
        std::string line = "^\\)";
        std::string cue = ")";
        for (int c = 0; c < 100; ++c) {
            char letter = static_cast<char>('a' + next());
            line += std::string(1, letter) + "*";
            if (c < 3)
                cue += letter;
        }
        lines.push_back(line + "$");
        cues.push_back(cue);
    }
    lines.insert(lines.end(), {"bravo", "kil+o", "(x)bravo\\1"});
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    hwtest::BannedFile file(text);
    std::vector<RegExpDfa> progs(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(vek_re_comp(&progs[i], lines[i].c_str()), 0) << lines[i];
    auto inOrder = [&](std::size_t loaded, const std::string &cue) {
        for (std::size_t i = 0; i < loaded; ++i) {
            RegExpMatches m;
            if (vek_re_exec(&progs[i], cue.c_str(), &m) != 0)
                return true;
        }
        return false;
    };
    // The load's blocks: the record, the nodes, the automata's scratch and
    // blocks, then the index's. The first and the last dozen are refused one
    // at a time (the scratch between them grows by doubling alike).
    std::size_t blocks = 0;
    {
        hwtest::Session s;
        s.load({file.name()});
        blocks = hwrel::ledger(s.host.events).granted;
        s.unload();
    }
    ASSERT_GT(blocks, lines.size() + 2);
    for (std::size_t n = 1; n <= blocks; ++n) {
        if (n > 12 && n + 12 <= blocks)
            continue;
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(blocks) +
                     " refused");
        hwtest::Session s;
        ServerUserPtr op = s.host.addUser({"op", 1});
        ServerUserPtr guest = s.host.addUser({"guest", 0});
        s.host.failAllocation(static_cast<int>(n));
        s.load({file.name()});
        if (s.state == nullptr)
            continue;
        std::size_t loaded = hwrel::expressions(s, op);
        for (const std::string &cue : cues)
            EXPECT_EQ(hwrel::banned(s, guest, cue), inOrder(loaded, cue)) << cue;
        s.unload();
    }
}
