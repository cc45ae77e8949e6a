// The sound name behind a cue's ')': where it ends, and its lower-cased copy.
// Seen by the scanner and its tests only.
//
// The name is read a vector at a time where SSE2 is there (always on x86-64)
// and a byte at a time elsewhere. Neither reads a byte at or past the text's
// end: a window of w bytes is read as two loads that overlap, the second one
// ending at the window's last byte, so nothing outside [from, from + w) is
// touched. The ASCII rule lower-cases the copy; where the current locale's
// tolower table is not the default locale's own, every byte of the name is
// taken from that table instead, so the copy is always what tolower gives.
#ifndef HUSHWARDEN_SOUND_CUE_NAME_H
#define HUSHWARDEN_SOUND_CUE_NAME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "regexp/bounds.h"
#include "sound/sound.h"

namespace cue {

// A cue text of at most 31 characters, ')' included, and its NUL.
constexpr size_t kCueSize = RE_CUE_SIZE;
constexpr size_t kMaxName = RE_NAME_LENGTH;
static_assert(kCueSize <= 32, "the vector reader's window is two 16-byte loads at most");
// What a name copy may write: ')', a window of kCueSize bytes, its NUL.
constexpr size_t kCopySize = kCueSize + 2;

// The characters that open a mark at the head of a chat text; a name ends at
// one of them or at the space (only the space: a tab is part of a name).
constexpr char kPrefixChars[] = ":;|[()\\/!@%^";
constexpr char kNameSpace = ' ';

// Character classes of the scanner, one table lookup a byte.
enum : unsigned char { kPrefix = 1, kNameStop = 2 };
struct ByteClasses {
    unsigned char of[256];
};
constexpr ByteClasses makeByteClasses() {
    ByteClasses t{};
    for (const char *p = kPrefixChars; *p != '\0'; ++p)
        t.of[static_cast<unsigned char>(*p)] = kPrefix | kNameStop;
    t.of[static_cast<unsigned char>(kNameSpace)] = kNameStop;
    return t;
}
constexpr ByteClasses kByteClasses = makeByteClasses();

inline bool isPrefixChar(unsigned char c) { return (kByteClasses.of[c] & kPrefix) != 0; }
inline bool isNameStop(unsigned char c) { return (kByteClasses.of[c] & kNameStop) != 0; }

// Whether the table maps exactly 'A' to 'Z' to 'a' to 'z' and keeps every
// other byte, as the default locale's does.
inline bool isAsciiRule(LowerCase lower) {
    for (int c = 0; c < 256; ++c) {
        const int want = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        if (static_cast<unsigned char>(lowerByte(lower, static_cast<unsigned char>(c))) != want)
            return false;
    }
    return true;
}

// The ASCII rule stands for the current table when that table is the one last
// found to follow it (kept in the caller's record): a table is checked once
// per locale it belongs to, not once per cue.
#ifdef __GLIBC__
inline bool followsAsciiRule(LowerCase lower, const void **known) {
    if (*known == lower)
        return true;
    if (!isAsciiRule(lower))
        return false;
    *known = lower;
    return true;
}
#else
inline bool followsAsciiRule(LowerCase, const void **) { return false; }
#endif

// Where a name ends: its length, or kCueSize - 1 and more for a name that
// reaches a 32nd character of the cue (too long).
struct NameEnd {
    size_t length;
    bool tooLong() const { return length > kMaxName; }
};

// The portable reader: a byte at a time, each byte lower-cased by the table.
inline NameEnd copyNameBytes(const unsigned char *from, size_t avail, char *out, LowerCase lower) {
    size_t w = avail < kCueSize ? avail : kCueSize;
    size_t k = 0;
    while (k < w && !isNameStop(from[k])) {
        out[1 + k] = lowerByte(lower, from[k]);
        ++k;
    }
    return {k};
}

#if defined(__SSE2__)
// The byte compares that find a stop: two stops that differ only in their
// lowest bit (' ' and '!', '(' and ')', ':' and ';') take one compare of the
// byte with that bit set.
struct StopTests {
    unsigned char value[16];
    bool paired[16];
    size_t count;
};
constexpr StopTests makeStopTests() {
    StopTests t{};
    for (int c = 0; c < 256; ++c) {
        if ((kByteClasses.of[c] & kNameStop) == 0)
            continue;
        const bool partner = (kByteClasses.of[c ^ 1] & kNameStop) != 0;
        if (partner && (c & 1) != 0)
            continue; // taken with its even partner
        t.value[t.count] = static_cast<unsigned char>(partner ? c | 1 : c);
        t.paired[t.count] = partner;
        ++t.count;
    }
    return t;
}
constexpr StopTests kStopTests = makeStopTests();
static_assert(kStopTests.count == 10, "13 stops, three pairs among them");

// Bit i set where byte i of v ends a name.
inline uint32_t stopBits(__m128i v) {
    const __m128i odd = _mm_or_si128(v, _mm_set1_epi8(1));
    __m128i hit = _mm_setzero_si128();
#pragma GCC unroll 16
    for (size_t i = 0; i < kStopTests.count; ++i)
        hit = _mm_or_si128(hit,
                           _mm_cmpeq_epi8(kStopTests.paired[i] ? odd : v,
                                          _mm_set1_epi8(static_cast<char>(kStopTests.value[i]))));
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// 'A' to 'Z' plus 0x20; every other byte as it is.
inline __m128i lowerAscii(__m128i v) {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>('A' + 128)));
    const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
    return _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline __m128i load8(const unsigned char *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline void store16(char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline void store8(char *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

// A window of fewer than eight bytes in a register, spaces (stops) after it:
// loads that overlap, as for the longer windows.
inline uint64_t shortWindow(const unsigned char *from, size_t w) {
    const uint64_t spaces = 0x2020202020202020u;
    if (w >= 4) {
        uint32_t lo, hi;
        memcpy(&lo, from, sizeof lo);
        memcpy(&hi, from + w - 4, sizeof hi);
        return lo | uint64_t{hi} << 8 * (w - 4) | spaces << 8 * w;
    }
    if (w == 0)
        return spaces;
    return from[0] | uint64_t{from[w / 2]} << 8 * (w / 2) | uint64_t{from[w - 1]} << 8 * (w - 1) |
           spaces << 8 * w;
}

// The vector reader over a window of w bytes (w at most kCueSize): the stops
// as a bit mask, with the window's end as a stop, and the ASCII-lowered bytes
// at out + 1 on.
inline uint64_t stopsAndLower(const unsigned char *from, size_t w, char *out) {
    if (w >= 16) {
        const __m128i a = load16(from), b = load16(from + w - 16);
        store16(out + 1, lowerAscii(a));
        store16(out + 1 + w - 16, lowerAscii(b));
        return stopBits(a) | static_cast<uint64_t>(stopBits(b)) << (w - 16) | uint64_t{1} << w;
    }
    if (w >= 8) {
        const __m128i v = _mm_unpacklo_epi64(load8(from), load8(from + w - 8));
        const __m128i low = lowerAscii(v);
        store8(out + 1, low);
        store8(out + 1 + w - 8, _mm_unpackhi_epi64(low, low));
        const uint32_t bits = stopBits(v);
        return (bits & 0xFF) | static_cast<uint64_t>(bits >> 8) << (w - 8) | uint64_t{1} << w;
    }
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(shortWindow(from, w)));
    store8(out + 1, lowerAscii(v));
    return stopBits(v) & 0xFF;
}
#endif

// Reads the name at from, with avail bytes left before the text's end, and
// writes the cue text into out (kCopySize bytes): ')', the name lower-cased
// by the table lower, NUL. A name that is too long leaves out unfinished.
// known: the table last found to follow the ASCII rule, kept by the caller.
inline NameEnd copyNameWith(const unsigned char *from, size_t avail, char *out, LowerCase lower,
                            const void **known) {
    NameEnd end;
#if defined(__SSE2__)
    const size_t w = avail < kCueSize ? avail : kCueSize;
    end.length = static_cast<size_t>(__builtin_ctzll(stopsAndLower(from, w, out)));
    if (!end.tooLong() && !followsAsciiRule(lower, known))
        for (size_t k = 0; k < end.length; ++k)
            out[1 + k] = lowerByte(lower, from[k]);
#else
    (void)known;
    end = copyNameBytes(from, avail, out, lower);
#endif
    out[0] = ')';
    if (!end.tooLong())
        out[1 + end.length] = '\0';
    return end;
}

// The same with the current locale's tolower.
inline NameEnd copyName(const unsigned char *from, size_t avail, char *out, const void **known) {
    return copyNameWith(from, avail, out, lowerCase(), known);
}

} // namespace cue

#endif // HUSHWARDEN_SOUND_CUE_NAME_H
