// Operator commands: the word helpers, the grammar, the rights check, and the
// exact answers of help, reload, list and debug.
#include <gtest/gtest.h>

#include <optional>

#include "commands/commands.h"
#include "regexp/listing.h"
#include "sound/chat_support.h"
#include "sound/sound.h"
#include "support/guarded.h"

using hwtest::said;
using Lines = std::vector<std::string>;

namespace {

// The whole help answer as said() renders it. There is no log line in it, so a test comparing
// against it also checks that help goes to the asking user alone. The backquote is fixed,
// whichever prefix the command was typed with.
Lines helpFor(const std::string &name) {
    return {"private " + name + ": ;`hushwarden reload - reload regular expression file",
            "private " + name + ": ;`hushwarden list   - list compiled regular expressions",
            "private " + name + ": ;`hushwarden debug [on | off] - log expression which matches"};
}

// Each test starts with a session loaded from a file of three good patterns, an operator holding
// rights bit 0, and an empty event record. The tests that expect a list size of 3 rely on these
// patterns.
struct Commands : ::testing::Test {
    hwtest::BannedFile file{"fart\nboom$\nb.ng\n"};
    hwtest::Session s;
    ServerUserPtr op = nullptr;
    hwtest::GuardedBlock block;

    void SetUp() override {
        s.load({file.name()});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // state without checking it for null.
        ASSERT_NE(s.state, nullptr);
        op = s.host.addUser({"op", 1});
        s.host.clearEvents();
    }

    // The text with its NUL right before an inaccessible page.
    int32_t run(ServerUserPtr from, const std::string &text) {
        // Dropping earlier events first means that a test sees just what this one command caused.
        s.host.clearEvents();
        s.server.currentUser = from;
        // The length includes the NUL, so reading even one byte past the end of the text faults
        // instead of passing unnoticed.
        const auto *at = block.place(text.c_str(), text.size() + 1);
        return isCommandExecuted(&s.server, s.state, reinterpret_cast<const char *>(at));
    }
};

} // namespace

TEST(Words, NextWordLengthAndComparison) {
    struct Next {
        const char *text;
        std::optional<std::size_t> at;
    };
    // An empty optional stands for a null return, otherwise the value is the offset of the word.
    // Only the space separates words: the tab in "\tab" already belongs to the word, hence offset
    // 0.
    for (const Next &r : {Next{"", std::nullopt}, Next{"   ", std::nullopt}, Next{"  ab c", 2},
                          Next{"ab", 0}, Next{"\tab", 0}})
        EXPECT_EQ(nextWord(r.text) ? std::optional<std::size_t>(nextWord(r.text) - r.text)
                                   : std::nullopt,
                  r.at)
            << r.text;

    struct Length {
        const char *text;
        int32_t length;
    };
    // The count stops at the first space or the end, so a leading space gives 0 and "a\tb c" gives
    // 3, the tab included.
    for (const Length &r : {Length{"", 0}, Length{" a", 0}, Length{"abc def", 3},
                            Length{"a\tb c", 3}, Length{"x", 1}})
        EXPECT_EQ(wordLength(r.text), r.length) << r.text;

    struct Cmp {
        const char *a;
        const char *b;
        int sign;
    };
    // Comparison ends with the word, not the text: "help me" equals "help", and "abb x" is below
    // "abc" because b is below c. An empty word equals one that starts with a space.
    for (const Cmp &r :
         {Cmp{"help", "help", 0}, Cmp{"help me", "help", 0}, Cmp{"hel", "help", -1},
          Cmp{"helpx", "help", 1}, Cmp{"abd", "abc", 1}, Cmp{"abb x", "abc", -1},
          Cmp{"Help", "help", -1}, Cmp{"", "", 0}, Cmp{" x", "", 0}, Cmp{"", "a", -1}}) {
        int32_t got = wordCmp(r.a, r.b);
        // Reduces the result to -1, 0 or 1, as these rows fix the sign and not the size of the
        // difference.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " / " << r.b;
    }
    // When one word is the beginning of the other, the exact values -1 and 1 are required, not
    // just the sign.
    EXPECT_EQ(wordCmp("ab", "abc"), -1);
    EXPECT_EQ(wordCmp("abcd", "abc"), 1);
}

TEST_F(Commands, OnlyRightsBitsZeroAndOneMakeAnOperator) {
    ServerUserPtr user = s.host.addUser({"user"});
    // The counter is wider than the flags field on purpose: a 16-bit one would wrap from 0xFFFF to
    // 0 and the loop would never end.
    for (uint32_t flags = 0; flags <= 0xFFFF; ++flags) {
        user->flags = static_cast<uint16_t>(flags);
        bool operatorRights = (flags & 0x0003) != 0;
        // The bare command answers with help, so an operator must get both a result of 1 and some
        // events, and anyone else neither. ASSERT stops at the first wrong value instead of
        // reporting thousands.
        ASSERT_EQ(run(user, "'hushwarden"), operatorRights ? 1 : 0) << flags;
        ASSERT_EQ(s.host.events.empty(), !operatorRights) << flags;
    }
    // Without the rights a reload is plain chat: the list is not even released.
    user->flags = 0x0004;
    EXPECT_EQ(run(user, "'hushwarden reload"), 0);
    EXPECT_TRUE(s.host.events.empty());
    EXPECT_EQ(hwtest::listSize(s.state), 3u);
}

TEST_F(Commands, GrammarWithEitherPrefix) {
    const Lines help = helpFor("op");
    const Lines none;
    struct Row {
        std::string text; // its first character is replaced by each prefix
        int32_t result;
        Lines said;
    };
    // Result 0 leaves the text as ordinary chat and says nothing. Once the name is recognised, an
    // unknown or misspelt subcommand gets the help. A tab does not end a word, so
    // "hushwarden\treload" is a different name, while "debug\ton" is an unknown subcommand after
    // the right name.
    const Row rows[] = {
        {"'", 0, none},
        {"' hushwarden", 0, none},
        {"'hushwarden", 1, help},
        {"'hushwarden    ", 1, help},
        {"'help", 0, none},
        {"'help ", 0, none},
        {"'help me", 0, none},
        {"'help hushwardenx", 0, none},
        {"'helphushwarden", 0, none},
        {"'help hushwarden", 1, help},
        {"'help    hushwarden and more", 1, help},
        {"'Hushwarden reload", 0, none},
        {"'hushwardenx reload", 0, none},
        {"'hushwarden\treload", 0, none},
        {"'hushwarden RELOAD", 1, help},
        {"'hushwarden reloadx", 1, help},
        {"'hushwarden lists", 1, help},
        {"'hushwarden help", 1, help},
        {"'hushwarden debug\ton", 1, help},
    };
    for (char prefix : {'\'', '`'}) {
        for (const Row &r : rows) {
            std::string text = r.text;
            text[0] = prefix;
            EXPECT_EQ(run(op, text), r.result) << text;
            EXPECT_EQ(said(s.host.events), r.said) << text;
        }
    }
    // Here the first character is kept: no prefix, a wrong one, or a doubled one, which leaves a
    // quote in front of the name.
    for (const char *text : {"", "hushwarden", "\"hushwarden", "''hushwarden", "`'hushwarden"}) {
        EXPECT_EQ(run(op, text), 0) << text;
        EXPECT_TRUE(s.host.events.empty()) << text;
    }
    // No row above may have reloaded or emptied the list on the way.
    EXPECT_EQ(hwtest::listSize(s.state), 3u);
}

TEST_F(Commands, DebugSetsOnOrOffAndReportsTheSetting) {
    struct Row {
        const char *text;
        int32_t debug;
    };
    // The order of the rows matters, since the setting carries over from one to the next. A word
    // other than on or off changes nothing: "maybe" follows on and still reports 1, "onx" follows
    // off and still reports 0.
    const Row rows[] = {
        {"'hushwarden debug", 0},       {"'hushwarden debug on", 1},
        {"`hushwarden debug on", 1},    {"'hushwarden debug On", 1},
        {"'hushwarden debug maybe", 1}, {"'hushwarden  debug   off  and more", 0},
        {"'hushwarden debug onx", 0},   {"'hushwarden debug on off", 1},
        {"'hushwarden debug", 1},       {"'hushwarden debug off", 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(run(op, r.text), 1) << r.text;
        std::string setting = r.debug ? "on" : "off";
        EXPECT_EQ(said(s.host.events),
                  (Lines{"log [hushwarden] Debug " + setting, "private op: Debug " + setting}))
            << r.text;
        EXPECT_EQ(s.state->debug, r.debug) << r.text;
    }
}

TEST_F(Commands, ReloadReadsTheFileAgainAndSaysSoWhateverItFound) {
    s.state->debug = 1;
    // The second line is a deliberate error. The reload must report it, leave that pattern out and
    // keep the first, so the list shrinks from three entries to one.
    file.write("Bang\na)\n");
    ServerUserPtr op2 = s.host.addUser({"op2", 2});
    EXPECT_EQ(run(op2, "`hushwarden reload and more"), 1);
    const std::string error = "Error Unmatched ) in regular expression on line 2 of " + file.name();
    // The error comes before the closing message, and both go to the log and to op2, who gave the
    // command, not to the fixture's operator.
    EXPECT_EQ(said(s.host.events), (Lines{"log [hushwarden] " + error, "private op2: " + error,
                                          "log [hushwarden] Reload of regular expressions complete",
                                          "private op2: Reload of regular expressions complete"}));
    EXPECT_EQ(hwtest::listSize(s.state), 1u);
    // The new pattern is in use at once, and "Bang" matches the lower-case sound name.
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")bang"), 1);
    EXPECT_EQ(s.state->debug, 1) << "a reload leaves tracing as it was";
}

// Uses its own session, because the fixture always loads with a file name. The hint is private
// only, while the completion message also goes to the log.
TEST(CommandsWithoutFile, ReloadSendsTheUsageHintToTheOperatorAlone) {
    hwtest::Session s;
    s.load();
    ServerUserPtr op = s.host.addUser({"op", 3});
    s.server.currentUser = op;
    s.host.clearEvents();
    EXPECT_EQ(isCommandExecuted(&s.server, s.state, "'hushwarden reload"), 1);
    EXPECT_EQ(said(s.host.events),
              (Lines{"private op: To use regular expressions to limit sound file names, include "
                     "\"../bin/hushwarden.so bad-sound-names-file\" in the plugin.conf file",
                     "log [hushwarden] Reload of regular expressions complete",
                     "private op: Reload of regular expressions complete"}));
    EXPECT_EQ(s.state->reList, nullptr);

    // An empty list lists nothing at all.
    s.host.clearEvents();
    EXPECT_EQ(isCommandExecuted(&s.server, s.state, "'hushwarden list"), 1);
    EXPECT_TRUE(s.host.events.empty());
}

TEST_F(Commands, ListGivesEachHeadingThenItsListingToLogAndOperator) {
    Lines expected;
    int i = 0;
    for (REList *node = s.state->reList; node != nullptr; node = node->next) {
        ++i;
        expected.push_back("log [hushwarden] expression " + std::to_string(i));
        expected.push_back("private op: ; expression " + std::to_string(i));
        // While it lives, this second host is the current one on the thread, so the lines from
        // dfadump are recorded here and not in the session's host. It goes at the end of each
        // pass, which makes the session's host current again before the real command runs.
        standin::Host probe; // what the listing routine itself makes of this program
        dfadump(op, node->dfa.dfa);
        Lines listing = said(probe.events);
        // Guards the comparison below: if listings were empty, expected and actual output could
        // agree on headings alone.
        EXPECT_FALSE(listing.empty());
        expected.insert(expected.end(), listing.begin(), listing.end());
    }
    ASSERT_EQ(i, 3);
    // The words after list are ignored, and the answer must keep list order, each heading directly
    // followed by its own listing.
    EXPECT_EQ(run(op, "'hushwarden list extra words"), 1);
    EXPECT_EQ(said(s.host.events), expected);
}
