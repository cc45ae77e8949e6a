// The chat prefix scanner: which heads are refused, what the sender is told,
// and which cue text the banned list is asked about.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include "regexp/list.h"
#include "sound/chat_support.h"
#include "sound/sound.h"
#include "support/guarded.h"

using hwtest::said;
using standin::EventKind;

namespace {

const std::string kPrefixChars = ":;|[()\\/!@%^";

// One plug-in whose single pattern '.' bans every cue, with tracing on, so
// that the first trace line shows the cue text that was looked up; for runs
// without patterns its list is set aside for the call.
struct Scanner : ::testing::Test {
    hwtest::BannedFile banAllFile{".\n"};
    hwtest::Session s;
    ServerUserPtr alice = nullptr;
    hwtest::GuardedBlock block;

    void SetUp() override {
        s.load({banAllFile.name()});
        ASSERT_NE(s.state, nullptr);
        ASSERT_EQ(hwtest::listSize(s.state), 1u);
        s.state->debug = 1;
        alice = s.host.addUser({"alice"});
        s.server.currentUser = alice;
    }

    // The text with its NUL right before an inaccessible page.
    int32_t run(const std::string &text, bool banEverything) {
        s.host.clearEvents();
        REList *patterns = s.state->reList;
        if (!banEverything)
            s.state->reList = nullptr;
        const auto *at = block.place(text.c_str(), text.size() + 1);
        int32_t r = checksound(reinterpret_cast<const char *>(at), &s.server, s.state);
        s.state->reList = patterns;
        return r;
    }

    // With no pattern: the verdict and what alice was told.
    void expectPlain(const std::string &text, int32_t refused, const std::string &told) {
        EXPECT_EQ(run(text, false), refused) << text;
        std::vector<std::string> want;
        if (!told.empty())
            want.push_back("message alice: " + told);
        EXPECT_EQ(said(s.host.events), want) << text;
    }

    // With every cue banned: the cue looked up first (refused silently), or
    // with none looked up, the same verdict as without patterns.
    void expectLookup(const std::string &text, const std::optional<std::string> &asked,
                      int32_t refused, const std::string &told) {
        int32_t r = run(text, true);
        auto logs = hwtest::only(s.host.events, EventKind::Log);
        auto messages = hwtest::only(s.host.events, EventKind::UserMessage);
        if (asked) {
            EXPECT_EQ(r, 1) << text;
            EXPECT_TRUE(messages.empty()) << text;
            ASSERT_FALSE(logs.empty()) << text;
            EXPECT_EQ(logs[0].text, *asked) << text;
        } else {
            EXPECT_EQ(r, refused) << text;
            EXPECT_TRUE(logs.empty()) << text << " was looked up";
            ASSERT_EQ(messages.size(), told.empty() ? 0u : 1u) << text;
            if (!told.empty()) {
                EXPECT_EQ(messages[0].text, told);
            }
        }
    }
};

} // namespace

TEST_F(Scanner, HeadsAndTheirVerdicts) {
    const std::string name30(30, 'n');
    struct Row {
        std::string text;
        int32_t refused; // with no pattern
        std::string told;
        std::optional<std::string> asked; // the cue text looked up first
    };
    const std::string faces = "Stop making faces";
    const std::string sounds = "Too many sounds";
    const Row rows[] = {
        {"", 0, "", std::nullopt},
        {"hello", 0, "", std::nullopt},
        {"5 )boom", 0, "", std::nullopt},
        {" )boom", 0, "", std::nullopt},
        {"\xE9)boom", 0, "", std::nullopt},
        // face marks
        {":", 0, "", std::nullopt},
        {":-)", 0, "", std::nullopt},
        {":-):-):-)", 0, "", std::nullopt},
        {": )boom", 0, "", std::nullopt},
        {":)", 0, "", std::nullopt},
        {":):)", 0, "", std::nullopt},
        {":):):)", 1, faces, std::nullopt},
        {"|||", 1, faces, std::nullopt},
        {"::::::", 1, faces, std::nullopt},
        {";(:0|", 1, faces, std::nullopt},
        {":|:|", 0, "", std::nullopt},
        {":@1,2)x", 0, "", std::nullopt}, // ':@' is a face; the scan ends at '1'
        // sound cues
        {")boom", 0, "", ")boom"},
        {")boom hello", 0, "", ")boom"},
        {")BOOM", 0, "", ")boom"},
        {")boom )bang", 1, sounds, ")boom"},
        {")boom hello )bang", 0, "", ")boom"},
        {")boom  )bang", 0, "", ")boom"}, // one space only is skipped
        {"))", 1, sounds, ")"},
        {")", 0, "", ")"},
        {")bo\tom x", 0, "", ")bo\tom"},
        {")a(b", 0, "", ")a"},
        {")x@1,2)y", 1, sounds, ")x"},
        {")\xC9t", 0, "", ")\xC9t"},
        {")" + name30, 0, "", ")" + name30},
        {")" + name30 + "n", 1, "Sound name too long", std::nullopt},
        {")boom:):):)", 1, faces, ")boom"},
        {":):):))boom", 1, faces, ")boom"},
        {"||)Boom", 0, "", ")boom"},
        // coordinate marks
        {"@10,20)boom", 0, "", ")boom"},
        {"@10 20 )boom", 0, "", ")boom"},
        {"@-5)boom", 0, "", std::nullopt},
        {"@10, 20)boom", 0, "", std::nullopt},
        {"@10,20,)boom", 0, "", ")boom"},
        {"@1-2-3 ,-4 , )boom", 0, "", ")boom"},
        {"@", 0, "", std::nullopt},
        {"@x)boom", 0, "", std::nullopt},
        {"@@1)boom", 0, "", ")boom"},
        // marks that are skipped without counting
        {"(((!!![[[^^^%%%", 0, "", std::nullopt},
        {"\\/!%^[()boom", 0, "", ")boom"},
    };
    for (const Row &r : rows) {
        expectPlain(r.text, r.refused, r.told);
        expectLookup(r.text, r.asked, r.refused, r.told);
    }
}

TEST_F(Scanner, EveryByteThatIsNoPrefixCharacterEndsTheScan) {
    for (int c = 1; c < 256; ++c) {
        std::string text = std::string(1, static_cast<char>(c)) + ")boom|||";
        if (kPrefixChars.find(static_cast<char>(c)) != std::string::npos)
            continue;
        expectPlain(text, 0, "");
        expectLookup(text, std::nullopt, 0, "");
    }
    // The prefix characters that neither open a face nor start a cue let the
    // scan go on to the cue.
    for (char c : std::string("|[(\\/!@%^"))
        expectLookup(std::string(1, c) + ")boom", ")boom", 1, "");
}

TEST_F(Scanner, OnlyTheSpaceAndThePrefixCharactersEndASoundName) {
    for (int c = 1; c < 256; ++c) {
        auto ch = static_cast<char>(c);
        std::string text = std::string(")a") + ch + "b";
        bool stops = c == ' ' || kPrefixChars.find(ch) != std::string::npos;
        char folded = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::string cue = stops ? ")a" : std::string(")a") + folded + "b";
        expectLookup(text, cue, 1, "");
    }
}

TEST_F(Scanner, FaceClosersAreThePrefixCharactersAndZero) {
    for (int c = 1; c < 256; ++c) {
        auto ch = static_cast<char>(c);
        std::string text = {':', ch, ';', ch, ':', ch};
        bool closes = c == '0' || kPrefixChars.find(ch) != std::string::npos;
        expectPlain(text, closes ? 1 : 0, closes ? "Stop making faces" : "");
    }
}

// The scanner hands the list each cue with its length: the list's work on a
// cue of every length, up to the longest, is what the same cue costs when its
// length is counted again. A list long enough for the index, whose cost
// depends on the cue being of a cue's length.
TEST(ScannerHandOff, TheListGetsEachCueWithItsLength) {
    std::string file;
    std::mt19937_64 rng(5);
    for (int i = 0; i < 400; ++i) {
        std::string word;
        for (int k = 0; k < 5; ++k)
            word += static_cast<char>('a' + rng() % 26);
        file += word + "\n";
    }
    hwtest::BannedFile words(file);
    hwtest::Session s;
    s.load({words.name()});
    ASSERT_NE(s.state, nullptr);
    s.server.currentUser = s.host.addUser({"alice"});
    hwtest::GuardedBlock block;
    for (size_t length = 1; length <= 31; ++length) {
        std::string cue = ")";
        while (cue.size() < length)
            cue += static_cast<char>('a' + rng() % 26);
        const int32_t banned = isBadSoundName(&s.server, s.state, cue.c_str());
        const uint64_t work = s.state->listWork;
        const auto *at = block.place(cue.c_str(), cue.size() + 1);
        EXPECT_EQ(checksound(reinterpret_cast<const char *>(at), &s.server, s.state), banned)
            << cue;
        EXPECT_EQ(s.state->listWork, work) << cue;
    }
    // A longer name, which only the plug-in's own callers can ask about, is
    // counted as the matcher counts it: past a cue's length.
    for (size_t length = 31; length <= 40; ++length) {
        const std::string name = ")" + std::string(length - 1, 'q');
        isBadSoundName(&s.server, s.state, name.c_str());
        const ReListResult r = reListFind(&s.state->list, name.c_str(), 0, &s.state->listScratch);
        EXPECT_EQ(s.state->listWork, r.work) << name;
    }
}

// A text bounded by its length alone, its last byte right before an
// inaccessible page and no NUL after it: the scan reads nothing past it, and
// its verdict is that of the same text ended by a NUL.
TEST_F(Scanner, ATextWithoutItsNulIsReadToItsLengthOnly) {
    const std::vector<std::string> texts = {")boom",
                                            ")",
                                            "x",
                                            ":)",
                                            ":):):)",
                                            "|||",
                                            "@10,20",
                                            "@10,20)boom",
                                            "@1-2 ,-4 ,",
                                            ")boom )bang",
                                            "(((!!",
                                            ")" + std::string(30, 'n'),
                                            ")" + std::string(31, 'n')};
    for (const std::string &text : texts) {
        for (bool banEverything : {false, true}) {
            const int32_t want = run(text, banEverything);
            REList *patterns = s.state->reList;
            if (!banEverything)
                s.state->reList = nullptr;
            const auto *at = block.place(text.data(), text.size());
            EXPECT_EQ(
                checkSoundHead(reinterpret_cast<const char *>(at), text.size(), &s.server, s.state),
                want)
                << text;
            s.state->reList = patterns;
        }
    }
}
