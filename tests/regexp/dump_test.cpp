// Diagnostic lines and the program listing, as the host receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/hushwarden.h"
#include "regexp/listing.h"
#include "regexp/program.h"
#include "standin/standin.h"
#include "tests/regexp/re_support.h"
#include "tests/support/guarded.h"

using namespace retest;
using Lines = std::vector<std::string>;

namespace {

class Listing : public ::testing::Test {
  protected:
    standin::Host host;
    hwtest::GuardedBlock block;

    // The log lines of one listing; checks that they went to the log alone.
    Lines dump(const Prog &p) {
        host.clearEvents();
        // The program's 1024 bytes end right before a guard page.
        Prog full = p;
        // Zero is END, so the padding stops a short program that carries no END of its own. A
        // program longer than 1024 bytes would be cut here.
        full.resize(VEK_RE_DFA_SIZE, 0);
        dfadump(nullptr, block.place(full.data(), full.size()));
        Lines out;
        for (const auto &e : host.events) {
            // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
            // cannot be used in a function that returns Lines. A wrong event is reported and its
            // text is still collected.
            EXPECT_EQ(e.kind, standin::EventKind::Log);
            EXPECT_EQ(e.user, nullptr);
            EXPECT_EQ(e.tag, "hushwarden");
            out.push_back(e.text);
        }
        return out;
    }
    // A program that fills all 1024 bytes, with no END unless it carries one.
    Lines dumpFull(const Prog &p) {
        // A shorter program would be padded with END bytes in dump, and the walk would stop there
        // instead of at the end of the block.
        EXPECT_EQ(p.size(), VEK_RE_DFA_SIZE);
        return dump(p);
    }
};

TEST_F(Listing, EachItemsLine) {
    struct Case {
        const char *why;
        Prog program;
        Lines lines;
    };
    // A set lists one line per member between its bracket lines, and the END that closes a
    // closure's item prints nothing. Member 0 gives an empty line, as its raw byte ends the C
    // string. The last case counts 28 bytes as BOL 1, two CHRs 4, the closed CHR 4 with CLOSURE
    // and END, CCL 17 with its 16-byte set, EOL 1 and the final END 1.
    const Case cases[] = {
        {"END first", {END}, {}},
        {"CHR printable ends", prog({chr(0x21), chr(0x7E)}), {"\tCHR !", "\tCHR ~"}},
        {"CHR in hexadecimal",
         prog({chr(0x20), chr(0x7F), chr(0x0A), chr(0xE9), chr(0)}),
         {"\tCHR 0x20", "\tCHR 0x7f", "\tCHR 0xa", "\tCHR 0xe9", "\tCHR 0x0"}},
        {"CHR %", prog({chr('%')}), {"\tCHR %"}},
        {"ANY BOL EOL", prog({any(), bol(), eol()}), {"\tANY .", "\tBOL -", "\tEOL -"}},
        {"groups and references",
         prog({bot(1), chr('a'), eot(1), ref(1)}),
         {"BOT: 1", "\tCHR a", "EOT: 1", "REF: 1"}},
        {"operands as unsigned decimals",
         prog({bot(255), eot(0), ref(200)}),
         {"BOT: 255", "EOT: 0", "REF: 200"}},
        {"word boundaries", prog({bow(), eow()}), {"BOW", "EOW"}},
        {"CCL of the digits",
         prog({ccl("0123456789")}),
         {"\tCCL [", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "]"}},
        {"NCL of nothing", prog({ncl("")}), {"\tNCL [", "]"}},
        {"members in ascending order, raw",
         prog({ncl(std::string("z\x01\0 ", 4))}),
         {"\tNCL [", "", "\x01", " ", "z", "]"}},
        {"CLOSURE over ANY, then CHR",
         prog({star(any()), chr('q')}),
         {"CLOSURE", "\tANY .", "\tCHR q"}},
        {"CLOSURE over CCL, then EOL",
         prog({star(ccl("xy")), eol()}),
         {"CLOSURE", "\tCCL [", "x", "y", "]", "\tEOL -"}},
        {"CLOSURE over NCL and CHR",
         prog({star(ncl("a")), star(chr(' '))}),
         {"CLOSURE", "\tNCL [", "a", "]", "CLOSURE", "\tCHR 0x20"}},
        {"the 28-byte example",
         prog({bol(), chr('a'), chr('b'), star(chr('b')), ccl("xyz"), eol()}),
         {"\tBOL -", "\tCHR a", "\tCHR b", "CLOSURE", "\tCHR b", "\tCCL [", "x", "y", "z", "]",
          "\tEOL -"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dump(c.program), c.lines);
    }
}

TEST_F(Listing, TheCompiledExample) {
    RegExpDfa r;
    ASSERT_EQ(vek_re_comp(&r, "^ab+[x-z]$"), 0);
    host.clearEvents();
    dfadump(nullptr, r.dfa);
    // BOL, a, b, CLOSURE, b, five lines for the set x to z, and EOL make 11. The plus compiles to
    // one copy of the item followed by a closure over it, so index 4 is the second b.
    ASSERT_EQ(host.events.size(), 11u);
    EXPECT_EQ(host.events[4].text, "\tCHR b");
    EXPECT_EQ(host.events[10].text, "\tEOL -");
}

TEST_F(Listing, EveryChrOperand) {
    for (int b = 0; b < 256; ++b) {
        Lines l = dump(prog({chr(static_cast<unsigned char>(b))}));
        ASSERT_EQ(l.size(), 1u);
        char want[32];
        // Space (0x20) falls on the hexadecimal side. Bytes from 0x80 up must print as two digits,
        // such as 0xff, with no sign extension.
        if (b >= 0x21 && b <= 0x7E)
            std::snprintf(want, sizeof want, "\tCHR %c", b);
        else
            std::snprintf(want, sizeof want, "\tCHR 0x%x", b);
        EXPECT_EQ(l[0], want) << b;
    }
}

TEST_F(Listing, EveryMemberOfAFullSet) {
    std::string all;
    for (int c = 0; c < 128; ++c)
        all += static_cast<char>(c);
    Lines l = dump(prog({ccl(all)}));
    // The opening line, 128 members and the closing bracket; member c therefore stands at index c
    // + 1.
    ASSERT_EQ(l.size(), 130u);
    EXPECT_EQ(l[1], "");
    // Starts at 1 because member 0 is listed as an empty text, while the string built here would
    // hold one NUL character.
    for (int c = 1; c < 128; ++c)
        EXPECT_EQ(l[c + 1], std::string(1, static_cast<char>(c)));
}

TEST_F(Listing, BadBytes) {
    struct Case {
        const char *why;
        Prog program;
        Lines lines;
    };
    // Opcodes are reported in octal: 13 shows as 15, 255 as 377 and CLOSURE as 14. In the last
    // case the closed item's listing meets the second CLOSURE where END belongs and reports it;
    // the outer walk then resumes at the byte after it, which is why one more ANY follows.
    const Case cases[] = {
        {"13 after two CHRs",
         {CHR, 'a', CHR, 'b', 13, CHR, 'c', END},
         {"\tCHR a", "\tCHR b", "bad dfa. opcode 15\n"}},
        {"255 first", {255, END}, {"bad dfa. opcode 377\n"}},
        // Inside a closed item a bad byte ends only that listing.
        {"a bad byte where the closure's END belongs",
         {CLOSURE, CHR, 'a', 13, CHR, 'b', END},
         {"CLOSURE", "\tCHR a", "bad dfa. opcode 15\n", "\tCHR b"}},
        // A closure the compiler never makes ends the listing.
        {"a closure over BOL",
         {CLOSURE, BOL, END, CHR, 'a', END},
         {"CLOSURE", "bad dfa. opcode 5\n"}},
        {"a closure over a closure",
         {CLOSURE, CLOSURE, ANY, END, END, CHR, 'a', END},
         {"CLOSURE", "bad dfa. opcode 14\n"}},
        {"a closure over END", {CLOSURE, END, END}, {"CLOSURE", "bad dfa. opcode 0\n"}},
        {"a closure inside a closed item",
         {CLOSURE, ANY, CLOSURE, ANY, END, END},
         {"CLOSURE", "\tANY .", "bad dfa. opcode 14\n", "\tANY ."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dump(c.program), c.lines);
    }
}

// Programs that end without an END: the walk stops at the 1024th byte.
TEST_F(Listing, StaysInsideTheProgram) {
    Lines l = dumpFull(Prog(1024, ANY));
    EXPECT_EQ(l.size(), 1024u);

    // A CLOSURE in the last byte has no item to look at: its own line appears and no bad opcode
    // line follows.
    Prog p(1023, ANY);
    p.push_back(CLOSURE);
    l = dumpFull(p);
    ASSERT_EQ(l.size(), 1024u);
    EXPECT_EQ(l.back(), "CLOSURE");

    // CCL sits at offset 1020 with 3 bytes after it, too few for a 16-byte set, so the opcode
    // itself is reported and no member is listed.
    p.assign(1020, ANY);
    p.push_back(CCL);
    p.resize(1024, 0xFF);
    l = dumpFull(p);
    ASSERT_EQ(l.size(), 1021u);
    EXPECT_EQ(l.back(), "bad dfa. opcode 3\n");

    // The same shortage inside a closure: NCL at offset 1011 has 12 bytes left. The 1010 ANY
    // lines, CLOSURE and the report make 1012.
    p.assign(1010, ANY);
    p.insert(p.end(), {CLOSURE, NCL});
    p.resize(1024, 0);
    l = dumpFull(p);
    ASSERT_EQ(l.size(), 1012u);
    EXPECT_EQ(l[1010], "CLOSURE");
    EXPECT_EQ(l[1011], "bad dfa. opcode 4\n");

    // CHR is the last byte, so its operand would lie on the guard page.
    p.assign(1022, ANY);
    p.insert(p.end(), {CLOSURE, CHR});
    l = dumpFull(p);
    ASSERT_EQ(l.size(), 1024u);
    EXPECT_EQ(l[1022], "CLOSURE");
    EXPECT_EQ(l[1023], "bad dfa. opcode 1\n");

    // The operand is the last byte, so the item is whole: 1022 ANY lines and one for BOT, with no
    // complaint about the absent END.
    p.assign(1022, ANY);
    p.insert(p.end(), {BOT, 1});
    l = dumpFull(p);
    ASSERT_EQ(l.size(), 1023u);
    EXPECT_EQ(l.back(), "BOT: 1");

    p.assign(1023, ANY);
    p.push_back(REF);
    l = dumpFull(p);
    EXPECT_EQ(l.back(), "bad dfa. opcode 13\n");
}

TEST_F(Listing, WithAUserEachLineGoesToTheLogAndPrivately) {
    ServerUserPtr op = host.addUser({"operator", 1});
    // Cleared before the compile, so the exact count below also requires vek_re_comp to raise no
    // event.
    host.clearEvents();
    RegExpDfa r;
    // Sets hold 128 members and 0x80 lands on member 0, hence the empty line between the brackets.
    ASSERT_EQ(vek_re_comp(&r, "(a)[\x80]"), 0);
    dfadump(op, r.dfa);
    const Lines want = {"BOT: 1", "\tCHR a", "EOT: 1", "\tCCL [", "", "]"};
    ASSERT_EQ(host.events.size(), 2 * want.size());
    // Events alternate: line i is logged at index 2i and sent privately at 2i + 1, so the six
    // lines give 12 events.
    for (size_t i = 0; i < want.size(); ++i) {
        const auto &log = host.events[2 * i];
        const auto &pm = host.events[2 * i + 1];
        EXPECT_EQ(log.kind, standin::EventKind::Log);
        EXPECT_EQ(log.user, nullptr);
        EXPECT_EQ(log.text, want[i]);
        EXPECT_EQ(pm.kind, standin::EventKind::PrivateMessage);
        EXPECT_EQ(pm.user, op);
        EXPECT_EQ(pm.text, "; " + want[i]);
    }
}

TEST_F(Listing, LoglineCutsAt240AndKeepsPercentSigns) {
    ServerUserPtr op = host.addUser({"operator", 1});
    struct Case {
        std::string line;
        std::string kept;
    };
    std::string long300;
    // The running alphabet makes the position of the cut visible: the last character kept, index
    // 239, is f and the first one dropped is g.
    for (int i = 0; i < 300; ++i)
        long300 += static_cast<char>('a' + i % 26);
    // The limit is tested at 240 and just past it. Percent sequences must come through as plain
    // text, not be read as a format, and an empty line still produces its events.
    const Case cases[] = {
        {long300, long300.substr(0, 240)},
        {std::string(240, 'x'), std::string(240, 'x')},
        {std::string(241, 'y'), std::string(240, 'y')},
        {"100% %s %n %%", "100% %s %n %%"},
        {"", ""},
    };
    for (const auto &c : cases) {
        host.clearEvents();
        logline(op, c.line.c_str());
        ASSERT_EQ(host.events.size(), 2u);
        EXPECT_EQ(host.events[0].kind, standin::EventKind::Log);
        EXPECT_EQ(host.events[0].tag, "hushwarden");
        EXPECT_EQ(host.events[0].user, nullptr);
        EXPECT_EQ(host.events[0].text, c.kept);
        EXPECT_EQ(host.events[1].kind, standin::EventKind::PrivateMessage);
        // The two-character prefix is not counted in the limit, so the longest private text here
        // is 242 characters.
        EXPECT_EQ(host.events[1].text, "; " + c.kept);

        // Without a user the same cut applies and the log event is the only one.
        host.clearEvents();
        logline(nullptr, c.line.c_str());
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0].text, c.kept);
    }
}

} // namespace
