// hushwarden-re from the outside, held to independent oracles: the real
// hushwarden.so loaded by hushwarden-host reads the same files and screens the
// same texts, and the engine itself matches and substitutes in this process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "support/repeat.h"
#include "tests/tools/run_program.h"
#include "tools/sink.h"

namespace fs = std::filesystem;

namespace {

using hwtest::Result;
using hwtest::splitLines;
using hwtest::TempDir;
using hwtools::Json;

// The build passes these four in as macros that must expand to string literals. kRe is the program
// under test. kHost and kPlugin together form the oracle that runs the real plug-in, and kSource
// leads to the example list and the docs in the source tree.
const fs::path kRe = HUSHWARDEN_RE;
const fs::path kHost = HUSHWARDEN_HOST;
const std::string kPlugin = HUSHWARDEN_SO;
const std::string kSource = HUSHWARDEN_SOURCE_DIR;

// Runs the tool once and hands back its exit status, standard output and standard error. The
// second argument is its standard input, which matters only to a command that reads texts from
// there, such as test with no TEXT operand.
Result re(const std::vector<std::string> &args, const std::string &input = "") {
    return hwtest::runProgram(kRe, args, input);
}

// The third argument of parse turns off exceptions, so output that is not JSON becomes a discarded
// value, which is no object. That fails the running test and prints the raw output, instead of
// ending the test with a parse exception. The caller still gets the value and goes on.
Json document(const Result &r) {
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out;
    return j;
}

std::string text(const Json &v) { return hwtools::bytesOf(v); }

// What the real plug-in makes of a banned file: its load reports, and the
// list command's listing, expression by expression.
struct PluginView {
    // The line here is the number the loader counts, not the line of an editor. The two part ways
    // after a line that is read in several pieces.
    std::vector<std::pair<int, std::string>> errors; // line, compiler text
    // One inner vector for each expression, in list order, so index i belongs to expression i + 1.
    // The heading line that names the expression is not kept.
    std::vector<std::vector<std::string>> listings;
};

// Runs the host on a session in which an operator gives the list command, with the banned file
// after "--", and sorts the plug-in's log calls by the record they came in: those of a load record
// hold compile errors, those of a message record hold the listing. The session file has a fixed
// name in dir, so each call for the same directory writes it anew.
PluginView pluginView(const fs::path &file, const TempDir &dir) {
    fs::path script = dir.file("list.session", "user op flags=1\nop talk `hushwarden list\n");
    Result r = hwtest::runProgram(
        kHost, {"--json", "--plugin", kPlugin, script.string(), "--", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    PluginView view;
    for (const auto &line : splitLines(r.out)) {
        Json o = Json::parse(line);
        // o is not const, so on a record without "calls" the lookup adds a null, and a loop over
        // null runs zero times. Such records need no test of their own.
        for (const Json &call : o["calls"]) {
            if (call["kind"] != "log")
                continue;
            std::string t = text(call["text"]);
            if (o["type"] == "load") {
                const std::string middle = " in regular expression on line ";
                std::size_t at = t.find(middle);
                if (t.rfind("Error ", 0) == 0 && at != std::string::npos)
                    view.errors.emplace_back(std::stoi(t.substr(at + middle.size())),
                                             t.substr(6, at - 6));
            } else if (o["type"] == "message") {
                // A heading opens a new listing and later lines go to the newest one. Log lines
                // that come before the first heading belong to no expression and are dropped.
                if (t.rfind("expression ", 0) == 0)
                    view.listings.emplace_back();
                else if (!view.listings.empty())
                    view.listings.back().push_back(t);
            }
        }
    }
    return view;
}

// A comment of 700 characters: its second piece is no comment.
std::string longComment() {
    // The loader takes at most 511 characters at a time, so the second piece is the last 189
    // bytes, all 'c'. Only the first byte of the line is '#', so that piece is read as a pattern.
    std::string line(700, 'c');
    line[0] = '#';
    return line + "\n";
}

// A file that meets every way of reading a line: comments, empty lines, case,
// blanks, CRLF, a NUL, lines of 511 and 600 characters, and bad patterns.
std::string awkwardFile() {
    // The callers compare against what the plug-in makes of this text, so no expected result is
    // written down here. A new line can be added freely, as long as it does not move the lines
    // whose lengths are counted.
    std::string f = "# banned sounds\n\nFart\nboom$\na)\n  spaced \nx\r\n[abc\n(((\n#also\n";
    f += std::string(509, 'a') + ")" + std::string(90, 'b') + "\n"; // two pieces, the first bad
    f += std::string(511, 'c') + "\n";                              // a pattern and an empty piece
    // The length is given because a string built from a bare literal would stop at the NUL. The
    // six bytes are a, b, NUL, c, d and the newline.
    f += std::string("ab\0cd\n", 6);
    // The last line has no newline on purpose, so that a pattern ended by the end of the file is
    // read as well.
    f += "UPPER[A-Z]\n*x\n\\1\n(a\\1)\n^\\)zap$";
    return f;
}

TEST(Check, ReadsTheFileExactlyAsThePluginDoes) {
    TempDir dir;
    const std::vector<fs::path> files = {dir.file("awkward.txt", awkwardFile()),
                                         dir.file("comment.txt", longComment() + "Fart\n(a)*\n"),
                                         kSource + "/examples/bad-sounds.txt"};
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.string());
        PluginView plugin = pluginView(file, dir);
        Result r = re({"check", "--json", file.string()});
        Json doc = document(r);
        // Errors are compared by loaderLine, since the plug-in knows no other numbering. Order
        // counts too: both lists must name the same errors in the same sequence.
        std::vector<std::pair<int, std::string>> errors;
        for (const Json &f : doc["findings"])
            if (f["error"] == true)
                errors.emplace_back(f["loaderLine"].get<int>(), text(f["text"]));
        EXPECT_EQ(errors, plugin.errors);
        // Only errors decide the status here. The awkward file also draws warnings, and without
        // --strict these leave the status alone.
        EXPECT_EQ(r.status, errors.empty() ? 0 : 1);

        // The line an editor shows holds what the loader read as that pattern.
        std::vector<std::string> physical = splitLines(hwtest::readFile(file));
        for (const Json &p : doc["patterns"]) {
            // Lines count from 1 and the vector from 0. The assertion stops the test before a line
            // number past the end of the file is used as an index.
            ASSERT_LE(p["line"].get<std::size_t>(), physical.size());
            std::string shown = physical[p["line"].get<std::size_t>() - 1];
            // The loader lower-cases each pattern, so "Fart" in the file is reported as "fart".
            // The cast to unsigned char is needed because tolower is undefined for a negative
            // char, which a byte above 0x7f can be.
            for (char &c : shown)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A search and not an equality, because a pattern can be less than its line: one piece
            // of a long line, or the part before a NUL.
            EXPECT_NE(shown.find(text(p["text"])), std::string::npos) << p;
        }

        // Each accepted pattern lists as the plug-in's list command lists it.
        ASSERT_EQ(doc["patterns"].size(), plugin.listings.size());
        for (std::size_t i = 0; i < plugin.listings.size(); ++i) {
            const Json &p = doc["patterns"][i];
            EXPECT_EQ(p["expression"], i + 1);
            // The dump gets the text as check reported it, already lower-cased and cut, not the
            // line of the file. The "--" keeps a pattern that starts with '-' from being read as
            // an option.
            Json dump = document(re({"--json", "dump", "--", text(p["text"])}));
            std::vector<std::string> lines;
            for (const Json &l : dump["lines"])
                lines.push_back(text(l));
            EXPECT_EQ(lines, plugin.listings[i]) << "expression " << i + 1;
        }
    }
}

TEST(Check, NumbersPatternsAndErrorsInTheText) {
    TempDir dir;
    fs::path file = dir.file("b.txt", "# x\nFart\na)\n");
    Result r = re({"check", file.string()});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out; // and the two lines of the list's cost
    EXPECT_EQ(lines[0], "expression 1, line 2: \"fart\"");
    EXPECT_EQ(lines[1], file.string() + ":3: error: Unmatched ) [E-compile]");
    const std::string summary =
        file.string() + ": 1 pattern, 1 error, 0 warnings; the compiled list takes ";
    EXPECT_EQ(lines[2].rfind(summary, 0), 0u) << lines[2];
    // The size of the compiled list depends on the build, so it is only required to be a number
    // above zero. atol gives 0 when no digits follow the summary.
    EXPECT_GT(std::atol(lines[2].c_str() + summary.size()), 0) << lines[2];
}

// The findings of check --json on a file: line (physical), loader line, code, text.
struct Found {
    // Kept as Json and not int, because a finding about the whole file has null here. Json values
    // compare null with null and a number with a number, without a special case.
    Json line;
    Json loaderLine;
    std::string code;
    std::string text;
};

// Gives the findings in the order the tool prints them, which some callers compare exactly. The
// status is stored only when the caller passes a place for it.
std::vector<Found> findingsOf(const fs::path &file, int *status = nullptr) {
    Result r = re({"check", "--json", file.string()});
    if (status != nullptr)
        *status = r.status;
    std::vector<Found> out;
    // The document needs a name of its own. Under the range-for rules before C++23, looping over
    // document(r)["findings"] directly would refer into a temporary that is already destroyed.
    Json doc = document(r);
    for (const Json &f : doc["findings"])
        out.push_back({f["line"], f["loaderLine"], f["code"], text(f["text"])});
    return out;
}

TEST(Check, WarnsOfWhatAnOperatorRarelyMeans) {
    struct Case {
        std::string file;
        int line;   // physical; 0: the file as a whole
        int loader; // the loader's number
        std::string code;
        std::string says;
    };
    const Case cases[] = {
        {"boom\r\n", 1, 1, "W-crlf", "ends in a carriage return"},
        {"# x\n" + std::string(600, 'a') + "\n", 2, 2, "W-long",
         "a line of 600 characters (more than 510) is read in pieces of at most 511, loader "
         "lines 2 to 3"},
        {longComment(), 1, 2, "W-long-comment",
         "a comment of 700 characters (more than 510) is read in pieces of at most 511, and the "
         "piece that the loader numbers 2 does not start with '#'"},
        {std::string("ab\0c\n", 5), 1, 1, "W-nul", "holds a NUL byte: the pattern ends there"},
        {"a\x01"
         "b\n",
         1, 1, "W-control", "holds the control byte 0x01"},
        {"a\x7f\n", 1, 1, "W-control", "holds the control byte 0x7f"},
        {"^boom\n", 1, 1, "W-never",
         "never matches a sound cue: every cue starts with ')': anchor with ^\\) instead"},
        {"boom bang\n", 1, 1, "W-never", "never matches a sound cue: a space ends a sound name"},
        {"$\n", 1, 1, "W-never", "never matches a sound cue"},
        {".\n", 1, 1, "W-always", "matches every sound cue"},
        {"x\n\\)\n", 2, 2, "W-always", "matches every sound cue"},
        {"fart\nfarts\n", 2, 2, "W-covered",
         "expression 1 (line 1) already bans every cue this pattern bans"},
        {"boom$\n^\\)boom$\n", 2, 2, "W-covered", "expression 1 (line 1) already bans"},
        {"(a*)\\1\n(a*)\\1\n", 2, 2, "W-covered", "expression 1 (line 1) already bans"},
        {"(a*)b\\1\n", 1, 1, "W-costly",
         "the back reference \\1 reads group 1, which holds a closure"},
        {"", 0, 0, "W-empty", "no pattern: the list is empty"},
        {"# only a comment\n\n", 0, 0, "W-empty", "no pattern"},
        {"a)\n", 0, 0, "W-empty", "no pattern"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(hwtools::quote(c.file, 60));
        fs::path file = dir.file("w.txt", c.file);
        int status = 0;
        bool found = false;
        // One finding has to satisfy all four conditions at once. Other findings on the same file
        // are allowed, so a case states only what it is about. A line of 0 in the table turns into
        // a null Json.
        for (const Found &f : findingsOf(file, &status))
            found = found || (f.code == c.code && f.text.find(c.says) != std::string::npos &&
                              f.line == (c.line == 0 ? Json() : Json(c.line)) &&
                              f.loaderLine == (c.loader == 0 ? Json() : Json(c.loader)));
        EXPECT_TRUE(found);
        // A warning alone leaves the status at 0. Only the case "a)" holds a compile error, and it
        // also draws W-empty, because no pattern of the file is left.
        EXPECT_EQ(status, c.file == "a)\n" ? 1 : 0);
        // --strict and its alias fail a file on any warning.
        for (const char *strict : {"--strict", "-Werror"})
            EXPECT_EQ(re({"check", strict, file.string()}).status, 1) << strict;
    }
}

// A file with each mistake an operator makes, and exactly what check finds:
// each finding's physical line, the loader's line where it differs, and code.
TEST(Check, FindsEachMistakeOnItsLine) {
    struct Case {
        std::string file;
        std::vector<std::string> findings; // "LINE CODE" or "LINE/LOADER CODE"
    };
    const Case cases[] = {
        {"\\d+\n\\bfart\\b\n\\w*scream\n", {"1 W-dialect", "2 W-dialect", "3 W-dialect"}},
        {"x{2,}\n(?i)moan\nbee?p\na*?b\n[[:alpha:]]\n",
         {"1 W-dialect", "2 W-dialect", "3 W-dialect", "4 W-dialect", "5 W-dialect"}},
        {"boom|bang\n", {"1 W-dialect", "1 W-never"}},
        {"boom\r\nfart\r\nbell\r\n", {"1 W-crlf"}},
        {"# c\r\nboom\r\n", {"2 W-crlf"}},
        {".\n", {"1 W-always"}},
        {longComment() + "fart\n(a)*\n", {"1/2 W-long-comment", "1/2 W-never", "3/4 E-compile"}},
        {std::string(600, 'x') + "\nfart\n", {"1 W-long", "1 W-never", "1/2 W-never"}},
        {"  # a comment\nfart\n", {"1 W-never"}},
        {"[a-z0-9]*\n", {"1 W-always"}},
        {"fart\n", {}},
        // A long comment whose pieces all start with '#', and one of 511 characters.
        {std::string("#") + std::string(510, 'c') + "#" + std::string(100, 'c') + "\nfart\n", {}},
        {std::string("#") + std::string(510, 'c') + "\nfart\n", {}},
        {"\\)boom\n^\\)bang$\nscream[1-3]\n", {}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(hwtools::quote(c.file, 80));
        std::vector<std::string> got;
        for (const Found &f : findingsOf(dir.file("m.txt", c.file))) {
            std::string at = f.line.is_null() ? "-" : std::to_string(f.line.get<int>());
            // The loader's number is added only where it differs, so a plain "2 W-dialect" also
            // states that both numberings agree on that line.
            if (f.loaderLine != f.line)
                at += '/' + std::to_string(f.loaderLine.get<int>());
            got.push_back(at + " " + f.code);
        }
        EXPECT_EQ(got, c.findings);
    }
}

// What a habit of another dialect means here, held to the plug-in itself: the
// cue that the habit meant passes, the cue of the plain bytes is banned, and
// what check says to write instead bans the meant cue.
TEST(Check, DialectHabitsSayWhatTheyMeanHere) {
    struct Case {
        std::string pattern;
        std::string says;
        std::string meant;   // a cue the habit meant to ban; it passes
        std::string literal; // a cue the pattern bans
        std::string instead; // what check says to write, which bans meant
    };
    // Take "[[:digit:]]". The class ends at the first ']', so it holds '[', ':' and the letters of
    // "digit", and a plain ']' must follow. The cue ")d]" is therefore banned while ")5" passes,
    // and "[0-9]" bans ")5". With "(ab){3}" the parentheses still group, and only "{3}" is read as
    // plain bytes, so ")ab{3}" is banned and ")ababab" is not.
    const Case cases[] = {
        {"\\d+", "'\\d' is the plain letter 'd' here, not a digit: write [0-9]", ")5", ")drum",
         "[0-9]"},
        {"\\D", "'\\D' is the plain letter 'd' here (the line is lower-cased), not a non-digit",
         ")x", ")d", "[^0-9]"},
        {"\\bfart\\b", "'\\b' is the plain letter 'b' here, not the edge of a word: write \\<",
         ")fart", ")bfartb", "\\<fart\\>"},
        {"\\w+scream", "'\\w' is the plain letter 'w' here", ")x_scream", ")wwscream",
         "[a-z0-9_]+scream"},
        {"x{2,}", "'{2,}' is the plain bytes '{2,}' here, not a count of repeats: write 'xx+'",
         ")xx", ")x{2,}", "xx+"},
        {"ab{3}", "write 'bbb'", ")abbb", ")ab{3}", "abbb"},
        {"(ab){3}", "not a count of repeats: repeat the item by hand", ")ababab", ")ab{3}",
         "ababab"},
        {"[ab]{2}", "not a count of repeats: repeat the item by hand", ")ba", ")a{2}", "[ab][ab]"},
        {"(?i)moan", "'(?i)' is a group that starts with a plain '?', not a flag", ")moan",
         ")?imoan", "moan"},
        {"boom|bang", "write each alternative on a line of its own ('boom' and 'bang')", ")bang",
         "", "bang"},
        {"bee?p", "one pattern for each form ('bep' and 'beep'), or 'bee*p'", ")bep", ")bee?p",
         "bep"},
        {"a+?b", "'+?' is a closure followed by a plain '?', not a lazy closure", ")aab", ")aa?b",
         "a+b"},
        {"[[:digit:]]",
         "is the class of the bytes '[:digit:' followed by a plain ']', not a named class: write "
         "[0-9]",
         ")5", ")d]", "[0-9]"},
        {"[[:xdigit:]]", "not a named class: write [0-9a-f]", ")f", ")x]", "[0-9a-f]"},
        {"[\\d]",
         "inside [...] a backslash is a plain byte: '[\\d]' holds '\\' and 'd' (write a "
         "class of the bytes themselves, such as [0-9])",
         ")5", ")d", "[0-9]"},
        {"\\0", "'\\0' is the plain digit '0' here", ")x", ")0", "x"},
        {"a\\S", "'\\S' is the plain letter 's' here (the line is lower-cased), not a non-blank",
         ")ax", ")as", "a."},
        {"?ab", "'?' is a plain byte here, not 'optional': write one pattern with the item", ")ab",
         ")?ab", "ab"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::path file = dir.file("d.txt", c.pattern + "\n");
        bool found = false;
        for (const Found &f : findingsOf(file))
            found = found || (f.code == "W-dialect" && f.text.find(c.says) != std::string::npos);
        EXPECT_TRUE(found);
        // Screens one cue against one file. With a single text the output is a single JSON record,
        // so the whole of it can be parsed at once.
        auto verdict = [&](const fs::path &banned, const std::string &cue) {
            Result r = re({"test", "--json", banned.string(), cue});
            return Json::parse(r.out)["verdict"].get<std::string>();
        };
        EXPECT_EQ(verdict(file, c.meant), "pass");
        // The empty cue belongs to "boom|bang": a '|' ends a sound name, so no cue can hold the
        // plain bytes of that pattern.
        if (!c.literal.empty()) { // none for a habit that leaves no cue to ban
            EXPECT_EQ(verdict(file, c.literal), "refuse");
        }
        // The suggestion goes into a file of its own name, so that d.txt still holds the pattern
        // of the case.
        EXPECT_EQ(verdict(dir.file("i.txt", c.instead + "\n"), c.meant), "refuse");
    }
}

// Each reason of a pattern that never matches, for the mistakes behind it.
TEST(Check, SaysWhyAPatternNeverMatches) {
    struct Case {
        std::string pattern;
        std::string reason;
    };
    // The alphabet and the eight letters after it make 34 bytes, against a longest cue of 31. In
    // "x\<y" the anchor asks for the start of a word between two letters of the same word, which
    // cannot be. "a\)" puts ')' after another byte, and a cue has it only in front.
    const Case cases[] = {
        {"air ?horn", "a space ends a sound name, so no cue holds one"},
        {"kaboom|explosion", "'|' ends a sound name, so no cue holds one"},
        {"a:b", "':' ends a sound name"},
        {"  # comment", "the line starts with a blank, so it is no comment"},
        {"\t#x y", "the line starts with a blank, so it is no comment"},
        {"abcdefghijklmnopqrstuvwxyzabcdefgh",
         "it needs at least 34 bytes, and a cue holds at most 31 (')' and a name of at most 30)"},
        {"^boom", "every cue starts with ')': anchor with ^\\) instead"},
        {"a\\)", "a cue holds ')' only as its first byte"},
        {"x\\<y", "its anchors ('\\<') cannot all hold where they stand in a cue"},
        {"a^b", "'^' ends a sound name"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::path file = dir.file("n.txt", c.pattern + "\n");
        std::vector<Found> found = findingsOf(file);
        bool has = false;
        for (const Found &f : found)
            has =
                has || (f.code == "W-never" &&
                        f.text.rfind("the pattern never matches a sound cue: " + c.reason, 0) == 0);
        // The last finding is shown to help with a failure. The test for an empty vector comes
        // first because back() on one is undefined.
        EXPECT_TRUE(has) << (found.empty() ? "" : found.back().text);
    }
}

// The text form names the editor's line first, the loader's where it differs.
TEST(Check, NamesTheEditorsLineAndTheLoaders) {
    TempDir dir;
    std::string comment(601, 'x');
    comment.front() = '#';
    fs::path file = dir.file("l.txt", comment + "\nfart\n(a)*\n");
    Result r = re({"check", file.string()});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = splitLines(r.out);
    // Looks for a whole line, not a part of one, and wherever it stands, so other findings on the
    // file do not disturb the check.
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("expression 2, line 2 (loader line 3): \"fart\"")) << r.out;
    EXPECT_TRUE(has(file.string() + ":3: (loader line 4) error: Illegal closure [E-compile]"))
        << r.out;
    // The loader's number is the plug-in's own.
    PluginView plugin = pluginView(file, dir);
    EXPECT_EQ(plugin.errors, (std::vector<std::pair<int, std::string>>{{4, "Illegal closure"}}));
}

TEST(Check, StrictAndQuietForScripts) {
    TempDir dir;
    fs::path warned = dir.file("w.txt", "fart\nbee?p\n");
    fs::path clean = dir.file("c.txt", "fart\n");
    fs::path bad = dir.file("b.txt", "a)\nfart\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The same file with one warning gives 0 without --strict and 1 with it, while the clean file
    // gives 0 either way. An error gives 1 even with -q, which changes what is printed and not the
    // status. The last case has --json in front of the command, where it is accepted as well.
    const Case cases[] = {
        {{"check", warned.string()}, 0},
        {{"check", "--strict", warned.string()}, 1},
        {{"check", "-Werror", warned.string()}, 1},
        {{"check", "--strict", clean.string()}, 0},
        {{"check", "-q", bad.string()}, 1},
        {{"--json", "check", "-q", "--strict", clean.string()}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(re(c.args).status, c.status) << testing::PrintToString(c.args);
    // -q: the findings and nothing else.
    Result q = re({"check", "-q", warned.string()});
    std::vector<std::string> lines = splitLines(q.out);
    ASSERT_EQ(lines.size(), 1u) << q.out;
    EXPECT_EQ(lines[0].rfind(warned.string() + ":2: warning: '?' is a plain byte", 0), 0u);
    // The 12 is the length of " [W-dialect]": a space, two brackets and nine characters of code.
    // Together with the prefix above this fixes both ends of the line and leaves the wording
    // between them free.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), " [W-dialect]");
    EXPECT_EQ(re({"check", "-q", clean.string()}).out, "");
    // An option given to the wrong command is a mistake of the command line and so gives 2, which
    // scripts can tell from the 1 for findings.
    for (const char *option : {"--strict", "-Werror", "-q"}) {
        Result r = re({"test", option, clean.string(), ")x"});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find(std::string(option) + " is an option of check only"),
                  std::string::npos)
            << r.err;
    }
    // Of the -W spellings tried here only -Werror is known. Any other has to be refused, not
    // quietly ignored.
    EXPECT_EQ(re({"check", "-Wall", clean.string()}).status, 2);
}

// The cost part of check: which patterns the automaton holds and which go
// one by one, and a budget refusal among the file's own worst cues, the
// latter held to the real plug-in.
TEST(Check, ReportsTheListsCost) {
    TempDir dir;
    // Nine groups that can each take any number of a's, and each of them is read again by its back
    // reference. A long run of a's can be split among them in a great many ways, and this is what
    // uses up the match budget.
    const std::string hungry = "(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b";
    fs::path file = dir.file("c.txt", "fart\n" + hungry + "\nboom$\n(x)\\1\n");
    Json doc = document(re({"check", "--json", file.string()}));
    const Json &cost = doc["cost"];
    EXPECT_EQ(cost["patterns"], 4);
    // The two plain patterns, "fart" and "boom$", are in the automaton. The other two hold back
    // references and appear in slowPath below, so the four patterns are all accounted for.
    EXPECT_EQ(cost["fastPath"], 2);
    EXPECT_GE(cost["automata"], 1);
    EXPECT_GT(cost["automatonBytes"], 0);
    // The automaton is a part of the compiled list, so it must be smaller than the whole, which
    // the document gives twice under two keys.
    EXPECT_LT(cost["automatonBytes"], doc["bytes"]);
    EXPECT_EQ(cost["bytes"], doc["bytes"]);
    std::vector<std::pair<int, std::string>> slow;
    for (const Json &p : cost["slowPath"])
        slow.emplace_back(p["expression"], p["why"]);
    EXPECT_EQ(slow, (std::vector<std::pair<int, std::string>>{{2, "a back reference"},
                                                              {4, "a back reference"}}));
    EXPECT_GT(cost["cues"], 0);
    // Times differ from run to run and between machines, so only their order is checked.
    EXPECT_LE(cost["typicalNs"], cost["worstNs"]);
    // At 31 bytes this is the longest cue there is. The run of 29 a's is odd, while the groups and
    // their references together always take an even number, so no split can use all 29 before the
    // b.
    std::string cue(31, 'a'); // ")aaa...ab": 29 a's
    cue.front() = ')';
    cue.back() = 'b';
    EXPECT_EQ(text(cost["worstCue"]), cue);
    std::vector<std::string> budget;
    for (const Json &f : doc["findings"])
        if (f["code"] == "W-budget")
            budget.push_back(std::to_string(f["line"].get<int>()) + " " + text(f["text"]));
    ASSERT_EQ(budget.size(), 1u);
    EXPECT_EQ(budget[0].rfind("2 the cue '" + cue + "' makes the pattern run out", 0), 0u);
    // The same cue is said by an ordinary user on the real plug-in. The host runs without --json
    // here, because the sentence is looked for in its plain output.
    Result host = hwtest::runProgram(kHost, {"--plugin", kPlugin,
                                             dir.file("s", "user a\na talk " + cue + "\n").string(),
                                             "--", file.string()});
    EXPECT_NE(
        host.out.find("The banned list ran out of its match budget at expression 2 (line 2 of " +
                      file.string() + ")"),
        std::string::npos)
        << host.out;
    // The text form says the same; -q leaves it out.
    Result r = re({"check", file.string()});
    EXPECT_NE(r.out.find(file.string() + ": the automaton holds 2 of 4 patterns"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  expression 2, line 2: a back reference\n"), std::string::npos);
    EXPECT_NE(r.out.find("at worst, over "), std::string::npos);
    EXPECT_EQ(re({"check", "-q", file.string()}).out.find("automaton"), std::string::npos);
}

// A file whose patterns multiply the automaton's threads: those past its
// capacity go one by one, each with its reason.
TEST(Check, SaysWhyEachSlowPatternIsSlow) {
    // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so each run
    // builds the same file. That keeps the counts below valid.
    std::mt19937 random(3);
    std::string file;
    for (int i = 0; i < 900; ++i) {
        // Each line is eight classes of two letters from a to p, joined by seven ".*". Each ".*"
        // lets an automaton wait in many places at once, and this is what fills its capacity.
        for (int k = 0; k < 8; ++k) {
            file += k == 0 ? "[" : ".*[";
            file += static_cast<char>('a' + random() % 16);
            file += static_cast<char>('a' + random() % 16);
            file += "]";
        }
        // Lines with i = 0, 100, up to 800 also get a back reference. These nine are slow for a
        // reason of their own, however much room the automaton has.
        file += i % 100 == 0 ? "(x)\\1\n" : "\n";
    }
    TempDir dir;
    Json doc = document(re({"check", "--json", dir.file("many.txt", file).string()}));
    const Json &cost = doc["cost"];
    EXPECT_EQ(cost["patterns"], 900);
    // Each pattern must be counted on one path or the other, so none is lost. How many fit is left
    // open, since that number depends on the automaton's limits.
    EXPECT_EQ(cost["fastPath"].get<std::size_t>() + cost["slowPath"].size(), 900u);
    std::size_t references = 0;
    for (const Json &p : cost["slowPath"]) {
        // Expressions count from 1 and i from 0, hence the minus one. A pattern with a reference
        // must name the reference as its reason, even if the capacity is used up as well.
        bool reference = (p["expression"].get<int>() - 1) % 100 == 0;
        references += reference ? 1 : 0;
        EXPECT_EQ(p["why"], reference ? "a back reference" : "beyond the automaton's capacity")
            << p;
    }
    EXPECT_EQ(references, 9u);
}

// A long list leaves to the index what it decides alone (words, a middle
// closure between two of their pieces): none of them is on the slow path,
// and the automata hold the rest.
TEST(Check, SaysWhatTheIndexDecidesAlone) {
    std::mt19937 random(4);
    std::string file;
    for (int i = 0; i < 400; ++i) {
        std::string w;
        for (int k = 0; k < 6; ++k)
            w += static_cast<char>('a' + random() % 26);
        // With the word "abcdef" the four forms are "\<abcdef", "abc.*def" and twice the plain
        // "abcdef". The index decides the last three alone, 300 of the 400 lines, while the
        // anchored word needs a matcher.
        file += i % 4 == 0   ? "\\<" + w + "\n"
                : i % 4 == 1 ? w.substr(0, 3) + ".*" + w.substr(3) + "\n"
                             : w + "\n";
    }
    TempDir dir;
    const fs::path path = dir.file("long.txt", file);
    const Json doc = document(re({"check", "--json", path.string()}));
    const Json &cost = doc["cost"];
    EXPECT_EQ(cost["indexDecides"], 300);
    // The three ways of handling a pattern must not overlap or leave one out, so their counts add
    // up to the length of the list.
    EXPECT_EQ(cost["fastPath"].get<int>() + cost["indexDecides"].get<int>() +
                  static_cast<int>(cost["slowPath"].size()),
              400);
    // Only the anchored words, at i divisible by 4, may be on the slow path. The loop does not
    // require that there are any.
    for (const Json &p : cost["slowPath"])
        EXPECT_EQ((p["expression"].get<int>() - 1) % 4, 0) << p;
    EXPECT_NE(re({"check", path.string()}).out.find(", the index decides 300 alone"),
              std::string::npos);
}

// The cost part runs the plug-in's own screening on the file's worst cues,
// a cue of distinct bytes among them: 1,000 lines of (.)\1 refused that one
// at the budget while check said nothing; now neither refuses it.
TEST(Check, BudgetFindingsAreThePluginsOwn) {
    TempDir dir;
    // The same line a thousand times makes every pattern a candidate for the same cues, so the
    // cost adds up over the whole list and not within one pattern.
    fs::path file = dir.file("twins.txt", hwtest::repeat("(.)\\1\n", 1000));
    Json doc = document(re({"check", "--json", file.string()}));
    for (const Json &f : doc["findings"])
        EXPECT_NE(f["code"], "W-budget") << text(f["text"]);
    EXPECT_GT(doc["cost"]["cues"], 30) << "the distinct cue and its doubled bytes are tried";
    // The cue has 30 distinct bytes after ')', so it is as long as a cue can be and no byte stands
    // next to its double. Not one of the thousand patterns can match, and all of them have to be
    // ruled out before the cue passes.
    EXPECT_EQ(
        re({"test", "--expect", "passed", file.string(), ")abcdefghijklmnopqrstuvwxyz0123"}).status,
        0);
}

TEST(Check, AllowCommentsSilenceOneLinesWarnings) {
    struct Case {
        std::string file;
        std::vector<std::string> codes; // what is left
        int silenced;
    };
    // An allow comment covers the line right after it. In the fourth case that line is "fart", so
    // the warning on "bee?p" stays and nothing is silenced. Errors cannot be allowed: asking for
    // E-compile draws W-allow, and the error is still reported. Without the blank after '#' the
    // line is an ordinary comment.
    const Case cases[] = {
        {"# hushwarden-re: allow W-dialect\nbee?p\n", {}, 1},
        {"# hushwarden-re: allow W-dialect, W-never\nboom|bang\n", {}, 2},
        {"# hushwarden-re: allow W-never\nboom|bang\n", {"W-dialect"}, 1},
        {"# hushwarden-re: allow W-dialect\nfart\nbee?p\n", {"W-dialect"}, 0}, // not its line
        {"# hushwarden-re: allow E-compile\na)\nfart\n", {"W-allow", "E-compile"}, 0},
        {"# hushwarden-re: allow W-bogus\nfart\n", {"W-allow"}, 0},
        {"# hushwarden-re: allow W-empty\n", {}, 1}, // the file's own, on line 1
        {"#hushwarden-re: allow W-dialect\nbee?p\n", {"W-dialect"}, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        fs::path file = dir.file("a.txt", c.file);
        Json doc = document(re({"check", "--json", file.string()}));
        std::vector<std::string> codes;
        for (const Json &f : doc["findings"])
            codes.push_back(f["code"]);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(doc["silenced"], c.silenced);
        // A silenced warning is gone from the findings and from the count of warnings, and shows
        // only in "silenced". Errors such as E-compile are not counted here either, hence the test
        // for the prefix.
        EXPECT_EQ(doc["warnings"], std::count_if(codes.begin(), codes.end(),
                                                 [](auto &k) { return k.rfind("W-", 0) == 0; }));
    }
    // The plug-in reads the allow comment as the comment it is.
    TempDir d2;
    fs::path file = d2.file("p.txt", "# hushwarden-re: allow W-dialect\nbee?p\n");
    // One listing means one accepted pattern. Had the plug-in taken the allow comment for a
    // pattern, there would be two.
    EXPECT_EQ(pluginView(file, d2).listings.size(), 1u);
}

TEST(Check, GivesNoWarningThatDoesNotHold) {
    // Several of these sit just beside a case that does warn. "farts" before "fart" is fine,
    // because only an earlier pattern can cover a later one. "a{}b" and "a{,}b" hold no count, so
    // the braces are no misread repeat. The last line is '[', 508 x's and ']', which makes 510
    // characters, the longest line that draws no W-long.
    const std::vector<std::string> clean = {
        "fart\n",
        "^\\)boom$\n",
        "boom$\n",
        "[a-z]*[0-9]\n",
        "\\<x\n",
        "^\\).*x$\n",
        "a\tb\n",
        "\xe9t\xe9\n",
        "a{}b\n",
        "a{,}b\n",
        "{x}\n",
        "(a)\\1\n",
        "fart\nboom\n",
        "farts\nfart\n",
        "^\\)boom$\nboom$\n",
        "a+\n[ab]\n",
        "a$\na\\>\n",
        std::string(509, '[').replace(1, 508, 508, 'x') + "]\n", // 510 characters: read whole
    };
    TempDir dir;
    for (const auto &content : clean) {
        fs::path file = dir.file("c.txt", content);
        Result r = re({"check", file.string()});
        EXPECT_EQ(r.status, 0) << content;
        // The search includes the colons around the word, so that the summary line with its "0
        // warnings" is not taken for a warning.
        EXPECT_EQ(r.out.find(": warning: "), std::string::npos) << content << "\n" << r.out;
    }
}

TEST(Check, RefusesWhatIsNoRegularFileWithoutBlocking) {
    TempDir dir;
    fs::path fifo = dir.path / "fifo";
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does. A tool that simply opened the file would hang, and the test with it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path file;
        std::string says;
    };
    const Case cases[] = {{dir.path, "Is a directory"},
                          {fifo, "it is a FIFO, not a regular file"},
                          {dir.path / "none.txt", "No such file or directory"}};
    for (const Case &c : cases) {
        for (const char *command : {"check", "test"}) {
            // The extra operand is a text for test. check takes FILE alone, so for it this first
            // result is thrown away and replaced by a run without the text.
            Result r = re({command, c.file.string(), ")x"});
            if (std::string(command) == "check")
                r = re({command, c.file.string()});
            EXPECT_EQ(r.status, 1) << c.file;
            // The whole of standard error is compared, so the message must be the only one, and
            // both commands must word it alike.
            EXPECT_EQ(r.err,
                      "hushwarden-re: cannot read " + c.file.string() + ": " + c.says + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

// Each text's verdict, reason and banning expression, against the real
// plug-in screening the same text as a talk message with tracing on.
TEST(Test, VerdictsAreThePluginsOwn) {
    // The long cue has a name of 31 characters, one more than the 30 a cue can hold. The empty
    // text is there to show that it still counts as a message, and ")FARTS" that case does not
    // matter.
    const std::vector<std::string> texts = {")boom hello",
                                            ")FARTS",
                                            ")bell )horn",
                                            ":):):)",
                                            "hello",
                                            "))",
                                            ")abcdefghijklmnopqrstuvwxyz12345",
                                            "@10,20)boom",
                                            ")scream3 aah",
                                            "",
                                            ":):):))boom",
                                            ")ughs",
                                            ")zap"};
    TempDir dir;
    const fs::path banned = kSource + "/examples/bad-sounds.txt";
    // The debug command must come before the talk lines. The number of the banning expression is
    // taken from the plug-in's log, and tracing is what this session turns on to get it.
    std::string script = "user op flags=1\nuser a\nop talk `hushwarden debug on\n";
    for (const auto &t : texts)
        script += "a talk " + t + "\n";
    Result host =
        hwtest::runProgram(kHost, {"--json", "--plugin", kPlugin, dir.file("s", script).string(),
                                   "--", banned.string()});
    ASSERT_EQ(host.status, 0) << host.err;
    std::vector<Json> expected;
    for (const auto &line : splitLines(host.out)) {
        Json o = Json::parse(line);
        // The operator's own debug command is a message record too. Leaving out all senders but
        // "a" keeps the expected verdicts in step with texts.
        if (o["type"] != "message" || o["sender"] != "a")
            continue;
        // The tool knows two verdicts, so whatever the host reports other than "pass" is folded
        // into "refuse".
        Json v = {{"verdict", o["verdict"] == "pass" ? "pass" : "refuse"}};
        for (const Json &call : o["calls"]) {
            // Not every call carries a string as its text. Those that do not are read as empty,
            // which matches no prefix below.
            std::string t = text(call["text"].is_string() ? call["text"] : Json(""));
            if (call["kind"] == "message")
                v["reason"] = t;
            // The 11 skips "expression ", and stoi stops at the first character after the number.
            if (call["kind"] == "log" && t.rfind("expression ", 0) == 0)
                v["expression"] = std::stoi(t.substr(11));
        }
        expected.push_back(v);
    }
    // One record for each text, the empty one included. The loops below pair the two lists by
    // index, so a missing record would shift all that follow.
    ASSERT_EQ(expected.size(), texts.size());

    std::string input;
    for (const auto &t : texts)
        input += t + "\n";
    // The texts go in once as operands and once as lines of standard input, which the tool reads
    // when no text is given. Both ways must give the same records in the same order.
    for (bool fromStdin : {false, true}) {
        std::vector<std::string> args = {"test", "--json", banned.string()};
        if (!fromStdin)
            args.insert(args.end(), texts.begin(), texts.end());
        Result r = re(args, fromStdin ? input : "");
        // A refused text is an ordinary result, so the status stays 0 without --expect.
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = splitLines(r.out);
        ASSERT_EQ(lines.size(), texts.size()) << r.out;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Json o = Json::parse(lines[i]);
            EXPECT_EQ(text(o["text"]), texts[i]);
            // The record is rebuilt with only the keys that are present. A reason or an expression
            // that one side has and the other lacks then makes the two objects unequal, just as a
            // different value does.
            Json got = {{"verdict", o["verdict"]}};
            if (o.contains("reason"))
                got["reason"] = text(o["reason"]);
            if (o.contains("expression"))
                got["expression"] = o["expression"];
            EXPECT_EQ(got, expected[i]) << texts[i];
        }
    }
}

TEST(Test, NamesTheBanningPatternByLineAndText) {
    TempDir dir;
    fs::path file = dir.file("b.txt", "# x\n\nFart\nboom$\n");
    Result r = re({"test", file.string(), ")kaboom", ":):):)", "hi", ")bell )horn"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{
                  "\")kaboom\": banned by expression 2, line 4: \"boom$\"",
                  "\":):):)\": refused, the sender is told \"Stop making faces\"", "\"hi\": passes",
                  "\")bell )horn\": refused, the sender is told \"Too many sounds\""}));
}

TEST(Test, ExitsOneWhenTheFileHasErrors) {
    TempDir dir;
    fs::path file = dir.file("e.txt", "a)\nfart\n");
    Result r = re({"test", file.string(), ")fart", "hi"});
    // An error in the file gives 1 even though the good patterns were loaded and used. In the text
    // form the errors go to standard error, which leaves only verdicts on standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, file.string() + ":1: error: Unmatched ) [E-compile]\n");
    EXPECT_EQ(splitLines(r.out).size(), 2u) << r.out; // the verdicts still come
    fs::path longer = dir.file("l.txt", std::string(600, 'x') + "\n(a)*\n");
    EXPECT_EQ(re({"test", longer.string(), "hi"}).err,
              longer.string() + ":2: (loader line 3) error: Illegal closure [E-compile]\n");
}

TEST(Test, ExpectedVerdictsFailOnAnyDifference) {
    TempDir dir;
    fs::path banned = dir.file("b.txt", "fart\nboom$\n");
    struct Case {
        std::vector<std::string> args; // after test, before the file
        std::vector<std::string> texts;
        int status;
        std::vector<bool> ok;
    };
    // "banned" takes in any refusal, as the last case shows, and "passed" only a text that goes
    // through. ")boomer" passes because of the '$' in "boom$". One difference is enough for status
    // 1, but the other texts are still judged.
    const Case cases[] = {
        {{"--expect", "banned"}, {")fart", ")kaboom"}, 0, {true, true}},
        {{"--expect", "banned"}, {")fart", ")bell"}, 1, {true, false}},
        {{"--expect", "passed"}, {"hello", ")boomer"}, 0, {true, true}},
        {{"--expect", "passed"}, {")farts"}, 1, {false}},
        {{"--expect", "banned"}, {":):):)"}, 0, {true}}, // refused, if not by a pattern
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"test", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(banned.string());
        args.insert(args.end(), c.texts.begin(), c.texts.end());
        Result r = re(args);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> lines = splitLines(r.out);
        // One record for each text and one summary at the end, hence the added 1. The summary is
        // taken from the back.
        ASSERT_EQ(lines.size(), c.texts.size() + 1) << r.out;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(Json::parse(lines[i])["ok"], c.ok[i]) << lines[i];
            // A text of the command line has no place in a cases file.
            EXPECT_FALSE(Json::parse(lines[i]).contains("case")) << lines[i];
        }
        Json summary = Json::parse(lines.back());
        EXPECT_EQ(summary["type"], "cases");
        EXPECT_EQ(summary["differ"], std::count(c.ok.begin(), c.ok.end(), false));
    }

    // A cases file: its lines, and where each difference stands.
    fs::path good = dir.file("good.cases", "# the file's own tests\n)fart -> banned\n\n"
                                           "hello -> passed\n)x -> y -> passed\n");
    fs::path off = dir.file("off.cases", ")fart -> banned\n)boomer -> banned\n");
    // In good.cases the comment and the empty line are skipped. The last arrow of a line is the
    // one that counts, so ")x -> y -> passed" expects the text ")x -> y" to pass.
    EXPECT_EQ(re({"test", "--cases", good.string(), banned.string()}).status, 0);
    Result r = re({"test", "--cases", off.string(), banned.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{
                                     off.string() + ":1: \")fart\": banned by expression 1, line "
                                                    "1: \"fart\"",
                                     off.string() + ":2: \")boomer\": passes; DIFFERS: expected "
                                                    "banned",
                                     "2 cases, 1 differ from the expected verdict"}));
    struct Bad {
        std::string content;
        std::string says;
    };
    // The arrow needs a blank on both sides and a verdict of exactly "banned" or "passed";
    // "refused" is not accepted. The number in the message is the line of the cases file, so the
    // second case points to 2.
    const Bad bad[] = {{")fart banned\n", ":1: a case is TEXT -> banned or TEXT -> passed"},
                       {"hi -> passed\n)x -> refused\n", ":2: a case is TEXT"},
                       {"hi ->passed\n", ":1: a case is TEXT"}};
    for (const Bad &b : bad) {
        fs::path f = dir.file("bad.cases", b.content);
        Result e = re({"test", "--cases", f.string(), banned.string()});
        EXPECT_EQ(e.status, 1) << b.content;
        EXPECT_NE(e.err.find(f.string() + b.says), std::string::npos) << e.err;
    }
    Result none = re({"test", "--cases", (dir.path / "none").string(), banned.string()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("No such file or directory"), std::string::npos);
}

TEST(Test, NamesTheBudgetRefusalEveryTime) {
    TempDir dir;
    fs::path file = dir.file(
        "b.txt", "boom\n(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b\n");
    std::string cue(31, 'a'); // ")aaa...ab": 29 a's
    cue.front() = ')';
    cue.back() = 'b';
    Result r = re({"test", file.string(), cue, cue, ")boom"});
    // Running out of the budget is a verdict like any other refusal, not a failure of the tool, so
    // the status is 0.
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = splitLines(r.out);
    // Quoting doubles each backslash, and the C++ literal doubles it again, so the four
    // backslashes here stand for the single one in the pattern.
    const std::string refused =
        hwtools::quote(cue) +
        ": refused, as expression 2, line 2: \"(a*)(a*)(a*)(a*)(a*)(a*)(a*)"
        "(a*)(a*)\\\\1\\\\2\\\\3\\\\4\\\\5\\\\6\\\\7\\\\8\\\\9b\" ran out of its "
        "match budget";
    // The same cue is given twice to show that the second refusal is named as fully as the first.
    // Each of them takes two lines and ")boom" one, which makes five and puts the named refusals
    // at 0 and 2.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], refused);
    EXPECT_EQ(lines[2], refused);
    EXPECT_EQ(lines[4], "\")boom\": banned by expression 1, line 1: \"boom\"");
    // In a corpus, each such cue counts under its pattern, as run out.
    fs::path chat = dir.file("chat.txt", cue + "\n)boom\n" + cue + "\n");
    Json doc = document(re({"test", "--json", "--corpus", chat.string(), file.string()}));
    // The array counts from 0, so index 1 is expression 2. A cue that ran out of the budget is
    // counted in both "refused" and "budget".
    EXPECT_EQ(doc["patterns"][1]["refused"], 2);
    EXPECT_EQ(doc["patterns"][1]["budget"], 2);
    EXPECT_EQ(doc["patterns"][0]["budget"], 0);
}

// The corpus counts against the real plug-in screening the same chat as talk
// messages; the stand-in host's own JSON records then serve as a corpus too.
TEST(Test, CorpusCountsAreThePluginsOwn) {
    const std::vector<std::string> words = {"hello",
                                            ")fart",
                                            ")boom",
                                            ")boom hi",
                                            ")kaboom",
                                            ")bell )horn",
                                            ":):):)",
                                            ")scream2 x",
                                            ")scream4",
                                            ")ugh",
                                            ")ughs",
                                            "@10,20)burp",
                                            ")abcdefghijklmnopqrstuvwxyz12345",
                                            ")zap"};
    // A fixed seed gives the same 300 messages on each run. Drawing from 14 texts makes most of
    // them come up many times, so the counts are above one and worth comparing.
    std::mt19937 random(7);
    std::vector<std::string> chat;
    for (int i = 0; i < 300; ++i)
        chat.push_back(words[random() % words.size()]);
    TempDir dir;
    const fs::path banned = kSource + "/examples/bad-sounds.txt";
    std::string script = "user op flags=1\nuser a\nop talk `hushwarden debug on\n";
    std::string log;
    for (const auto &t : chat) {
        script += "a talk " + t + "\n";
        log += t + "\n";
    }
    Result host =
        hwtest::runProgram(kHost, {"--json", "--plugin", kPlugin, dir.file("s", script).string(),
                                   "--", banned.string()});
    ASSERT_EQ(host.status, 0) << host.err;
    std::map<int, std::size_t> byExpression;
    std::map<std::string, std::size_t> byReason;
    std::size_t passed = 1; // the operator's command passes the scanner
    for (const auto &line : splitLines(host.out)) {
        Json o = Json::parse(line);
        // The operator's message is skipped here and was counted beforehand in passed, which is
        // why that starts at 1.
        if (o["type"] != "message" || o["sender"] != "a")
            continue;
        if (o["verdict"] == "pass")
            ++passed;
        for (const Json &call : o["calls"]) {
            std::string t = text(call["text"].is_string() ? call["text"] : Json(""));
            if (call["kind"] == "message")
                ++byReason[t];
            if (call["kind"] == "log" && t.rfind("expression ", 0) == 0)
                ++byExpression[std::stoi(t.substr(11))];
        }
    }
    for (const fs::path &corpus :
         {dir.file("chat.txt", "`hushwarden debug on\n" + log), dir.file("chat.json", host.out)}) {
        SCOPED_TRACE(corpus.string());
        Result r = re({"test", "--json", "--corpus", corpus.string(), banned.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        Json doc = document(r);
        // Both corpora hold the operator's command beside the 300 messages of "a". The JSON
        // records have it already, and the plain chat gets it as a first line, so the same totals
        // fit both.
        EXPECT_EQ(doc["messages"], chat.size() + 1);
        EXPECT_EQ(doc["passed"], passed);
        std::vector<int> unused;
        for (const Json &p : doc["patterns"]) {
            int n = p["expression"];
            // A lookup in the map adds a zero for an expression the host never named, so patterns
            // without a hit need no special case and end up in unused.
            EXPECT_EQ(p["refused"], byExpression[n]) << n;
            if (byExpression[n] == 0)
                unused.push_back(n);
            for (const Json &first : p["first"]) // each example is a line of the corpus
                EXPECT_EQ(re({"test", "--json", banned.string(), text(first["text"])})
                                  .out.find("\"expression\":" + std::to_string(n)) !=
                              std::string::npos,
                          true);
        }
        // Compared as an array, so the numbers must come in the order of the patterns.
        EXPECT_EQ(doc["unused"], Json(unused));
        std::map<std::string, std::size_t> reasons;
        for (const Json &g : doc["reasons"])
            reasons[text(g["reason"])] = g["refused"];
        // The host's side was counted from the messages it sent to the sender, so equal maps mean
        // equal wording as well as equal counts.
        EXPECT_EQ(reasons, byReason);
    }
}

TEST(Test, CorpusTextFormAndBadCorpora) {
    TempDir dir;
    fs::path banned = dir.file("b.txt", "fart\nzzz\n");
    fs::path chat = dir.file("chat.txt", "hi\n)fart 1\n)fart 2\n)bell )horn\n)fart 3\n)fart 4\n");
    Result r = re({"test", "--corpus", chat.string(), banned.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string c = chat.string();
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{
                  c + ": 6 messages: 4 banned by a pattern, 1 refused by the scanner, 1 passed",
                  "",
                  "   refused expression   line  pattern",
                  "         4          1      1  \"fart\"",
                  "         0          2      2  \"zzz\"",
                  "",
                  "the first messages each pattern refuses:",
                  "  expression 1:",
                  "    " + c + ":2: \")fart 1\"",
                  "    " + c + ":3: \")fart 2\"",
                  "    " + c + ":5: \")fart 3\"",
                  "",
                  "refused by no pattern but by the scanner's limits:",
                  "  \"Too many sounds\": 1",
                  "    " + c + ":4: \")bell )horn\"",
                  "",
                  "passed: 1",
                  "    " + c + ":1: \"hi\"",
                  "",
                  "patterns that refuse nothing: 2 (expression numbers)"}));
    // A log saved with CR-LF endings: each message without its carriage return.
    fs::path crlf = dir.file("crlf.txt", ")zzz\r\nhi\r\n");
    fs::path anchored = dir.file("a.txt", "zzz$\n");
    Json counted = document(re({"test", "--json", "--corpus", crlf.string(), anchored.string()}));
    EXPECT_EQ(counted["banned"], 1);
    // The exact text shows that the carriage return was taken off the message itself, and not just
    // left out of the match.
    EXPECT_EQ(text(counted["firstPassed"][0]["text"]), "hi");
    // No progress shown where standard error is no terminal.
    std::string many;
    // A long chat, so that the run is large enough for progress to be of use. The standard error
    // of the tool is captured here and so is no terminal.
    for (int i = 0; i < 40000; ++i)
        many += ")fart\n";
    Result quiet = re({"test", "--corpus", dir.file("many.txt", many).string(), banned.string()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    fs::path records = dir.file("r.json", "{\"type\":\"user\"}\nnot json\n");
    Result bad = re({"test", "--corpus", records.string(), banned.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(records.string() + ":2: not a JSON record"), std::string::npos)
        << bad.err;
    EXPECT_EQ(re({"test", "--corpus", dir.path.string(), banned.string()}).status, 1);
    struct Usage {
        std::vector<std::string> args;
        std::string says;
    };
    // All of these are combinations that contradict each other, and they give 2. The unreadable
    // corpora above give 1, because there the command line itself was in order.
    const Usage usage[] = {
        {{"test", "--corpus", c, banned.string(), ")x"}, "too many operands"},
        {{"test", "--corpus", c, "--expect", "banned", banned.string()}, "--corpus goes without"},
        {{"test", "--cases", c, "--expect", "banned", banned.string()}, "--cases holds its own"},
        {{"test", "--expect", "refused", banned.string()}, "--expect needs banned or passed"},
        {{"check", "--corpus", c, banned.string()}, "--corpus is an option of test only"},
    };
    for (const Usage &u : usage) {
        Result e = re(u.args);
        EXPECT_EQ(e.status, 2) << testing::PrintToString(u.args);
        EXPECT_NE(e.err.find(u.says), std::string::npos) << e.err;
    }
}

// ---- dump, match and subs against the engine in this process ----

TEST(Engine, MatchGivesTheEnginesPositions) {
    struct Case {
        std::string pattern;
        std::vector<std::string> subjects;
    };
    const Case cases[] = {
        {"a(b+)", {"xabbc", "zzz", "ab"}},
        {"(a*)b\\1", {"aabaa", "aaba"}},
        {"^\\)(bo)(o*)m$", {")boooom", ")bom", ")boomer"}},
        {"\\<a", {"ba a"}},
        {"a*", {"b", ""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"match", "--json", "--", c.pattern};
        args.insert(args.end(), c.subjects.begin(), c.subjects.end());
        Result r = re(args);
        Json doc = document(r);
        ASSERT_EQ(doc["subjects"].size(), c.subjects.size());
        // Status 0 asks for a match on every subject; one subject without a match is enough for 1.
        bool all = true;
        for (std::size_t i = 0; i < c.subjects.size(); ++i) {
            const std::string &subject = c.subjects[i];
            // Compiled anew for each subject, so that nothing from one match can reach the next.
            RegExpDfa dfa{};
            ASSERT_EQ(vek_re_comp(&dfa, c.pattern.c_str()), 0);
            RegExpMatches m{};
            bool matched = vek_re_exec(&dfa, subject.c_str(), &m) != 0;
            all = all && matched;
            const Json &got = doc["subjects"][i];
            EXPECT_EQ(got["matched"], matched) << c.pattern << " on " << subject;
            if (!matched)
                continue;
            for (const Json &g : got["groups"]) {
                int n = g["group"];
                // The engine gives pointers into the subject, and subtracting its start turns them
                // into offsets. For this reason the same string must be passed to the engine and
                // used in the subtraction, and it must not change in between.
                EXPECT_EQ(g["start"], m.bopat[n] - subject.c_str()) << c.pattern << " " << n;
                EXPECT_EQ(g["end"], m.eopat[n] - subject.c_str()) << c.pattern << " " << n;
            }
        }
        EXPECT_EQ(r.status, all ? 0 : 1) << c.pattern;
    }
    // In "xabbc" the match starts at offset 1 and ends before offset 4, so the end is one past the
    // last byte. Group 1 is the two b's at 2 and 3, shown as 2-4.
    Result text = re({"match", "a(b+)", "xabbc", "zzz"});
    EXPECT_EQ(splitLines(text.out),
              (std::vector<std::string>{"\"xabbc\": match 1-4 \"abb\", group 1 2-4 \"bb\"",
                                        "\"zzz\": no match"}));
}

TEST(Engine, SubsGivesTheEnginesResult) {
    struct Case {
        std::string templ;
        std::size_t size;
    };
    // The cases with 4 bytes test the edge of the buffer. "abc" and its closing NUL fill it
    // exactly, and "abcd" would need a fifth byte. The others try references to a group the
    // pattern lacks, a '$' before a letter or at the end, and an empty template. What each should
    // give is not written here, since the engine is asked.
    const Case cases[] = {{"[&]", 1024}, {"[$1]", 1024}, {"$$ $& $x", 1024}, {"\\1", 1024},
                          {"$2|", 1024}, {"abc", 4},     {"abcd", 4},        {"&", 4},
                          {"x&", 4},     {"&x", 4},      {"a$", 1024},       {"", 1024}};
    const std::string pattern = "a(b+)";
    const std::string subject = "xabbc";
    for (const Case &c : cases) {
        RegExpDfa dfa{};
        ASSERT_EQ(vek_re_comp(&dfa, pattern.c_str()), 0);
        RegExpMatches m{};
        ASSERT_EQ(vek_re_exec(&dfa, subject.c_str(), &m), 1);
        std::vector<char> buf(c.size, '\0');
        // The engine takes the start of the buffer and the place just past its end, and returns
        // nonzero when the result fits. The matches in m point into subject, which therefore has
        // to live until this call is done.
        int fits = vek_re_subs(c.templ.c_str(), buf.data(), buf.data() + buf.size(), &m);
        Result r =
            re({"subs", "--json", "--size", std::to_string(c.size), pattern, subject, c.templ});
        Json doc = document(r);
        EXPECT_EQ(r.status, fits ? 0 : 1) << c.templ;
        // On a failure the contents of buf are not looked at. The tool has to report an error in
        // its document and end with 1.
        if (fits)
            EXPECT_EQ(text(doc["result"]), std::string(buf.data())) << c.templ;
        else
            EXPECT_TRUE(doc.contains("error")) << c.templ;
    }
    Result none = re({"subs", "x", "abc", "&"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "hushwarden-re: the pattern does not match the subject\n");
}

TEST(Engine, APatternThatDoesNotCompileIsAnError) {
    for (const char *command : {"dump", "match", "subs"}) {
        std::vector<std::string> args = {command, "a)", "x", "y"};
        // Trims the words to what each command accepts: a pattern for dump, a subject as well for
        // match, a template too for subs. A surplus operand would be a mistake of the command line
        // with status 2 and would hide the compile error.
        args.resize(std::string(command) == "dump" ? 2 : std::string(command) == "match" ? 3 : 4);
        Result r = re(args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "hushwarden-re: \"a)\": Unmatched )\n") << command;
    }
}

// ---- The command line ----

TEST(CommandLine, BadCommandLinesExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The wording is checked in part only, but each message must also carry the name of the
    // program and a hint where to find help. Nothing may go to standard output, which a script
    // might be reading.
    const Case cases[] = {
        {{}, "no command given"},
        {{"frob"}, "unknown command 'frob'"},
        {{"--frob", "check", "x"}, "unknown option '--frob'"},
        {{"check"}, "check needs FILE"},
        {{"check", "a", "b"}, "too many operands for check"},
        {{"check", "--size", "3", "x"}, "--size is an option of subs only"},
        {{"match", "a"}, "match needs PATTERN SUBJECT..."},
        {{"subs", "a", "b"}, "subs needs PATTERN SUBJECT TEMPLATE"},
        {{"subs", "--size", "0", "a", "b", "c"}, "--size needs a number of bytes from 1 to"},
        {{"subs", "--size", "x", "a", "b", "c"}, "not 'x'"},
        {{"subs", "--size"}, "--size needs a value"},
        {{"dump", "--bogus", "a"}, "unknown option '--bogus'"},
        {{"dump", "-x"}, "unknown option '-x'"},
    };
    for (const Case &c : cases) {
        Result r = re(c.args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err.rfind("hushwarden-re: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'hushwarden-re "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // After "--", a word that starts with '-' is an operand.
    Result dashed = re({"match", "--", "-x", "a-x"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
}

TEST(CommandLine, VersionAndHelp) {
    Result v = re({"--version"});
    EXPECT_EQ(v.status, 0);
    // The version macro stands between two literals and is joined to them by the compiler, so it
    // has to be a string literal itself.
    EXPECT_EQ(v.out, "hushwarden-re (hushwarden) " HUSHWARDEN_PROJECT_VERSION "\n");
    Result help = re({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: hushwarden-re", 0), 0u);
    for (const char *command : {"check", "test", "dump", "match", "subs"}) {
        Result h = re({command, "--help"});
        EXPECT_EQ(h.status, 0) << command;
        EXPECT_EQ(h.out.rfind(std::string("usage: hushwarden-re ") + command, 0), 0u) << h.out;
        // The blanks around the name keep it from being found inside a longer word or in running
        // text of the main help.
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    // Each command's usage on a line of its own, so that no column runs into
    // its summary; each option of a command in the main help as well.
    for (const char *usage :
         {"\n  subs [--size N] PATTERN SUBJECT TEMPLATE\n      TEMPLATE filled in",
          "\n  check [--strict|-Werror] [-q] FILE\n      read FILE", "\n  --size N ",
          "\n  --strict, -Werror ", "\n  --corpus CHAT "})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage << "\n" << help.out;
    // Every code that check --help lists, the man page and the docs list too.
    const std::string man = hwtest::readFile(kSource + "/docs/man/hushwarden-re.1");
    const std::string docs = hwtest::readFile(kSource + "/docs/hushwarden-re.md");
    std::vector<std::string> codes;
    bool inCodes = false;
    // Each indented line after the heading counts as a code. For "  W-crlf ..." the name runs from
    // offset 2 to the next blank. A line indented more deeply would give an empty name, so a
    // description in that list must not be wrapped onto a further line.
    for (const std::string &line : splitLines(re({"check", "--help"}).out)) {
        if (inCodes && line.size() > 4 && line.rfind("  ", 0) == 0)
            codes.push_back(line.substr(2, line.find(' ', 2) - 2));
        // Set after the line was looked at, so the heading itself is never taken for a code.
        inCodes = inCodes || line == "Codes of the findings:";
    }
    // Without a lower limit, a changed heading would leave the list empty, and the loop below
    // would succeed without having compared anything.
    EXPECT_GE(codes.size(), 15u);
    for (const std::string &code : codes) {
        // The closing newline and the bars of the table make this a search for the whole code, so
        // that "W-long" is not satisfied by the entry for "W-long-comment".
        EXPECT_NE(man.find(".B " + code + "\n"), std::string::npos) << code;
        EXPECT_NE(docs.find("| `" + code + "` |"), std::string::npos) << code;
    }
}

} // namespace
