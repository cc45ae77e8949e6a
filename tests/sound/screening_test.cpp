// The banned list against the files that broke it: memory held whatever the
// file, refused blocks said as memory, twins, shared prefilters and repeated
// bytes keeping clean cues far from the budget, and a trace line for every
// refusal. Each bound is counted work or counted bytes, and every verdict is
// the in-order walk's over the patterns loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/s-pluginapi.h"
#include "regexp/budget.h"
#include "sound/banned_internal.h"
#include "sound/chat_support.h"
#include "sound/sound.h"
#include "support/repeat.h"
#include "tests/regexp/set_support.h"
#include "tests/regexp/shapes.h"

using hwtest::BannedFile;
using hwtest::firstInOrder;
using standin::EventKind;

namespace {

// The log lines of the events, without the tag.
std::vector<std::string> logged(const std::vector<standin::Event> &events) {
    std::vector<std::string> out;
    for (const auto &e : events)
        if (e.kind == EventKind::Log)
            out.push_back(e.text);
    return out;
}

// The most host memory live at once over the events, in bytes.
size_t peakBytes(const std::vector<standin::Event> &events) {
    std::map<const void *, size_t> live;
    size_t now = 0, peak = 0;
    for (const auto &e : events) {
        if (e.kind == EventKind::Alloc && e.block != nullptr) {
            live[e.block] = e.size;
            now += e.size;
            peak = std::max(peak, now);
        } else if (e.kind == EventKind::Release && live.count(e.block) != 0) {
            now -= live[e.block];
            live.erase(e.block);
        }
    }
    return peak;
}

// Verdict and traced expression against the in-order walk; a clean cue is
// never refused at the budget. Returns the most work a cue cost.
uint64_t expectExact(hwtest::Session &s, const std::vector<std::string> &cues, const char *why) {
    uint64_t worst = 0;
    for (const std::string &cue : cues) {
        const int want = firstInOrder(s.state, cue.c_str());
        s.state->debug = 0;
        EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), want != 0) << why << ": " << cue;
        EXPECT_EQ(s.state->listOverBudget, 0) << why << ": " << cue;
        worst = std::max(worst, s.state->listWork);
        s.state->debug = 1;
        s.host.clearEvents();
        EXPECT_EQ(isBadSoundName(&s.server, s.state, cue.c_str()), want != 0) << why << ": " << cue;
        EXPECT_EQ(hwtest::traced(s.host.events), want) << why << ": " << cue;
        EXPECT_EQ(s.state->listOverBudget, 0) << why << ": " << cue;
        worst = std::max(worst, s.state->listWork);
        s.state->debug = 0;
    }
    return worst;
}

std::vector<std::string> typicalCues(uint64_t seed, int n) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> cues = {")", ")x", ")abcdefghijklmnopqrstuvwxyz0123"};
    while (static_cast<int>(cues.size()) < n)
        cues.push_back(settest::typicalCue(rng, 1 + static_cast<int>(rng() % 31)));
    return cues;
}

// The cues of a shape that a chat text can carry as they stand: a ')' and a
// name of at most 30 bytes that no space or mark character ends, lower-cased
// as the scanner leaves it; the first `most` of them.
std::vector<std::string> chatCues(const std::vector<std::string> &cues, size_t most) {
    std::vector<std::string> out;
    for (const std::string &cue : cues) {
        if (out.size() == most)
            break;
        if (cue.size() < 2 || cue.size() > RE_CUE_LENGTH || cue[0] != ')' ||
            cue.find_first_of(std::string(" :;|[()\\/!@%^") + '\0', 1) != std::string::npos)
            continue;
        std::string lower = cue;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        out.push_back(lower);
    }
    return out;
}

// A guest's talk that opens with the cue, tracing on: "" when it is refused
// exactly when the in-order walk over the loaded patterns matches, and the
// trace names the cue and that walk's first expression; else what went wrong.
std::string tracedAsTheWalk(hwtest::Session &s, ServerUserPtr guest, const std::string &cue) {
    const int want = firstInOrder(s.state, cue.c_str());
    s.host.clearEvents();
    const bool passed = s.send(guest, MSG_TALK, standin::Bytes().text(cue + " hi"));
    const std::vector<std::string> lines = logged(s.host.events);
    const std::string got = " " + cue + " (walk " + std::to_string(want) + ", ";
    if (passed == (want != 0))
        return got + (passed ? "passed)" : "refused)");
    if (hwtest::traced(s.host.events) != want)
        return got + "traced " + std::to_string(hwtest::traced(s.host.events)) + ")";
    if (want != 0 && (lines.empty() || lines[0] != cue))
        return got + "the trace does not name the cue)";
    return "";
}

} // namespace

// Through the plug-in, tracing on: a reload of each shape of list with each
// of its allocations refused in turn (counted on a reload that refuses none)
// keeps every pattern read before a refused node and all of them when a table
// is refused, ends with its word to the operator, and the trace of every cue
// names the in-order walk's first expression over what was loaded.
TEST(BannedScreening, TheTraceNamesTheWalksFirstWhicheverReloadBlockIsRefused) {
    struct Row {
        const char *shape;
        shapes::Shaped (*make)(uint64_t);
    };
    const Row rows[] = {
        {"literals and anchors", shapes::literalsAndAnchors},
        {"closures and classes", shapes::closuresAndClasses},
        {"every opcode", shapes::everyOpcode},
        {"back references and twins", shapes::backReferencesAndTwins},
        {"equal prefilters", shapes::equalPrefilters},
        {"gap members", shapes::gapMembers},
        {"a long list", shapes::longList},
    };
    uint64_t seed = 20;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.shape);
        const shapes::Shaped shaped = row.make(++seed);
        std::string text;
        for (const std::string &p : shaped.patterns)
            if (p.find('\n') == std::string::npos)
                text += p + "\n";
        BannedFile file(text);
        const std::vector<std::string> cues = chatCues(shaped.cues, 60);
        ASSERT_GE(cues.size(), 40u);
        hwtest::Session s;
        ServerUserPtr op = s.host.addUser({"op", 1});
        ServerUserPtr guest = s.host.addUser({"guest", 0});
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        s.send(op, MSG_TALK, standin::Bytes().text("`hushwarden debug on"));
        ASSERT_EQ(s.state->debug, 1);
        // The reload's blocks, by size: the nodes are the list's records.
        s.host.clearEvents();
        s.send(op, MSG_TALK, standin::Bytes().text("`hushwarden reload"));
        const std::vector<standin::Event> blocks = hwtest::only(s.host.events, EventKind::Alloc);
        const size_t patterns = hwtest::listSize(s.state);
        ASSERT_GT(patterns, shaped.patterns.size() / 2);
        ASSERT_EQ(std::count_if(blocks.begin(), blocks.end(),
                                [](const standin::Event &e) { return e.size == sizeof(REList); }),
                  static_cast<long>(patterns))
            << "a node for each pattern, and no other block of a node's size";
        int matched = 0;
        for (const std::string &cue : cues) {
            EXPECT_EQ(tracedAsTheWalk(s, guest, cue), "");
            matched += firstInOrder(s.state, cue.c_str()) != 0 ? 1 : 0;
        }
        EXPECT_GT(matched, 5) << "too few cues match: the trace is hardly tested";
        size_t nodesBefore = 0;
        for (size_t k = 1; k <= blocks.size(); ++k) {
            const bool node = blocks[k - 1].size == sizeof(REList);
            s.host.failAllocation(static_cast<int>(k));
            s.host.clearEvents();
            s.send(op, MSG_TALK, standin::Bytes().text("`hushwarden reload"));
            s.host.failAllocation(0);
            const std::vector<std::string> said = hwtest::said(s.host.events);
            ASSERT_FALSE(said.empty()) << "block " << k;
            EXPECT_EQ(said.back(), "private op: Reload of regular expressions complete")
                << "block " << k;
            EXPECT_EQ(hwtest::listSize(s.state), node ? nodesBefore : patterns)
                << "block " << k << " of " << blocks.size() << " refused";
            std::string wrong;
            for (const std::string &cue : cues)
                wrong += tracedAsTheWalk(s, guest, cue);
            EXPECT_EQ(wrong, "") << "block " << k << " of " << blocks.size() << " refused";
            nodesBefore += node ? 1 : 0;
        }
    }
}

// One-byte lines cost a node each: the load stops at the bound and says so,
// and what it kept screens as the walk does, cheaply (the lines are twins).
TEST(BannedScreening, MemoryStaysWithinItsBoundWhateverTheFile) {
    struct Case {
        size_t lines;
        const char *why;
    };
    const Case cases[] = {
        {size_t{1} << 19, "1 MiB of $ lines: 611 MiB of host blocks before the bound"},
        {kBannedMaxBytes / 2 - 8, "16 MiB of them, then boom: 10 GB before"},
    };
    for (const Case &c : cases) {
        BannedFile file(hwtest::repeat("$\n", c.lines) + "boom\n");
        hwtest::Session s;
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr) << c.why;
        const auto kept = static_cast<int32_t>(hwtest::listSize(s.state));
        EXPECT_LE(bannedLoadBytesAtMost(kept), kBannedMaxHeld) << c.why;
        EXPECT_GT(bannedLoadBytesAtMost(kept + 1), kBannedMaxHeld) << c.why;
        const std::string stop = "The banned list stopped at line " + std::to_string(kept + 1) +
                                 " of " + file.name() + ": " + std::to_string(kept) +
                                 " patterns kept, as many as 256 MiB of memory hold";
        EXPECT_EQ(logged(s.host.events),
                  (std::vector<std::string>{stop, "hushwarden version 3.0.4"}))
            << c.why;
        // What the list holds, by pattern and in all; what the load took at once.
        EXPECT_LE(bannedListBytes(s.state), kBannedMaxHeld) << c.why;
        EXPECT_LE(bannedListBytes(s.state) / static_cast<size_t>(kept),
                  sizeof(REList) + RE_LIST_LOOKUP_BYTES)
            << c.why;
        EXPECT_LE(peakBytes(s.host.events), kBannedMaxHeld + 5 * RE_SET_DEFAULT_BUDGET) << c.why;
        std::printf("%s: %d patterns kept, %zu bytes held (%zu a pattern), %zu at the peak\n",
                    c.why, kept, bannedListBytes(s.state),
                    bannedListBytes(s.state) / static_cast<size_t>(kept), peakBytes(s.host.events));
        for (const char *cue : {")boom", ")", ")abc$", ")abcdefghijklmnopqrstuvwxyz0123"}) {
            EXPECT_EQ(isBadSoundName(&s.server, s.state, cue), firstInOrder(s.state, cue) != 0)
                << c.why;
            EXPECT_EQ(s.state->listOverBudget, 0) << c.why;
            EXPECT_LE(s.state->listWork, 100u) << c.why;
        }
    }
}

// A refused block is told as memory, once, at load: a refused node ends the
// reading there; a refused table leaves every pattern in force, screened
// without it. Neither is ever told as a budget that ran out.
TEST(BannedScreening, ARefusedBlockIsToldAsMemoryAndTheKeptPatternsScreenExactly) {
    const int kLines = 20000;
    BannedFile file(hwtest::repeat("zz$\n", kLines) + "boom\n");
    const std::vector<std::string> cues = {")boom", ")zz", ")abc", ")", ")zzboom", ")xboomzz"};
    struct Case {
        int refused; // the allocation refused: 1 is the state record
        std::string line;
        const char *why;
    };
    const Case cases[] = {
        {2 + 10000,
         "The banned list stopped at line 10001 of " + file.name() +
             ": memory ran out after 10000 patterns",
         "the node of line 10001"},
        {2 + kLines + 1,
         "The banned list of " + file.name() + ": memory ran out for its tables after " +
             std::to_string(kLines + 1) +
             " patterns; all of them are in force, screened more slowly",
         "the first block after the nodes: no twins table, no automata, no index"},
    };
    for (const Case &c : cases) {
        hwtest::Session s;
        s.host.failAllocation(c.refused);
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr) << c.why;
        EXPECT_EQ(logged(s.host.events),
                  (std::vector<std::string>{c.line, "hushwarden version 3.0.4"}))
            << c.why;
        s.host.clearEvents();
        EXPECT_LE(expectExact(s, cues, c.why), 200u) << c.why;
        for (const std::string &line : logged(s.host.events))
            EXPECT_EQ(line.find("budget"), std::string::npos) << c.why << ": " << line;
    }
}

// Every refused block of a build over twins and equal prefilters, in turn:
// the verdict and the trace stay the in-order walk's, and the load says
// memory, once, whenever the build noticed the refusal.
TEST(BannedScreening, EveryRefusedBlockOfTheBuildKeepsTwinsExact) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += std::vector<std::string>{"qza*b*[0-9]", "(.)\\1", "fart", "qzb*a*[0-9]",
                                         "b.o+m$"}[static_cast<size_t>(i % 5)] +
                "\n";
    BannedFile file(text);
    const std::vector<std::string> cues = {")qz1",  ")qzc1", ")fart", ")aa",       ")boom",
                                           ")qzab", ")abc",  ")",     ")bxoooom1", ")qzb7"};
    hwtest::Session probe;
    probe.load({file.name()});
    ASSERT_NE(probe.state, nullptr);
    const size_t total = hwtest::only(probe.host.events, EventKind::Alloc).size();
    // Each twin's and each class's first is the first node equal to it.
    std::vector<const REList *> nodes;
    for (const REList *node = probe.state->reList; node != nullptr; node = node->next)
        nodes.push_back(node);
    for (const REList *node : nodes) {
        ASSERT_LT(node->re.preClass, node->re.number);
        const REList *first = nodes[static_cast<size_t>(node->re.preClass)];
        EXPECT_EQ(std::memcmp(first->re.prefilter, node->re.prefilter, sizeof node->re.prefilter),
                  0);
        bool twin = false;
        for (const REList *other : nodes) {
            if (other == node)
                break;
            if (other->re.number < first->re.number) {
                EXPECT_NE(
                    std::memcmp(other->re.prefilter, node->re.prefilter, sizeof node->re.prefilter),
                    0)
                    << "an equal prefilter before the class's first";
            }
            twin = twin || std::memcmp(other->dfa.dfa, node->dfa.dfa, VEK_RE_DFA_SIZE) == 0;
        }
        EXPECT_EQ(node->re.twin != 0, twin) << node->re.number;
    }
    int told = 0;
    for (size_t k = 302; k <= total; ++k) {
        hwtest::Session s;
        s.host.failAllocation(static_cast<int>(k));
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        ASSERT_EQ(hwtest::listSize(s.state), 300u) << "allocation " << k;
        const auto lines = logged(s.host.events);
        told += lines.size() == 2 ? 1 : 0;
        EXPECT_LE(lines.size(), 2u) << "allocation " << k;
        s.host.clearEvents();
        expectExact(s, cues, "a refused build block");
        s.unload();
        EXPECT_EQ(s.host.liveBlocks(), 0u) << "allocation " << k;
    }
    EXPECT_GT(told, 0);
}

// The files that refused clean cues at the budget: twins, back references
// behind a repeated byte, patterns that share a key and a prefilter.
TEST(BannedScreening, OrdinaryFilesRefuseNoCleanCue) {
    std::mt19937_64 rng(17);
    auto letter = [&rng] { return std::string(1, static_cast<char>('a' + rng() % 26)); };
    std::string distinctRefs, sharedKey, sharedPrefilter;
    for (int i = 0; i < 1000; ++i)
        distinctRefs += "(.)\\1" + letter() + "." + letter() + "." + letter() + "\n";
    for (int i = 0; i < 20000; ++i)
        sharedKey += "qz" + letter() + "*" + letter() + "*[0-9]\n";
    for (int i = 0; i < 20000; ++i)
        sharedPrefilter +=
            "qz" + letter() + "*" + letter() + "*" + letter() + "*" + letter() + "*[0-9]\n";
    std::vector<std::string> qzCues = {")qz", ")qzqzqzqzqzqzqzqzqzqzqzqzqzqzqz", ")qz-1", ")1qz",
                                       ")zq1"};
    for (int i = 0; i < 60; ++i) {
        std::string cue = settest::typicalCue(rng, 2 + static_cast<int>(rng() % 28));
        cue.insert(1 + rng() % (cue.size() - 1), "qz");
        qzCues.push_back(cue);
    }
    struct Case {
        std::string file;
        std::vector<std::string> cues;
        uint64_t bound; // counted work of any cue
        uint32_t tried; // matcher calls of any clean cue
        const char *why;
        uint64_t floor = 0; // the worst cue's work is counted at least this high
    };
    const Case cases[] = {
        {hwtest::repeat("(.)\\1\n", 1000), typicalCues(1, 60), 400, 1,
         "1,000 lines of (.)\\1: twins, tried when a byte repeats"},
        {distinctRefs, typicalCues(2, 60), kReListBudget / 4, 60,
         "1,000 distinct (.)\\1x.y.z: only on a repeated byte"},
        {hwtest::repeat("\\)(.)\\1" + hwtest::repeat("a*", 20) + "\n", 2000) + "fart\nboom\nzap\n",
         typicalCues(3, 54), 300, 1, "2,000 lines of \\)(.)\\1a*..., then three words"},
        {sharedKey, qzCues, kReListBudget / 2, 700,
         "20,000 patterns of the key qz: twins, the 676 programs left fit the automata"},
        {sharedPrefilter,
         {")qz", ")qzqzqzqzqzqzqzqzqzqzqzqzqzqzqz", ")aqzb", ")1qz", ")9zq9"},
         20000 + 20000 * kReSharedVerdictCost + kRePrefilterCost + 500,
         0,
         "20,000 distinct ones, one prefilter: the index's merge, one check, a stamp read each",
         20000 + 15000 * kReSharedVerdictCost},
    };
    for (const Case &c : cases) {
        BannedFile file(c.file);
        hwtest::Session s;
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr) << c.why;
        uint64_t worst = expectExact(s, c.cues, c.why);
        EXPECT_LE(worst, c.bound) << c.why;
        EXPECT_GE(worst, c.floor) << c.why;
        uint32_t tried = 0;
        for (const std::string &cue : c.cues) {
            if (firstInOrder(s.state, cue.c_str()) != 0)
                continue;
            isBadSoundName(&s.server, s.state, cue.c_str());
            tried = std::max(tried, s.state->listTried);
        }
        EXPECT_LE(tried, c.tried) << c.why;
        std::printf("%s: worst %llu units, %u calls\n", c.why,
                    static_cast<unsigned long long>(worst), tried);
    }
}

// Tracing on, every refused cue is explained: by its match, or by a line of
// its own that names where the budget ran out. Tracing off, the budget's line
// comes once a load.
TEST(BannedScreening, TracingExplainsEveryRefusal) {
    const std::string hungry = "(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b";
    std::string text;
    std::mt19937_64 rng(5);
    for (int i = 0; i < 400; ++i)
        text += (i % 4 == 1 ? hungry + settest::name(rng, 0, 1) : settest::name(rng, 3, 6)) + "\n";
    BannedFile file(text);
    hwtest::Session s;
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    std::vector<std::string> cues = {")" + std::string(29, 'a') + "b", ")" + std::string(30, 'a'),
                                     ")aab"};
    for (int i = 0; i < 30; ++i)
        cues.push_back(settest::typicalCue(rng, 31));
    s.state->debug = 1;
    int ranOut = 0;
    for (const std::string &cue : cues) {
        s.host.clearEvents();
        if (isBadSoundName(&s.server, s.state, cue.c_str()) == 0 || s.state->listOverBudget == 0) {
            EXPECT_EQ(s.state->listRanOutAt, 0) << cue;
            EXPECT_EQ(s.state->listRanOutLine, 0) << cue;
        }
        if (s.state->listOverBudget == 0 && firstInOrder(s.state, cue.c_str()) == 0)
            continue;
        if (s.state->listOverBudget == 0) {
            EXPECT_EQ(hwtest::traced(s.host.events), firstInOrder(s.state, cue.c_str())) << cue;
            continue;
        }
        ++ranOut;
        const int at = s.state->listRanOutAt;
        ASSERT_GE(at, 1);
        const REList *node = s.state->reList;
        for (int i = 1; i < at; ++i)
            node = node->next;
        EXPECT_EQ(s.state->listRanOutLine, node->line);
        EXPECT_EQ(logged(s.host.events),
                  std::vector<std::string>{"Trace: " + cue +
                                           " refused: the match budget ran out at expression " +
                                           std::to_string(at) + " (line " +
                                           std::to_string(node->line) + " of " + file.name() + ")"})
            << cue;
    }
    EXPECT_GT(ranOut, 0) << "no cue ran out: the test shows nothing";
    s.state->debug = 0;
    s.host.clearEvents();
    for (const std::string &cue : cues)
        isBadSoundName(&s.server, s.state, cue.c_str());
    EXPECT_EQ(logged(s.host.events).size(), 1u);
}
