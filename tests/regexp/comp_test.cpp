// The compiler: pattern text to exact program bytes, and every error text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "earlier_compiler.h"
#include "re_support.h"
#include "regexp/program.h"
#include "support/repeat.h"
#include "tests/support/guarded.h"

using namespace retest;

namespace {

struct Compiled {
    int rc;
    RegExpDfa r;
};

// Compiles into a record full of junk, so that every byte it relies on is written.
Compiled compile(const char *pat) {
    Compiled c;
    std::memset(&c.r, 0xA5, sizeof c.r);
    c.rc = vek_re_comp(&c.r, pat);
    return c;
}

std::string hex(const unsigned char *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

void expectProgram(const std::string &pat, const Prog &want) {
    SCOPED_TRACE("pattern '" + show(pat) + "'");
    Compiled c = compile(pat.c_str());
    ASSERT_EQ(c.rc, 0) << (c.r.error ? c.r.error : "");
    EXPECT_EQ(c.r.error, nullptr);
    EXPECT_EQ(hex(c.r.dfa, want.size()), hex(want.data(), want.size()));
    EXPECT_EQ(0, std::memcmp(c.r.chrtyp, deftab, 16));
    EXPECT_EQ(c.r.dfa[1023], 0xA5) << "the last program byte is never written";
}

void expectError(const std::string &pat, const char *text) {
    SCOPED_TRACE("pattern '" + show(pat) + "'");
    Compiled c = compile(pat.c_str());
    ASSERT_EQ(c.rc, 1);
    ASSERT_NE(c.r.error, nullptr);
    EXPECT_STREQ(c.r.error, text);
    EXPECT_EQ(c.r.dfa[0], END);
    EXPECT_EQ(0, std::memcmp(c.r.chrtyp, deftab, 16));
    EXPECT_EQ(c.r.dfa[1023], 0xA5);
}

struct ProgramCase {
    const char *pattern;
    Prog program;
};

TEST(Compile, EachConstructGivesItsExactBytes) {
    const ProgramCase cases[] = {
        {"^ab+[x-z]$", prog({bol(), chr('a'), chr('b'), star(chr('b')), ccl("xyz"), eol()})},
        {"a+", prog({chr('a'), star(chr('a'))})},
        {".*", prog({star(any())})},
        {".+", prog({any(), star(any())})},
        {"[ab]*", prog({star(ccl("ab"))})},
        {"[ab]+", prog({ccl("ab"), star(ccl("ab"))})},
        {"[^ab]+", prog({ncl("ab"), star(ncl("ab"))})},
        {"x\\++", prog({chr('x'), chr('+'), star(chr('+'))})},
        // A closure operator after a closure changes nothing.
        {"a**b", prog({star(chr('a')), chr('b')})},
        {"a*+", prog({star(chr('a'))})},
        {"a+*", prog({chr('a'), star(chr('a'))})},
        // '^' and '$' are anchors only first and last.
        {"^", prog({bol()})},
        {"$", prog({eol()})},
        {"^$", prog({bol(), eol()})},
        {"a^b", prog({chr('a'), chr('^'), chr('b')})},
        {"a$b", prog({chr('a'), chr('$'), chr('b')})},
        {"^^", prog({bol(), chr('^')})},
        {"$$", prog({chr('$'), eol()})},
        {"$*", prog({star(chr('$'))})},
        {"a^*", prog({chr('a'), star(chr('^'))})},
        // Groups, references, word boundaries.
        {"(a)(b)", prog({bot(1), chr('a'), eot(1), bot(2), chr('b'), eot(2)})},
        {"((a))", prog({bot(1), bot(2), chr('a'), eot(2), eot(1)})},
        {"x(ab)y", prog({chr('x'), bot(1), chr('a'), chr('b'), eot(1), chr('y')})},
        {"(a)\\1", prog({bot(1), chr('a'), eot(1), ref(1)})},
        {"(a(b\\1))", prog({bot(1), chr('a'), bot(2), chr('b'), ref(1), eot(2), eot(1)})},
        {"(a)(b)\\2\\1",
         prog({bot(1), chr('a'), eot(1), bot(2), chr('b'), eot(2), ref(2), ref(1)})},
        {"(^)", prog({bot(1), chr('^'), eot(1)})},
        {"\\<a\\>", prog({bow(), chr('a'), eow()})},
        {"\\>", prog({eow()})},
        {"\\<", prog({bow()})},
        // Escapes stand for the character itself.
        {"\\(a\\)", prog({chr('('), chr('a'), chr(')')})},
        {"\\0", prog({chr('0')})},
        {"\\.\\*\\[\\$\\\\", prog({chr('.'), chr('*'), chr('['), chr('$'), chr('\\')})},
        {"\\^", prog({chr('^')})},
        {"\\n", prog({chr('n')})},
        // A trailing single backslash is a plain backslash.
        {"\\", prog({chr('\\')})},
        {"a\\", prog({chr('a'), chr('\\')})},
        {"a\\\\", prog({chr('a'), chr('\\')})},
        {"\xe9", prog({chr(0xE9)})},
        {"\x01\xff", prog({chr(0x01), chr(0xFF)})},
    };
    for (const auto &c : cases)
        expectProgram(c.pattern, c.program);
}

TEST(Compile, ClassMembersFollowTheClassRules) {
    const ProgramCase cases[] = {
        {"[x-z]", prog({ccl("xyz")})},
        {"[-a]", prog({ccl("-a")})},
        {"[]a]", prog({ccl("]a")})},
        {"[]-]", prog({ccl("]-")})},
        {"[-]]", prog({ccl("-]")})},
        {"[^]a]", prog({ncl("]a")})},
        {"[^-x]", prog({ncl("-x")})},
        {"[a-]", prog({ccl("a-")})},
        {"[a-]]", prog({ccl("a-"), chr(']')})},
        {"[\\]]", prog({ccl("\\"), chr(']')})},
        {"[z-a]", prog({ccl("z")})},
        {"[a-b-d]", prog({ccl("abcd")})},
        {"[]-a]", prog({ccl("]^_`a")})},
        {"[--/]", prog({ccl("-./")})},
        {"[.*[$^(\\]", prog({ccl(".*[$^(\\")})},
        {"[a^]", prog({ccl("a^")})},
        {"[0-9]", prog({ccl("0123456789")})},
        // Bytes from 128 count on their low seven bits.
        {"[\xe9]", prog({ccl("i")})},
        {"[\x80]", prog({ccl(std::string_view("\0", 1))})},
        // Range ends are signed bytes: 0xE0..0xE2 is -32..-30, the bits of '`'..'b'.
        {"[\xe0-\xe2]", prog({ccl("`ab")})},
        // 'a' up to -23 adds nothing beyond the start.
        {"[a-\xe9]", prog({ccl("a")})},
        {"[\x7e-\x81]", prog({ccl("~")})},
        {"[\x80-\x81]", prog({ccl(std::string_view("\0\x01", 2))})},
    };
    for (const auto &c : cases)
        expectProgram(c.pattern, c.program);

    std::string all;
    for (int c = 1; c < 128; ++c)
        all += static_cast<char>(c);
    expectProgram("[\x01-\x7f]", prog({ccl(all)}));
    all.insert(all.begin(), '\0');
    expectProgram("[\x80-\xff]", prog({ccl(all)}));
}

// Every byte alone, behind '\' and inside a class.
TEST(Compile, EveryByteAloneEscapedAndInAClass) {
    for (int b = 1; b < 256; ++b) {
        const unsigned char u = static_cast<unsigned char>(b);
        const std::string one(1, static_cast<char>(b));
        switch (b) {
        case '.': expectProgram(one, prog({any()})); break;
        case '^': expectProgram(one, prog({bol()})); break;
        case '$': expectProgram(one, prog({eol()})); break;
        case '[': expectError(one, "Missing ]"); break;
        case '*':
        case '+': expectError(one, "Empty closure"); break;
        case '(': expectError(one, "Unmatched ("); break;
        case ')': expectError(one, "Unmatched )"); break;
        default: expectProgram(one, prog({chr(u)})); break;
        }

        const std::string esc = "\\" + one;
        if (b >= '1' && b <= '9')
            expectError(esc, "Undetermined reference");
        else if (b == '<')
            expectProgram(esc, prog({bow()}));
        else if (b == '>')
            expectProgram(esc, prog({eow()}));
        else
            expectProgram(esc, prog({chr(u)}));

        const std::string cls = "[" + one + "]";
        if (b == '^' || b == '-') // '[^]' and '[-]' have no closing bracket left
            expectError(cls, "Missing ]");
        else
            expectProgram(cls, prog({ccl(one)}));
    }
}

TEST(Compile, ProgramLengthLimit) {
    // 511 characters fill dfa[0..1022] with END last; the 512th would need dfa[1023].
    {
        Compiled c = compile(hwtest::repeat("a", 511).c_str());
        ASSERT_EQ(c.rc, 0);
        EXPECT_EQ(c.r.dfa[1020], CHR);
        EXPECT_EQ(c.r.dfa[1022], END);
        EXPECT_EQ(c.r.dfa[1023], 0xA5);
    }
    expectError(hwtest::repeat("a", 512), "Too long");
    EXPECT_EQ(compile(hwtest::repeat(".", 1022).c_str()).rc, 0);
    expectError(hwtest::repeat(".", 1023), "Too long");
    // A closure grows by the copy of '+' and two ENDs.
    EXPECT_EQ(compile((hwtest::repeat("a", 508) + "b+").c_str()).rc, 0);
    expectError(hwtest::repeat("a", 509) + "b+", "Too long");
    EXPECT_EQ(compile((hwtest::repeat("a", 509) + "b*").c_str()).rc, 0);
    expectError(hwtest::repeat("a", 510) + "b*", "Too long");
    // A class: 17 bytes.
    EXPECT_EQ(compile((hwtest::repeat("a", 502) + "[x]").c_str()).rc, 0);
    expectError(hwtest::repeat("a", 503) + "[x]", "Too long");
    // The class opcode is stored before the closing bracket is looked for.
    expectError(hwtest::repeat("a", 511) + "[", "Missing ]");
    expectError(hwtest::repeat("a", 511) + ".[", "Too long");
    // A tenth '(' is refused as such even with the program full...
    expectError(hwtest::repeat("(a)", 9) + hwtest::repeat("a", 484) + "(", "Too many () pairs");
    // ...while a ninth one needs its two bytes.
    expectError(hwtest::repeat("(a)", 8) + hwtest::repeat("a", 487) + "(", "Too long");
    expectError(hwtest::repeat("a", 511) + "(", "Too long");
    // The END itself may be what no longer fits.
    expectError(hwtest::repeat("a", 511) + "$", "Too long");
}

TEST(Compile, GroupLimits) {
    Prog nine;
    for (unsigned char n = 1; n <= 9; ++n)
        nine.insert(nine.end(), {BOT, n});
    nine.insert(nine.end(), {CHR, 'a'});
    for (unsigned char n = 9; n >= 1; --n)
        nine.insert(nine.end(), {EOT, n});
    nine.push_back(END);
    expectProgram(hwtest::repeat("(", 9) + "a" + hwtest::repeat(")", 9), nine);
    expectError(hwtest::repeat("(", 10) + "a" + hwtest::repeat(")", 10), "Too many () pairs");
    expectError(hwtest::repeat("(a)", 9) + "(a)", "Too many () pairs");
    // Refs to every one of nine closed groups.
    EXPECT_EQ(compile((hwtest::repeat("(a)", 9) + "\\9\\1").c_str()).rc, 0);
}

struct ErrorCase {
    const char *pattern;
    const char *text;
};

TEST(Compile, EveryErrorText) {
    const ErrorCase cases[] = {
        {"", "No regular expression"},
        {"[", "Missing ]"},
        {"[^", "Missing ]"},
        {"[-]", "Missing ]"},
        {"[]", "Missing ]"},
        {"[^]", "Missing ]"},
        {"[^-]", "Missing ]"},
        {"[a", "Missing ]"},
        {"[a-", "Missing ]"},
        {"a[b-c", "Missing ]"},
        {"*a", "Empty closure"},
        {"+a", "Empty closure"},
        {"*", "Empty closure"},
        {"^*", "Illegal closure"},
        {"^+", "Illegal closure"},
        {"\\<*", "Illegal closure"},
        {"a\\>*", "Illegal closure"},
        {"(a)*", "Illegal closure"},
        {"(a)+", "Illegal closure"},
        {"(*a)", "Illegal closure"},
        {"(a)\\1*", "Illegal closure"},
        {"()", "Null pattern inside ()"},
        {"a()", "Null pattern inside ()"},
        {")", "Unmatched )"},
        {"a)", "Unmatched )"},
        {"(a))", "Unmatched )"},
        {"(", "Unmatched ("},
        {"(a", "Unmatched ("},
        {"((a)", "Unmatched ("},
        {"\\<\\>", "Null pattern inside \\<\\>"},
        {"a\\<\\>", "Null pattern inside \\<\\>"},
        {"(a\\1)", "Cyclical reference"},
        {"(a(b\\2))", "Cyclical reference"},
        {"\\1", "Undetermined reference"},
        {"(a)\\2", "Undetermined reference"},
        {"\\1(a)", "Undetermined reference"},
        {"(a)(b)\\3", "Undetermined reference"},
        {"((((((((((a))))))))))", "Too many () pairs"},
        // The first error wins, in the order of the steps.
        {"()*", "Null pattern inside ()"},
        {"(\\1)", "Cyclical reference"},
        {"[a\\1", "Missing ]"},
    };
    for (const auto &c : cases)
        expectError(c.pattern, c.text);

    Compiled c = compile(nullptr);
    EXPECT_EQ(c.rc, 1);
    EXPECT_STREQ(c.r.error, "No regular expression");
    EXPECT_EQ(c.r.dfa[0], END);
}

TEST(Compile, AFailedCompileLeavesTheEmptyProgram) {
    RegExpDfa r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(vek_re_comp(&r, "abc"), 0);
    vek_re_modw(&r, "-");
    EXPECT_EQ(vek_re_comp(&r, "(abc"), 1);
    EXPECT_EQ(r.dfa[0], END);
    EXPECT_EQ(0, std::memcmp(r.chrtyp, deftab, 16));
    ASSERT_EQ(vek_re_comp(&r, "x"), 0);
    EXPECT_EQ(r.error, nullptr) << "a success clears an earlier error";
    EXPECT_EQ(vek_re_comp(&r, ""), 1);
    EXPECT_EQ(r.dfa[0], END);
    RegExpMatches m{};
    EXPECT_EQ(vek_re_exec(&r, "x", &m), 0);
}

// A pattern is read only up to its NUL: the NUL sits right before a guard page.
TEST(Compile, ReadsNothingBeyondThePattern) {
    const char *pats[] = {"\\", "a\\", "[", "[^", "[a-", "[]", "(", "$", "a+", "\\1", "\\<"};
    hwtest::GuardedBlock block;
    for (const char *p : pats) {
        const char *at = reinterpret_cast<const char *>(block.place(p, std::strlen(p) + 1));
        RegExpDfa r;
        vek_re_comp(&r, at);
    }
}

} // namespace

namespace {

// Both compilers from the same junk-filled record: the same result, error
// text and every byte of the record.
void expectSameAsEarlier(const std::string &pat) {
    RegExpDfa now, then;
    std::memset(&now, 0x5A, sizeof now);
    std::memset(&then, 0x5A, sizeof then);
    int rcNow = vek_re_comp(&now, pat.c_str());
    int rcThen = earlier::earlierComp(&then, pat.c_str());
    ASSERT_EQ(rcNow, rcThen) << "pattern '" << show(pat) << "'";
    ASSERT_STREQ(now.error == nullptr ? "(none)" : now.error,
                 then.error == nullptr ? "(none)" : then.error)
        << "pattern '" << show(pat) << "'";
    ASSERT_EQ(0, std::memcmp(&now.dfa, &then.dfa, sizeof now.dfa))
        << "pattern '" << show(pat) << "'";
    ASSERT_EQ(0, std::memcmp(now.chrtyp, then.chrtyp, sizeof now.chrtyp));
}

} // namespace

// Every pattern of up to five bytes over the bytes that mean something (and a
// letter, a digit and a byte above 0x7F), then long random ones: the same
// programs and errors as the earlier compiler, byte for byte.
TEST(Compile, SameProgramsAsTheEarlierCompiler) {
    const std::string alphabet = "a.*+()[]^$\\-1<>\xe9";
    std::string pat;
    std::size_t tried = 0;
    for (std::size_t len = 0; len <= 5; ++len) {
        std::vector<std::size_t> digit(len, 0);
        pat.assign(len, alphabet[0]);
        for (;;) {
            expectSameAsEarlier(pat);
            ++tried;
            if (::testing::Test::HasFatalFailure())
                return;
            std::size_t k = 0;
            while (k < len && ++digit[k] == alphabet.size()) {
                digit[k] = 0;
                pat[k] = alphabet[0];
                ++k;
            }
            if (k == len)
                break;
            pat[k] = alphabet[digit[k]];
        }
    }
    EXPECT_EQ(tried, 1118481u); // 16^0 + ... + 16^5

    // Long ones: many closures and classes, every group count, bytes of all
    // kinds, up to and past the program's size.
    std::mt19937_64 rng(12);
    const char *pieces[] = {"a",     "b*",   "[a-z]+", "[^x]", ".*",   "(",          ")",
                            "\\1",   "\\2",  "\\<",    "\\>",  "^",    "$",          "\\",
                            "[]a-]", "[-a]", "+",      "*",    "\x80", "[\xe0-\xff]"};
    for (int i = 0; i < 20000; ++i) {
        pat.clear();
        std::size_t target = 1 + rng() % 700;
        while (pat.size() < target)
            pat += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        expectSameAsEarlier(pat);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Patterns that fill the program exactly and one byte more, and groups.
    for (std::size_t n = 505; n <= 515; ++n) {
        expectSameAsEarlier(std::string(n, 'a'));
        expectSameAsEarlier(hwtest::repeat("[a]", static_cast<int>(n / 17)));
        expectSameAsEarlier(hwtest::repeat("a*", static_cast<int>(n / 3)));
        expectSameAsEarlier(hwtest::repeat("a+", static_cast<int>(n / 5)));
    }
    for (int g = 0; g <= 11; ++g) {
        expectSameAsEarlier(hwtest::repeat("(a)", g) + "\\9");
        expectSameAsEarlier(hwtest::repeat("(", g) + "a" + hwtest::repeat(")", g));
    }
}
