// The banned sound-name list: reading and numbering the file, its messages and
// their routing, first-match queries and the match trace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "regexp/listing.h"
#include "sound/chat_support.h"
#include "sound/sound.h"

using hwtest::BannedFile;
using hwtest::said;
using standin::EventKind;
using Lines = std::vector<std::string>;

namespace {

// Written in the form said() renders: "log", the tag in brackets, then the text. Tests append this
// line after any messages from reading the list, because the version is logged once the file has
// been dealt with.
const std::string kVersion = "log [hushwarden] hushwarden version 3.0.4";
const std::string kHint = "To use regular expressions to limit sound file names, include "
                          "\"../bin/hushwarden.so bad-sound-names-file\" in the plugin.conf file";

// Holds the bare message without a route prefix, so the same string can be expected behind "log
// [hushwarden] " and behind "private op: ".
std::string compileError(const std::string &error, int line, const std::string &fn) {
    return "Error " + error + " in regular expression on line " + std::to_string(line) + " of " +
           fn;
}

// Counts this process's open file descriptors. The directory iterator holds one itself while it
// runs, so the number is one too high, but equally so in each call. Only the comparison of two
// counts means anything.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(BannedList, ExampleFileBansInFileOrderWithExpressionNumbers) {
    hwtest::Session s;
    // The macro must expand to a string literal, since it is joined to the file name by literal
    // concatenation.
    s.load({HUSHWARDEN_SOUND_DATA "/example.txt"});
    ASSERT_NE(s.state, nullptr);
    EXPECT_EQ(said(s.host.events), Lines{kVersion});
    EXPECT_EQ(hwtest::listSize(s.state), 2u);

    struct Row {
        const char *cue;
        int32_t banned;
        const char *expression; // the trace's number line, when banned
    };
    const Row rows[] = {
        {")fart", 1, "expression 1"},   // the line 'Fart', lower-cased
        {")farts", 1, "expression 1"},  // unanchored search
        {")kaboom", 1, "expression 2"}, // 'boom$'
        {")boomer", 0, nullptr},
        {")boo", 0, nullptr},
        {")FART", 0, nullptr}, // the query folds no case: the scanner lower-cases cues
        {")", 0, nullptr},
    };
    // Tracing is switched on only after the load, and the events are cleared before each cue, so
    // logs[0] and logs[1] below belong to the cue being asked about.
    s.state->debug = 1;
    for (const Row &r : rows) {
        s.host.clearEvents();
        EXPECT_EQ(isBadSoundName(&s.server, s.state, r.cue), r.banned) << r.cue;
        auto logs = hwtest::only(s.host.events, EventKind::Log);
        if (r.banned) {
            // At least two lines, not exactly two: the cue and the expression number come first,
            // and the listing of the matched automaton may follow.
            ASSERT_GE(logs.size(), 2u) << r.cue;
            EXPECT_EQ(logs[0].text, r.cue);
            EXPECT_EQ(logs[1].text, r.expression);
        } else {
            EXPECT_TRUE(logs.empty()) << r.cue;
        }
    }
}

TEST(BannedList, LinesAreNumberedAsFgetsDeliversThem) {
    const std::string x510(510, 'x');
    const std::string x511(511, 'x');
    struct Row {
        const char *what;
        std::string content;
        std::size_t patterns;
        std::vector<std::pair<std::string, int>> errors; // compile error text, line number
    };
    const Row rows[] = {
        {"comments and empty lines count; a space first is no comment",
         "# banned\n\n #x\n#x\nfart\na)\n",
         2,
         {{"Unmatched )", 6}}},
        {"a bad line leaves the lines after it in force",
         "one\n# c\n\ntwo\na)\nthree\n",
         3,
         {{"Unmatched )", 5}}},
        {"CRLF lines keep their carriage return", "a)\r\nboom\r\n", 1, {{"Unmatched )", 1}}},
        {"600 characters arrive as pieces of 511 and 89, numbered apart",
         x511 + "*" + std::string(88, 'y') + "\na)\n",
         1,
         {{"Empty closure", 2}, {"Unmatched )", 3}}},
        {"511 characters: the line feed comes alone and is numbered",
         x511 + "\na)\n",
         1,
         {{"Unmatched )", 3}}},
        {"510 characters and the line feed are read whole",
         x510 + "\na)\n",
         1,
         {{"Unmatched )", 2}}},
        {"a piece that starts with '#' is a comment", x511 + "#z)\n", 1, {}},
        {"the last line needs no line feed", "fart\nboom", 2, {}},
        {"an empty file", "", 0, {}},
        {"only comments and empty lines", "#a\n\n\n#b\n\n", 0, {}},
    };
    for (const Row &r : rows) {
        BannedFile file(r.content);
        hwtest::Session s;
        s.load({file.name()});
        ASSERT_NE(s.state, nullptr);
        // Compile errors are expected in file order and before the version line. Comparing the
        // whole vector also catches any extra message.
        Lines expected;
        for (const auto &[error, line] : r.errors)
            expected.push_back("log [hushwarden] " + compileError(error, line, file.name()));
        expected.push_back(kVersion);
        EXPECT_EQ(said(s.host.events), expected) << r.what;
        EXPECT_EQ(hwtest::listSize(s.state), r.patterns) << r.what;
    }
}

TEST(BannedList, CarriageReturnStaysInThePattern) {
    BannedFile file("boom\r\n");
    hwtest::Session s;
    s.load({file.name()});
    // The compiled pattern is "boom" followed by a carriage return, so the plain cue lacks the
    // last byte and only the cue carrying it matches.
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")boom"), 0);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")boom\r"), 1);
}

TEST(BannedList, MessagesGoToTheLogAtLoadAndToTheOperatorAtReload) {
    BannedFile bad("fart\na)\n");
    // A path inside the temporary folder where no file was created, so opening it fails with
    // ENOENT.
    const std::string missing = (bad.dir / "absent.txt").string();
    const std::string openFailed = std::string("Open failed ") + std::strerror(ENOENT) +
                                   ", errno=" + std::to_string(ENOENT) + ", on file " + missing;
    const std::string badLine = compileError("Unmatched )", 2, bad.name());
    struct Row {
        const char *what;
        std::vector<std::string> args;
        Lines atLoad;   // before the version line
        Lines atReload; // loadRegularExpressions with the operator
    };
    // The two routes differ by case. At a reload the hint goes to the operator alone, while open
    // and compile failures are logged and also sent to the operator. At load there is no operator,
    // so everything goes to the log.
    const Row rows[] = {
        {"no file named", {}, {"log [hushwarden] " + kHint}, {"private op: " + kHint}},
        {"the file cannot be opened",
         {missing},
         {"log [hushwarden] " + openFailed},
         {"log [hushwarden] " + openFailed, "private op: " + openFailed}},
        {"a pattern fails to compile",
         {bad.name()},
         {"log [hushwarden] " + badLine},
         {"log [hushwarden] " + badLine, "private op: " + badLine}},
        {"a folder: refused before reading, like a file that does not open",
         {bad.dir.string()},
         {"log [hushwarden] Open failed Is a directory, errno=21, on file " + bad.dir.string()},
         {"log [hushwarden] Open failed Is a directory, errno=21, on file " + bad.dir.string(),
          "private op: Open failed Is a directory, errno=21, on file " + bad.dir.string()}},
    };
    for (const Row &r : rows) {
        hwtest::Session s;
        s.load(r.args);
        ASSERT_NE(s.state, nullptr);
        Lines load = r.atLoad;
        load.push_back(kVersion);
        EXPECT_EQ(said(s.host.events), load) << r.what;

        ServerUserPtr op = s.host.addUser({"op", 1});
        // Drops the load's messages. The version line is not expected again, because
        // loadRegularExpressions reports only on the list.
        s.host.clearEvents();
        loadRegularExpressions(s.state, op);
        EXPECT_EQ(said(s.host.events), r.atReload) << r.what;
    }
}

TEST(BannedList, AReloadDropsTheOldListBeforeLookingAtTheFile) {
    BannedFile file("fart\n");
    hwtest::Session s;
    s.load({file.name()});
    ASSERT_EQ(isBadSoundName(&s.server, s.state, ")fart"), 1);
    // Set so that the check after the reload can show that the state record survives and only its
    // list is replaced.
    s.state->debug = 1;

    // With the file gone the reload has nothing to read, so an empty list afterwards proves that
    // the old patterns were released first and not kept as a fallback.
    std::filesystem::remove(file.path);
    loadRegularExpressions(s.state, nullptr);
    EXPECT_EQ(s.state->reList, nullptr);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")fart"), 0);
    EXPECT_EQ(s.state->debug, 1);

    file.write("boom\n");
    loadRegularExpressions(s.state, nullptr);
    // The old pattern must stay gone: a reload replaces the list and does not add to it.
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")fart"), 0);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")boom"), 1);
}

// A refused node ends the reading: the patterns before it stay in force, and
// one line says where the list stopped and why, not a silent loss of the rest.
TEST(BannedList, NoMemoryForANodeEndsTheReadingWithALineOfItsOwn) {
    // Line 8 would fail to compile if it were read.
    BannedFile file("a\nb\nc\nd\ne\nf\ng\nh)\ni\n");
    // Taken before the session exists, so the later comparisons show that a reading cut short
    // still closes its file.
    const std::size_t fds = openDescriptors();
    hwtest::Session s;
    s.host.failAllocation(8); // the record, the nodes of lines 1 to 6, then line 7's
    s.load({file.name()});
    ASSERT_NE(s.state, nullptr);
    const std::string stopped =
        "The banned list stopped at line 7 of " + file.name() + ": memory ran out after 6 patterns";
    EXPECT_EQ(said(s.host.events), (Lines{"log [hushwarden] " + stopped, kVersion}));
    // The 8th allocation was refused; what follows it is the automaton's build.
    auto allocs = hwtest::only(s.host.events, EventKind::Alloc);
    // Guards the index below: allocs[7] is the eighth allocation. Its null block shows that it was
    // the refused one, and its size that it was a list node.
    ASSERT_GE(allocs.size(), 8u);
    EXPECT_EQ(allocs[7].block, nullptr);
    EXPECT_EQ(allocs[7].size, sizeof(REList));
    EXPECT_EQ(hwtest::listSize(s.state), 6u);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")f"), 1);
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")g"), 0);
    EXPECT_EQ(s.state->listOverBudget, 0);
    EXPECT_EQ(openDescriptors(), fds);

    // The same at a reload, where the operator hears it too.
    ServerUserPtr op = s.host.addUser({"op", 2});
    s.host.clearEvents();
    s.host.failAllocation(1);
    loadRegularExpressions(s.state, op);
    const std::string none =
        "The banned list stopped at line 1 of " + file.name() + ": memory ran out after 0 patterns";
    EXPECT_EQ(said(s.host.events), (Lines{"log [hushwarden] " + none, "private op: " + none}));
    // The six patterns from the first load are gone too, as the old list is dropped before the new
    // nodes are requested.
    EXPECT_EQ(s.state->reList, nullptr);
    EXPECT_EQ(openDescriptors(), fds);
}

TEST(BannedList, TraceLogsTheFirstMatchAndItsListingOnly) {
    // The first pattern does not match )boom, while the second and third both do. The trace must
    // therefore name expression 2, which tells first match apart from first node and from last
    // match.
    BannedFile file("zzz\nbo+m\nboom\n");
    hwtest::Session s;
    s.load({file.name()});
    ASSERT_EQ(hwtest::listSize(s.state), 3u);
    ServerUserPtr alice = s.host.addUser({"alice"});
    // A current user is set, yet the expected trace lines carry no user name: said() would render
    // "log alice [...]" if the trace were logged against her.
    s.server.currentUser = alice;

    Lines listing; // what the listing routine itself makes of pattern 2
    {
        // A second host collects the listing apart from the session's events. The inner block ends
        // its life before the queries below, whose log lines must reach s.host.
        standin::Host probe;
        dfadump(nullptr, s.state->reList->next->dfa.dfa);
        listing = said(probe.events);
    }
    // An empty listing would let the comparison below pass without showing that the automaton was
    // dumped.
    ASSERT_FALSE(listing.empty());

    s.host.clearEvents();
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")boom"), 1);
    EXPECT_TRUE(s.host.events.empty()) << "tracing is off";

    s.state->debug = 1;
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")boom"), 1);
    // The order matters: cue, expression number, then the listing of that pattern. Exact equality
    // also rules out a listing of the third pattern, which matches as well.
    Lines expected = {"log [hushwarden] )boom", "log [hushwarden] expression 2"};
    expected.insert(expected.end(), listing.begin(), listing.end());
    EXPECT_EQ(said(s.host.events), expected);

    s.host.clearEvents();
    EXPECT_EQ(isBadSoundName(&s.server, s.state, ")bang"), 0);
    EXPECT_TRUE(s.host.events.empty()) << "no match, no trace";
}

TEST(BannedList, MakeLowerCaseFoldsOnlyAsciiCapitals) {
    // Starts at 1 because a zero byte would end the string before anything could be folded.
    for (int c = 1; c < 256; ++c) {
        // The byte appears twice, so a routine that folded only the first character would fail.
        char s[3] = {static_cast<char>(c), static_cast<char>(c), '\0'};
        makeLowerCase(s);
        // 'A' (65) becomes 'a' (97). Bytes above 127 stay as they are, so the Latin-1 capital 0xC9
        // is not turned into 0xE9.
        char want = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        EXPECT_EQ(s[0], want) << c;
        EXPECT_EQ(s[1], want) << c;
        EXPECT_EQ(s[2], '\0');
    }
}
