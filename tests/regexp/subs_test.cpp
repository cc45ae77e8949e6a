// Templates built from a match, and the word set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "re_support.h"
#include "regexp/program.h"
#include "tests/support/guarded.h"

using namespace retest;

namespace {

// 'a(b+)' has matched 'xabbc': whole match 1..4 'abb', group 1 2..4 'bb'.
class Substitution : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body, so each test can rely on m holding a match. Its
    // entries point into subject, a member that lives as long as they do.
    void SetUp() override {
        ASSERT_EQ(vek_re_comp(&r, "a(b+)"), 0);
        ASSERT_EQ(vek_re_exec(&r, subject, &m), 1);
    }
    struct Out {
        int rc;
        std::string bytes; // the whole buffer
    };
    // A buffer of `size` bytes, all '#' first; its end is right before a guard page.
    Out subs(const char *tmpl, size_t size) {
        std::string fill(size, '#');
        char *dst = reinterpret_cast<char *>(block.place(fill.data(), size));
        Out o;
        // The third argument is the end of the buffer, one past the last writable byte, so a write
        // beyond it hits the guard page.
        o.rc = vek_re_subs(tmpl, dst, dst + size, &m);
        // Copies by size, not up to a NUL, so that tests can also check the bytes left untouched.
        o.bytes.assign(dst, size);
        return o;
    }
    hwtest::GuardedBlock block;
    RegExpDfa r{};
    RegExpMatches m{};
    const char subject[6] = "xabbc";
};

TEST_F(Substitution, TemplateForms) {
    struct Case {
        const char *tmpl;
        const char *text;
    };
    // A '$' before a character that is no digit yields that character: '$$$' gives one '$' for the
    // first pair, then the last stands for itself.
    const Case cases[] = {
        {"[&]", "[abb]"}, {"[$1]", "[bb]"}, {"$0", "abb"},  {"&&", "abbabb"}, {"$$ $& $x", "$ & x"},
        {"\\1", "\\1"},   {"$2|", "|"}, // group 2 does not exist
        {"$9", ""},                     // nor does 9
        {"a$", "a$"},                   // a trailing '$' stands for itself
        {"$", "$"},       {"$$$", "$$"},    {"x\\", "x\\"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpl);
        Out o = subs(c.tmpl, 64);
        EXPECT_EQ(o.rc, 1);
        EXPECT_STREQ(o.bytes.c_str(), c.text);
    }
}

TEST_F(Substitution, TrailingDollarReadsNothingBeyondTheTemplate) {
    hwtest::GuardedBlock tmplBlock;
    // Length 4 includes the NUL, so the guard page follows it directly and a read past the
    // terminator faults. The template needs its own block because subs() places the destination in
    // the other.
    const char *tmpl = reinterpret_cast<const char *>(tmplBlock.place("ab$", 4));
    Out o = subs(tmpl, 16);
    EXPECT_EQ(o.rc, 1);
    EXPECT_STREQ(o.bytes.c_str(), "ab$");
}

TEST_F(Substitution, FourByteBuffer) {
    struct Case {
        const char *tmpl;
        int rc;
        std::string bytes; // all four, '#' where untouched
    };
    // Four bytes hold three characters and the NUL. 'abcd' stops with three written and no
    // terminator, and the empty template fails without writing even a NUL. Expected texts with a
    // NUL inside need an explicit length.
    const Case cases[] = {
        {"abc", 1, std::string("abc\0", 4)},
        {"abcd", 0, "abc#"},
        {"&", 1, std::string("abb\0", 4)},
        {"x&", 0, "xab#"},
        {"&x", 0, "abb#"},
        {"$1x", 1, std::string("bbx\0", 4)},
        {"$1xy", 0, "bbx#"},
        {"abc$9", 0, "abc#"}, // the limit test comes before every byte, even one adding nothing
        {"ab$9", 1, std::string("ab\0#", 4)},
        {"", 0, "####"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpl);
        Out o = subs(c.tmpl, 4);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.bytes, c.bytes);
    }
}

TEST_F(Substitution, TinyBuffers) {
    // The single byte could hold only the terminator, so 'a' is refused before anything is
    // written.
    Out one = subs("a", 1);
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(one.bytes, "#");
    char dst[1] = {'#'};
    // Start equals end, a buffer of no size; dst still has one real byte to reveal a stray write.
    EXPECT_EQ(vek_re_subs("a", dst, dst, &m), 0);
    EXPECT_EQ(dst[0], '#');
}

TEST_F(Substitution, NoMatchWritesNothing) {
    // Reuses m, so the failed search replaces the match that SetUp left there.
    ASSERT_EQ(vek_re_exec(&r, "xyz", &m), 0);
    Out o = subs("&abc", 8);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.bytes, "########");
}

TEST_F(Substitution, NullGroupEntriesInsertNothing) {
    RegExpMatches hand = m;
    // One null end is enough to empty a group: group 1 lacks its start, group 2 its end.
    hand.bopat[1] = nullptr;
    hand.eopat[2] = nullptr;
    hand.bopat[2] = subject;
    char dst[16];
    ASSERT_EQ(vek_re_subs("<$1$2>", dst, dst + sizeof dst, &hand), 1);
    EXPECT_STREQ(dst, "<>");
    // A group copy stops at the subject's NUL whatever eopat says.
    char other[32] = "bc";
    hand.bopat[3] = other;
    // Twenty bytes on is still inside other, whose remainder is zeros, so the pointer is valid
    // while the text ends after 'bc'.
    hand.eopat[3] = other + 20;
    ASSERT_EQ(vek_re_subs("$3", dst, dst + sizeof dst, &hand), 1);
    EXPECT_STREQ(dst, "bc");
}

TEST(WordSet, ModifyRestoreAndAccumulate) {
    RegExpDfa r{};
    ASSERT_EQ(vek_re_comp(&r, "a"), 0);
    unsigned char want[16];
    std::memcpy(want, deftab, 16);
    setAdd(want, '-');
    setAdd(want, '.');
    vek_re_modw(&r, "-.");
    EXPECT_EQ(0, std::memcmp(r.chrtyp, want, 16));
    // An empty string restores the default set, as nullptr does below.
    vek_re_modw(&r, "");
    EXPECT_EQ(0, std::memcmp(r.chrtyp, deftab, 16));

    vek_re_modw(&r, "-");
    vek_re_modw(&r, ".");
    EXPECT_EQ(0, std::memcmp(r.chrtyp, want, 16)) << "additions accumulate";
    vek_re_modw(&r, nullptr);
    EXPECT_EQ(0, std::memcmp(r.chrtyp, deftab, 16));

    // 0xE9 without its top bit is 0x69, 'i', already a word character, so the set stays the
    // default.
    vek_re_modw(&r, "\xe9");
    EXPECT_EQ(0, std::memcmp(r.chrtyp, deftab, 16)) << "0xE9 is the bit of 'i'";

    vek_re_modw(&r, "-");
    ASSERT_EQ(vek_re_comp(&r, "b"), 0);
    EXPECT_EQ(0, std::memcmp(r.chrtyp, deftab, 16)) << "a compile restores the default";
}

TEST(WordSet, EveryByteSetsTheBitOfItsLowSevenBits) {
    RegExpDfa r{};
    ASSERT_EQ(vek_re_comp(&r, "a"), 0);
    // Starts at 1 because byte 0 would make an empty string, which restores instead of adding.
    for (int b = 1; b < 256; ++b) {
        const char s[2] = {static_cast<char>(b), 0};
        vek_re_modw(&r, s);
        unsigned char want[16];
        std::memcpy(want, deftab, 16);
        // Worked out without setAdd: bits 3 to 6 pick the byte, bits 0 to 2 the bit. For 0xAD that
        // is byte 5, bit 5, the same as for '-' (0x2D).
        want[(b & 0x78) >> 3] = static_cast<unsigned char>(want[(b & 0x78) >> 3] | (1u << (b & 7)));
        EXPECT_EQ(0, std::memcmp(r.chrtyp, want, 16)) << "byte " << b;
        // Additions accumulate, so each round must begin from the default again.
        vek_re_modw(&r, "");
    }
    // A full set restores to exactly the default.
    std::memset(r.chrtyp, 0xFF, 16);
    // Starting from all ones shows that the restore also clears bits.
    vek_re_modw(&r, "");
    EXPECT_EQ(0, std::memcmp(r.chrtyp, deftab, 16));
}

} // namespace
