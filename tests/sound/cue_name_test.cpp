// The sound name reader of the scanner: where a name ends and its lower-cased
// copy, for every window length and every byte, by the vector reader and the
// portable one, against the standard tolower and the stop characters written
// out here; every read is made right before an inaccessible page.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "sound/cue_name.h"
#include "support/guarded.h"

namespace {

const std::string kStops = " :;|[()\\/!@%^";

bool isStop(unsigned char c) { return kStops.find(static_cast<char>(c)) != std::string::npos; }

// What the cue text must be: ')', the name up to its first stop (at most 32
// bytes of the window looked at), lower-cased by the standard tolower.
struct Expected {
    std::size_t length;
    std::string cue;
};
Expected expected(const std::string &window) {
    std::size_t k = 0;
    while (k < window.size() && k < 32 && !isStop(static_cast<unsigned char>(window[k])))
        ++k;
    std::string cue = ")";
    for (std::size_t i = 0; i < k; ++i)
        cue += static_cast<char>(std::tolower(static_cast<unsigned char>(window[i])));
    return {k, cue};
}

// Both readers on the window placed right before the guard page; the cue text
// compared while the name fits.
void expectRead(hwtest::GuardedBlock &block, const std::string &window) {
    const Expected want = expected(window);
    const auto *at = block.place(window.data(), window.size());
    char vec[cue::kCopySize + 8], bytes[cue::kCopySize + 8];
    const void *known = nullptr;
    cue::NameEnd v = cue::copyName(at, window.size(), vec, &known);
    cue::NameEnd b = cue::copyNameBytes(at, window.size(), bytes, lowerCase());
    ASSERT_EQ(v.length, want.length) << window;
    ASSERT_EQ(b.length, want.length) << window;
    ASSERT_EQ(v.tooLong(), want.length > 30) << window;
    if (want.length > 30)
        return;
    ASSERT_EQ(std::string(vec), want.cue) << window;
    bytes[0] = ')';
    ASSERT_EQ(std::string(bytes, 1 + b.length), want.cue) << window;
}

TEST(CueName, EveryWindowLengthAndStopPlace) {
    hwtest::GuardedBlock block;
    for (std::size_t n = 0; n <= 40; ++n) {
        expectRead(block, std::string(n, 'Q'));
        for (std::size_t at = 0; at < n; ++at)
            for (char stop : kStops) {
                std::string w(n, 'b');
                w[at] = stop;
                expectRead(block, w);
            }
    }
}

TEST(CueName, EveryByteAtEveryPlace) {
    hwtest::GuardedBlock block;
    for (std::size_t n : {5u, 12u, 20u, 31u, 32u, 40u})
        for (std::size_t at = 0; at < n; ++at)
            for (int c = 1; c < 256; ++c) {
                std::string w(n, 'M');
                w[at] = static_cast<char>(c);
                expectRead(block, w);
            }
}

TEST(CueName, RandomNames) {
    hwtest::GuardedBlock block;
    std::mt19937 rng(18);
    std::uniform_int_distribution<int> byte(1, 255), len(0, 40), pick(0, 3);
    const std::string letters = "aZqM09-_.\t\x80\xC9\xFF";
    for (int i = 0; i < 20000; ++i) {
        std::string w(static_cast<std::size_t>(len(rng)), 'x');
        for (auto &c : w)
            c = pick(rng) == 0 ? static_cast<char>(byte(rng))
                               : letters[static_cast<std::size_t>(byte(rng)) % letters.size()];
        expectRead(block, w);
    }
}

#ifdef __GLIBC__
// A table in glibc's layout (indexed from -128) that lower-cases as the
// tables of other locales do: 'I' to a dotless i, a Latin-1 capital to its
// small letter.
struct Table {
    int32_t entries[384];
    explicit Table(bool asciiOnly) {
        for (int c = -128; c < 256; ++c) {
            int v = c >= 'A' && c <= 'Z' ? c + 32 : c;
            if (!asciiOnly && c == 'I')
                v = 0xFD;
            if (!asciiOnly && c >= 0xC0 && c <= 0xDE && c != 0xD7)
                v = c + 32;
            entries[c + 128] = v;
        }
    }
    LowerCase lower() const { return entries + 128; }
};

TEST(CueName, ATableOtherThanTheAsciiRuleLowerCasesEveryByte) {
    hwtest::GuardedBlock block;
    Table other(false);
    const std::string name = "IcI\xC9tE\xD7Z";
    for (std::size_t pad : {0u, 10u, 22u}) {
        const std::string window = name + std::string(pad, 'i');
        const auto *at = block.place(window.data(), window.size());
        char out[cue::kCopySize];
        const void *known = nullptr;
        cue::NameEnd end = cue::copyNameWith(at, window.size(), out, other.lower(), &known);
        ASSERT_EQ(end.length, window.size());
        EXPECT_EQ(std::string(out), ")\xFD"
                                    "c\xFD\xE9te\xD7z" +
                                        std::string(pad, 'i'));
        EXPECT_EQ(known, nullptr);
    }
}

TEST(CueName, ATableThatIsTheAsciiRuleIsCheckedOnceAndKept) {
    hwtest::GuardedBlock block;
    Table ascii(true);
    const std::string window = "BoOm\xC9";
    const auto *at = block.place(window.data(), window.size());
    char out[cue::kCopySize];
    const void *known = nullptr;
    cue::copyNameWith(at, window.size(), out, ascii.lower(), &known);
    EXPECT_EQ(std::string(out), ")boom\xC9");
#if defined(__SSE2__)
    EXPECT_EQ(known, static_cast<const void *>(ascii.lower()));
#endif
    // Kept: a table at the same place is not looked at again.
    Table other(false);
    std::memcpy(ascii.entries, other.entries, sizeof ascii.entries);
    cue::copyNameWith(at, window.size(), out, ascii.lower(), &known);
#if defined(__SSE2__)
    EXPECT_EQ(std::string(out), ")boom\xC9");
#endif
    EXPECT_FALSE(cue::isAsciiRule(ascii.lower()));
    EXPECT_TRUE(cue::isAsciiRule(lowerCase())); // the default locale's own
}
#endif

} // namespace
