// The translations that the peer benchmark hands to other engines must mean
// what the pattern means here: random patterns and subjects, every peer's
// verdict against vek_re_exec.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "peers/engines.h"
#include "peers/translate.h"
#include "regexp/gen.h"

using namespace peers;

namespace {

// One Bow or Eow item anywhere in the parsed pattern is enough, since the comparison test then
// drops every subject with a byte from 0x80 on for the peers this concerns.
bool hasWordBoundary(const Parsed &p) {
    for (const Item &it : p.items)
        if (it.kind == Item::Bow || it.kind == Item::Eow)
            return true;
    return false;
}

bool ascii(const std::string &s) {
    // The unsigned type matters: where plain char is signed, a byte such as 0xE9 would be negative
    // and never reach 0x80. An empty text counts as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Makes a pattern or subject printable for a failure message: a line feed becomes \x0a. A
// backslash is printed as it stands, so the result is for reading, not for parsing back.
std::string show(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        char b[8];
        if (c < 0x20 || c >= 0x7F)
            std::snprintf(b, sizeof b, "\\x%02x", c);
        else
            std::snprintf(b, sizeof b, "%c", c);
        out += b;
    }
    return out;
}

TEST(PeerTranslation, EveryVerdictAsOurs) {
    retest::Generator gen(20261218);
    std::vector<bool> words(128);
    for (int c = 0; c < 128; ++c)
        words[c] = std::isalnum(c) != 0 || c == '_';
    gen.setWords(words);
    std::map<Peer, long> compared, refused;
    int failures = 0;
    // The failure limit is tested only between patterns, so the pattern that reaches it is still
    // run against the remaining peers and subjects.
    for (int i = 0; i < 1500 && failures < 5; ++i) {
        std::string pattern = gen.pattern().ours;
        Parsed parsed = parse(pattern);
        OurList ours({pattern});
        std::vector<std::string> subjects;
        for (int j = 0; j < 8; ++j)
            subjects.push_back(gen.subject());
        for (Peer peer : kPeers) {
            if (!peerMissing(peer).empty())
                continue;
            std::string why;
            auto m = makeMatcher(peer, {pattern}, why);
            // A pattern the peer cannot take is counted, not failed; the check after the loops
            // keeps refusals from hiding a peer that compared almost nothing.
            if (!m) {
                ++refused[peer];
                continue;
            }
            // Outside PCRE2 a word boundary is ASCII's: bytes from 0x80 on differ by design.
            bool asciiOnly = peer != Peer::Pcre2 && hasWordBoundary(parsed);
            for (const auto &s : subjects) {
                if (asciiOnly && !ascii(s))
                    continue;
                int theirs = m->verdict(s);
                if (theirs < 0)
                    continue; // the peer's own limit
                ++compared[peer];
                // The counter grows only on a disagreement, because && stops at equal verdicts.
                // The fifth one makes it 5 and is reported; a sixth within the same pattern makes
                // it 6 and stays silent.
                if (theirs != ours.verdict(s) && ++failures <= 5)
                    ADD_FAILURE() << peerName(peer) << " on '" << show(pattern) << "' as '"
                                  << show(translate(parsed, dialectOf(peer)).text) << "', subject '"
                                  << show(s) << "': " << theirs << ", ours " << ours.verdict(s);
            }
        }
    }
    for (Peer peer : kPeers) {
        if (!peerMissing(peer).empty())
            continue;
        std::printf("%s: %ld verdicts compared, %ld patterns it cannot say\n", peerName(peer),
                    compared[peer], refused[peer]);
        // At most 1500 patterns times 8 subjects give 12000 verdicts per peer. Without this floor,
        // a peer that refused every pattern would pass with nothing compared.
        EXPECT_GT(compared[peer], 1000) << peerName(peer) << " was hardly compared";
    }
}

// What a peer cannot say is refused, and the benchmark skips it with a note.
TEST(PeerTranslation, RefusesWhatThePeerCannotSay) {
    struct Case {
        const char *pattern;
        Dialect dialect;
        // The expected outcome: true when translate must give a result that is not ok. The text
        // after it only explains the row in a failure message.
        bool refused;
        const char *why;
    };
    // Neighbouring rows differ in one respect, so that each refusal is tied to its cause: a* is
    // refused for Re2 while ^a* is accepted, and \<boom is accepted where \<. is not, because only
    // the first surely starts with a word character.
    const Case cases[] = {
        {"(ab)\\1", Dialect::Re2, true, "no back references"},
        {"(ab)\\1", Dialect::Hyperscan, true, "no back references"},
        {"(ab)\\1", Dialect::Posix, false, "glibc has them"},
        {"(ab)\\1", Dialect::StdRegex, false, "ECMAScript has them"},
        {"a*", Dialect::Re2, true, "an empty match at the end needs a lookahead"},
        {"a*", Dialect::Posix, true, "an empty match at the end needs a lookahead"},
        {"a*", Dialect::Pcre2, false, "(?!\\z) says it"},
        {"a*", Dialect::StdRegex, false, "(?=[\\s\\S]) says it"},
        {"^a*", Dialect::Re2, false, "anchored: the one attempt is at the start"},
        {"\\<boom", Dialect::Re2, false, "\\b before a word character"},
        {"\\<.", Dialect::Hyperscan, true, "'.' may be no word character"},
        {"boom\\>", Dialect::Hyperscan, false, "\\b after a word character"},
        {"[a-z]*\\>x", Dialect::Re2, true, "a closure before it may be empty"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!translate(c.pattern, c.dialect).ok(), c.refused)
            << "'" << c.pattern << "' in dialect " << static_cast<int>(c.dialect) << ": " << c.why;
}

} // namespace
