// hushwarden-re check's findings as a table: each code with a rule file that
// gives it, the line it names and its text; then the mistakes operators met
// (encodings, compile errors, advice that did not compile), each with the
// exact finding, line and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/re_cli_support.h"

namespace {

using namespace hwretest;

struct Row {
    std::string code;
    std::string file; // the rule file's bytes; "" for a file that is not there
    Json line;        // the file line the finding names (null: the file as a whole)
    std::string text; // the start of its text
};

std::string hungry() { return "(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b"; }

const std::vector<Row> &rows() {
    static const std::vector<Row> all = {
        {"E-read", "", nullptr, "cannot read the file: No such file or directory"},
        {"E-compile", "fart\na)\n", 2, "Unmatched )"},
        {"E-bom",
         "\xef\xbb\xbf"
         "fart\n",
         1, "the file starts with a UTF-8 byte-order mark"},
        {"E-utf16",
         std::string("\xff\xfe"
                     "f\0a\0r\0t\0\n\0",
                     12),
         nullptr, "the file is UTF-16 text (little-endian"},
        {"E-binary", std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + "\n", nullptr,
         "the file is gzip-compressed"},
        {"W-latin1", "caf\xc3\xa9\ncaf\xe9\n", 2, "the line is not UTF-8 (Latin-1"},
        {"W-crlf", "fart\r\n", 1, "the line ends in a carriage return"},
        {"W-long", std::string(520, 'x') + "\n", 1, "a line of 520 characters"},
        {"W-long-comment", std::string(1, '#') + std::string(600, 'c') + "\n", 1,
         "a comment of 601 characters"},
        {"W-nul", std::string("ab\0cd\n", 6), 1, "the line holds a NUL byte"},
        {"W-control",
         "a\x01"
         "b\n",
         1, "the pattern holds the control byte 0x01"},
        {"W-dialect", "\\d\n", 1, "'\\d' is the plain letter 'd' here"},
        {"W-never", "a b\n", 1, "the pattern never matches a sound cue"},
        {"W-always", ".\n", 1, "the pattern matches every sound cue"},
        {"W-covered", "boom\nkaboom\n", 2, "expression 1 (line 1) already bans"},
        {"W-costly", "(a*)\\1\n", 1, "the back reference \\1 reads group 1"},
        {"W-budget", "fart\n" + hungry() + "\n", 2, "the cue ')aaaaaaaaaaaaaaaaaaaaaaaaaaaaab'"},
        {"W-empty", "# nothing\n", nullptr, "no pattern: the list is empty"},
        {"W-allow", "# hushwarden-re: allow W-bogus\nfart\n", 1,
         "the allow comment names 'W-bogus'"},
    };
    return all;
}

// Every code that check --help lists has its row, and each row gives its
// finding on its line, an error failing check and a warning --strict.
TEST(Findings, EachCodeHasARowThatGivesIt) {
    std::vector<std::string> listed;
    bool inCodes = false;
    for (const std::string &line : splitLines(re({"check", "--help"}).out)) {
        if (inCodes && line.size() > 4 && line.rfind("  ", 0) == 0)
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        inCodes = inCodes || line == "Codes of the findings:";
    }
    std::vector<std::string> tabled;
    for (const Row &row : rows())
        tabled.push_back(row.code);
    EXPECT_EQ(listed, tabled);
    TempDir dir;
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.code);
        fs::path file = row.file.empty() ? dir.path / "none.txt" : dir.file("r.txt", row.file);
        Result r = re({"--json", "check", file.string()});
        Json doc = document(r);
        bool found = false;
        for (const Json &f : doc["findings"])
            found = found || (f["code"] == row.code && f["line"] == row.line &&
                              text(f["text"]).rfind(row.text, 0) == 0);
        EXPECT_TRUE(found) << r.out;
        const bool error = row.code[0] == 'E';
        EXPECT_EQ(r.status, error ? 1 : 0);
        EXPECT_EQ(re({"check", "--strict", file.string()}).status, 1);
    }
}

// A byte-order mark makes the first pattern never match what it looks like:
// the plug-in passes ")fart", and check fails the file for it.
TEST(Findings, EncodingMistakesEachAFindingWithTheFix) {
    TempDir dir;
    fs::path bom = dir.file("bom.txt", "\xef\xbb\xbf"
                                       "fart\nboom\n");
    Json seen = document(re({"--json", "test", bom.string(), ")fart"}));
    EXPECT_EQ(seen["verdict"], "passed"); // the fault itself, as the plug-in has it
    Result r = re({"check", bom.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.out)[0],
              bom.string() + ":1:1: error: the file starts with a UTF-8 byte-order mark, which "
                             "is part of the first pattern (it then never matches what it "
                             "looks like); save the file as plain UTF-8 without a byte-order "
                             "mark [E-bom]");
    struct Case {
        std::string bytes;
        std::string finding;
    };
    const Case cases[] = {
        {std::string("\xfe\xff\0f\0a\0r\0t\0\n", 12),
         ": error: the file is UTF-16 text (big-endian, with a byte-order mark)"},
        {std::string("\xff\xfe"
                     "f\0a\0\n\0",
                     8),
         ": error: the file is UTF-16 text (little-endian, with a byte-order mark)"},
        {std::string("f\0a\0r\0t\0\n\0b\0o\0\n\0", 16),
         ": error: the file is UTF-16 or other NUL-rich text: 3 of 3 lines"},
        {std::string("BZh91AY&SY\n", 11), ": error: the file is bzip2-compressed"},
    };
    for (const Case &c : cases) {
        fs::path file = dir.file("e.txt", c.bytes);
        Result e = re({"check", file.string()});
        EXPECT_EQ(e.status, 1) << c.finding;
        EXPECT_EQ(splitLines(e.out)[0].rfind(file.string() + c.finding, 0), 0u) << e.out;
        EXPECT_NE(e.out.find("save the file as plain UTF-8") == std::string::npos &&
                      e.out.find("plain text file") == std::string::npos,
                  true)
            << e.out;
    }
    // Latin-1 beside UTF-8: a warning on the first Latin-1 line, failing --strict.
    fs::path mixed = dir.file("m.txt", "caf\xc3\xa9\nboom\ncaf\xe9\n");
    Result m = re({"check", "--strict", mixed.string()});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(splitLines(m.out)[0].rfind(mixed.string() + ":3:1: warning: the line is not UTF-8 "
                                                          "(Latin-1 or another 8-bit encoding) "
                                                          "while line 1 is UTF-8",
                                         0),
              0u)
        << m.out;
    // All Latin-1 or all UTF-8 is no mixture.
    EXPECT_EQ(re({"check", "--strict", dir.file("l.txt", "caf\xe9\nna\xefve\n").string()}).status,
              0);
}

// Compile errors: the column, the pattern with a caret under it, and what to
// write instead, which compiles.
TEST(Findings, CompileErrorsGiveTheColumnACaretAndAFix) {
    struct Case {
        std::string pattern;
        int column;
        std::string text;
        std::vector<std::string> instead;
    };
    const Case cases[] = {
        {"(ab)*",
         5,
         "Illegal closure (groups cannot repeat: write '(ab)' and '(abab)', each on "
         "a line of its own)",
         {"(ab)", "(abab)"}},
        {"*abc",
         1,
         "Empty closure (a closure needs an item before it; for the byte itself: "
         "write '\\*abc')",
         {"\\*abc"}},
        {"\\1x",
         2,
         "Undetermined reference (\\1 reads a group that is not closed yet: write the "
         "group, such as (x), before it)",
         {}},
        {"b[o0", 2, "Missing ] (a class ends with ']': write 'b[o0]')", {"b[o0]"}},
        {"a)", 2, "Unmatched ) (for the byte ')' itself: write 'a\\)')", {"a\\)"}},
        {"x(ab", 2, "Unmatched ( (a group ends with ')': write 'x(ab)')", {"x(ab)"}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::path file = dir.file("c.txt", "fart\n" + c.pattern + "\n");
        Result r = re({"check", "-q", file.string()});
        EXPECT_EQ(r.status, 1);
        std::string caret = "    " + std::string(static_cast<std::size_t>(c.column - 1), ' ') + "^";
        EXPECT_EQ(splitLines(r.out),
                  (std::vector<std::string>{file.string() + ":2:" + std::to_string(c.column) +
                                                ": error: " + c.text + " [E-compile]",
                                            "    " + c.pattern, caret}));
        for (const std::string &instead : c.instead)
            EXPECT_EQ(re({"dump", "--", instead}).status, 0) << instead;
        Json f = document(re({"--json", "check", file.string()}))["findings"][0];
        EXPECT_EQ(f["column"], c.column);
        EXPECT_EQ(text(f["source"]), c.pattern);
    }
}

// The advice of a dialect habit is shown only as it compiles and bans what the
// habit meant; where its lines do not hold, the advice says what to do
// without them.
TEST(Findings, DialectAdviceCompilesAndBansWhatWasMeant) {
    struct Case {
        std::string pattern;
        std::string says;
        std::vector<std::string> lines; // each a line of the new file
        std::vector<std::string> meant; // cues they ban
    };
    const Case cases[] = {
        {"(boom|bang)",
         "write each alternative on a line of its own ('boom' and 'bang')",
         {"boom", "bang"},
         {")boom", ")bang"}},
        {"x(a|b)y", "('xay' and 'xby')", {"xay", "xby"}, {")xay", ")xby"}},
        {"(a|b)\\1", "('(a)\\1' and '(b)\\1')", {"(a)\\1", "(b)\\1"}, {")aa", ")bb"}},
        {"\\x41b",
         "'\\x41' is the plain letter 'x' and '41' here, not the byte 0x41: write 'a' "
         "(the line is lower-cased)",
         {"ab"},
         {")ab"}},
        {"(\\d)",
         "'\\d' is the plain letter 'd' here, not a digit: write [0-9]",
         {"([0-9])"},
         {")5"}},
        {"\\A\\)x", "not the start of the text: write '^'", {"^\\)x"}, {")x"}},
        {"b\\x41", "write 'a' (the line is lower-cased)", {"ba"}, {")ba"}},
        {"x(?i)moan", "so case never matters: write 'xmoan'", {"xmoan"}, {")xmoan"}},
        {"\\Qa.b\\E",
         "'\\Q' and '\\E' are the plain letters 'q' and 'e' here, not a quoted text: "
         "write 'a\\.b'",
         {"a\\.b"},
         {")a.b"}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::path file = dir.file("d.txt", c.pattern + "\n");
        Json doc = document(re({"--json", "check", file.string()}));
        std::vector<std::string> dialect;
        for (const Json &f : doc["findings"])
            if (f["code"] == "W-dialect")
                dialect.push_back(text(f["text"]));
        ASSERT_EQ(dialect.size(), 1u) << doc; // one remark, \Q...\E included
        EXPECT_NE(dialect[0].find(c.says), std::string::npos) << dialect[0];
        std::string lines;
        for (const std::string &l : c.lines)
            lines += l + "\n";
        fs::path instead = dir.file("i.txt", lines);
        EXPECT_EQ(re({"check", "-q", instead.string()}).status, 0);
        for (const std::string &cue : c.meant)
            EXPECT_EQ(document(re({"--json", "test", instead.string(), cue}))["verdict"], "banned")
                << cue;
    }
}

TEST(Findings, AdviceThatDoesNotHoldIsNotShown) {
    TempDir dir;
    // 'air horn' holds a space: as a line of its own it never matches.
    fs::path file = dir.file("a.txt", "boom|air horn\n");
    Json doc = document(re({"--json", "check", file.string()}));
    std::vector<std::string> dialect;
    for (const Json &f : doc["findings"])
        if (f["code"] == "W-dialect")
            dialect.push_back(text(f["text"]));
    EXPECT_EQ(dialect, (std::vector<std::string>{
                           "'|' is a plain byte here, not a choice, and one that ends a sound "
                           "name, so no cue holds it: write each alternative on a line of its "
                           "own"}));
}

// The column of a finding is the byte it is about.
TEST(Findings, ColumnsNameTheByte) {
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"x\\d+\n", ":1:2: warning: '\\d'"},
        {"boo?m\n", ":1:4: warning: '?'"},
        {"(boom|bang)\n", ":1:6: warning: '|'"},
        {std::string("ab\0cd\n", 6), ":1:3: warning: the line holds a NUL byte"},
        {"ab\x01"
         "c\n",
         ":1:3: warning: the pattern holds the control byte 0x01"},
    };
    for (const auto &[bytes, says] : cases) {
        fs::path file = dir.file("c.txt", bytes);
        Result r = re({"check", "-q", file.string()});
        EXPECT_EQ(r.out.rfind(file.string() + says, 0), 0u) << r.out;
    }
}

// What the old tests let through, each planted and seen to survive.
TEST(Findings, FaultsTheOlderTestsLetThrough) {
    TempDir dir;
    // W-crlf on exactly two CR-LF lines: once, at line 1, with the count.
    Json crlf = document(re({"--json", "check", dir.file("c.txt", "fart\r\nboom\r\n").string()}));
    ASSERT_EQ(crlf["findings"].size(), 1u) << crlf;
    EXPECT_EQ(crlf["findings"][0]["line"], 1);
    EXPECT_EQ(text(crlf["findings"][0]["text"])
                  .rfind("the file has CR-LF line endings: 2 pattern "
                         "lines end in a carriage return",
                         0),
              0u);
    // W-covered after a line read in pieces names the file's lines.
    fs::path pieces = dir.file("p.txt", std::string(520, 'x') + "\nboom\nkaboom\n");
    Json doc = document(re({"--json", "check", pieces.string()}));
    bool named = false;
    for (const Json &f : doc["findings"])
        named = named || (f["code"] == "W-covered" && f["line"] == 3 && f["loaderLine"] == 4 &&
                          text(f["text"]) == "expression 3 (line 2) already bans every cue this "
                                             "pattern bans");
    EXPECT_TRUE(named) << doc;
    // A cover more than five patterns back.
    fs::path far = dir.file("f.txt", "boom\nq1\nq2\nq3\nq4\nq5\nq6\nkaboom\n");
    Json farDoc = document(re({"--json", "check", far.string()}));
    ASSERT_EQ(farDoc["findings"].size(), 1u) << farDoc;
    EXPECT_EQ(farDoc["findings"][0]["line"], 8);
    EXPECT_EQ(text(farDoc["findings"][0]["text"]),
              "expression 1 (line 1) already bans every cue this pattern bans");
    // A match-all pattern: one finding that names the lines it covers.
    Json all =
        document(re({"--json", "check", dir.file("a.txt", "fart\n.\nboom\nbang\n").string()}));
    ASSERT_EQ(all["findings"].size(), 1u) << all;
    EXPECT_EQ(all["findings"][0]["code"], "W-always");
    EXPECT_EQ(all["findings"][0]["line"], 2);
    EXPECT_NE(
        text(all["findings"][0]["text"]).find("it covers the 2 pattern lines after it (to line 4)"),
        std::string::npos);
    // ... and only the W-covered after it go: the other findings stay, before and after.
    Json kept =
        document(re({"--json", "check", dir.file("k.txt", "boom\nkaboom\n.\n\\d\n").string()}));
    std::vector<std::pair<std::string, int>> codes;
    for (const Json &f : kept["findings"])
        codes.emplace_back(f["code"], f["line"]);
    EXPECT_EQ(codes, (std::vector<std::pair<std::string, int>>{
                         {"W-covered", 2}, {"W-always", 3}, {"W-dialect", 4}}));
    // A cases file with CR-LF endings.
    fs::path banned = dir.file("b.txt", "fart\n");
    Result cases =
        re({"test", "--cases", dir.file("k.cases", ")fart -> banned\r\nhi -> passed\r\n").string(),
            banned.string()});
    EXPECT_EQ(cases.status, 0) << cases.out << cases.err;
    EXPECT_EQ(splitLines(cases.out).back(), "2 cases, every verdict as expected");
    // --corpus counts messages, not reasons.
    Json corpus = document(
        re({"--json", "test", "--corpus",
            dir.file("c.log", ")bell )horn\n)a )b\n)x )y\nhi\n").string(), banned.string()}));
    EXPECT_EQ(corpus["messages"], 4);
    EXPECT_EQ(corpus["scanner"], 3);
    ASSERT_EQ(corpus["reasons"].size(), 1u);
    EXPECT_EQ(corpus["reasons"][0]["banned"], 3);
}

} // namespace
