// hushwarden-re check from the outside: findings, lines and the verdict, held
// to the real hushwarden.so loaded by hushwarden-host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/budget.h"
#include "regexp/regexp.h"
#include "support/repeat.h"
#include "tests/tools/re_cli_support.h"

namespace {

using namespace hwretest;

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
        std::vector<std::pair<int, std::string>> errors;
        for (const Json &f : doc["findings"])
            if (f["error"] == true)
                errors.emplace_back(f["loaderLine"].get<int>(), text(f["text"]));
        EXPECT_EQ(errors, plugin.errors);
        EXPECT_EQ(r.status, errors.empty() ? 0 : 1);

        // The line an editor shows holds what the loader read as that pattern.
        std::vector<std::string> physical = splitLines(hwtest::readFile(file));
        for (const Json &p : doc["patterns"]) {
            ASSERT_LE(p["line"].get<std::size_t>(), physical.size());
            std::string shown = physical[p["line"].get<std::size_t>() - 1];
            for (char &c : shown)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_NE(shown.find(text(p["text"])), std::string::npos) << p;
        }

        // Each accepted pattern lists as the plug-in's list command lists it.
        ASSERT_EQ(doc["patterns"].size(), plugin.listings.size());
        for (std::size_t i = 0; i < plugin.listings.size(); ++i) {
            const Json &p = doc["patterns"][i];
            EXPECT_EQ(p["expression"], i + 1);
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
    Result r = re({"check", file.string(), "--list"});
    EXPECT_EQ(r.status, 1);
    // The listing, the finding with its column and a caret, the verdict; no timing.
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{
                  file.string() + ":2: expression 1: \"fart\"",
                  file.string() + ":3:2: error: Unmatched ) (for the byte ')' itself: write "
                                  "'a\\)') [E-compile]",
                  "    a)", "     ^", file.string() + ": failed: 1 pattern, 1 error, 0 warnings"}));
    // Without --list and --cost the output is the same from run to run.
    EXPECT_EQ(re({"check", file.string()}).out, re({"check", file.string()}).out);
}

// The findings of check --json on a file: line (physical), loader line, code, text.
struct Found {
    Json line;
    Json loaderLine;
    std::string code;
    std::string text;
};

std::vector<Found> findingsOf(const fs::path &file, int *status = nullptr) {
    Result r = re({"check", "--json", file.string()});
    if (status != nullptr)
        *status = r.status;
    std::vector<Found> out;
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
        for (const Found &f : findingsOf(file, &status))
            found = found || (f.code == c.code && f.text.find(c.says) != std::string::npos &&
                              f.line == (c.line == 0 ? Json() : Json(c.line)) &&
                              f.loaderLine == (c.loader == 0 ? Json() : Json(c.loader)));
        EXPECT_TRUE(found);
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
        auto verdict = [&](const fs::path &banned, const std::string &cue) {
            Result r = re({"test", "--json", banned.string(), cue});
            return Json::parse(r.out)["verdict"].get<std::string>();
        };
        EXPECT_EQ(verdict(file, c.meant), "passed");
        if (!c.literal.empty()) { // none for a habit that leaves no cue to ban
            EXPECT_EQ(verdict(file, c.literal), "banned");
        }
        EXPECT_EQ(verdict(dir.file("i.txt", c.instead + "\n"), c.meant), "banned");
    }
}

// Each reason of a pattern that never matches, for the mistakes behind it.
TEST(Check, SaysWhyAPatternNeverMatches) {
    struct Case {
        std::string pattern;
        std::string reason;
    };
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
    EXPECT_NE(re({"check", "--list", file.string()})
                  .out.find(file.string() + ":2: expression 2: \"fart\" (loader line 3)"),
              std::string::npos);
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(file.string() + ":3:4: error: Illegal closure (groups cannot repeat: write "
                                    "'(a)' and '(aa)', each on a line of its own) (loader line 4) "
                                    "[E-compile]"))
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
    EXPECT_EQ(lines[0].rfind(warned.string() + ":2:4: warning: '?' is a plain byte", 0), 0u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), " [W-dialect]");
    EXPECT_EQ(re({"check", "-q", clean.string()}).out, "");
    for (const char *option : {"--strict", "-Werror", "-q"}) {
        Result r = re({"test", option, clean.string(), ")x"});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find(std::string(option) + " is an option of check only"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(re({"check", "-Wall", clean.string()}).status, 2);
}

// The cost part of check: which patterns the automaton holds and which go
// one by one, and a budget refusal among the file's own worst cues, the
// latter held to the real plug-in.
TEST(Check, ReportsTheListsCost) {
    TempDir dir;
    const std::string hungry = "(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)\\1\\2\\3\\4\\5\\6\\7\\8\\9b";
    fs::path file = dir.file("c.txt", "fart\n" + hungry + "\nboom$\n(x)\\1\n");
    Json doc = document(re({"check", "--json", "--cost", file.string()}));
    const Json &cost = doc["cost"];
    EXPECT_EQ(cost["patterns"], 4);
    EXPECT_EQ(cost["fastPath"], 2);
    EXPECT_GE(cost["automata"], 1);
    EXPECT_GT(cost["automatonBytes"], 0);
    EXPECT_LT(cost["automatonBytes"], doc["bytes"]);
    EXPECT_EQ(cost["bytes"], doc["bytes"]);
    std::vector<std::pair<int, std::string>> slow;
    for (const Json &p : cost["slowPath"])
        slow.emplace_back(p["expression"], p["why"]);
    EXPECT_EQ(slow, (std::vector<std::pair<int, std::string>>{{2, "a back reference"},
                                                              {4, "a back reference"}}));
    EXPECT_GT(cost["cues"], 0);
    EXPECT_LE(cost["typicalNs"], cost["worstNs"]);
    std::string cue(31, 'a'); // ")aaa...ab": 29 a's
    cue.front() = ')';
    cue.back() = 'b';
    // The worst cue is the one of the most counted work, whatever the clock says.
    EXPECT_EQ(text(cost["worstCue"]), cue);
    EXPECT_GE(cost["worstWork"], kReListBudget); // it ran out of the budget
    std::vector<std::string> budget;
    for (const Json &f : doc["findings"])
        if (f["code"] == "W-budget")
            budget.push_back(std::to_string(f["line"].get<int>()) + " " + text(f["text"]));
    ASSERT_EQ(budget.size(), 1u);
    EXPECT_EQ(budget[0].rfind("2 the cue '" + cue + "' makes the pattern run out", 0), 0u);
    Result host = hwtest::runProgram(kHost, {"--plugin", kPlugin,
                                             dir.file("s", "user a\na talk " + cue + "\n").string(),
                                             "--", file.string()});
    EXPECT_NE(
        host.out.find("The banned list ran out of its match budget at expression 2 (line 2 of " +
                      file.string() + ")"),
        std::string::npos)
        << host.out;
    // The text form says the same with --cost; without it, nothing of it.
    Result r = re({"check", "--cost", file.string()});
    EXPECT_NE(r.out.find("bytes; the automaton holds 2 of 4 patterns"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  expression 2, line 2: a back reference\n"), std::string::npos);
    EXPECT_NE(r.out.find("at worst, over "), std::string::npos);
    EXPECT_EQ(re({"check", file.string()}).out.find("automaton"), std::string::npos);
}

// A file whose patterns multiply the automaton's threads: those past its
// capacity go one by one, each with its reason.
TEST(Check, SaysWhyEachSlowPatternIsSlow) {
    std::mt19937 random(3);
    std::string file;
    for (int i = 0; i < 900; ++i) {
        for (int k = 0; k < 8; ++k) {
            file += k == 0 ? "[" : ".*[";
            file += static_cast<char>('a' + random() % 16);
            file += static_cast<char>('a' + random() % 16);
            file += "]";
        }
        file += i % 100 == 0 ? "(x)\\1\n" : "\n";
    }
    TempDir dir;
    Json doc = document(re({"check", "--json", dir.file("many.txt", file).string()}));
    const Json &cost = doc["cost"];
    EXPECT_EQ(cost["patterns"], 900);
    EXPECT_EQ(cost["fastPath"].get<std::size_t>() + cost["slowPath"].size(), 900u);
    std::size_t references = 0;
    for (const Json &p : cost["slowPath"]) {
        bool reference = (p["expression"].get<int>() - 1) % 100 == 0;
        references += reference ? 1 : 0;
        EXPECT_EQ(p["why"], reference ? "a back reference" : "beyond the automaton's capacity")
            << p;
    }
    EXPECT_EQ(references, 9u);
}

// The cost part runs the plug-in's own screening on the file's worst cues,
// a cue of distinct bytes among them: 1,000 lines of (.)\1 refused that one
// at the budget while check said nothing; now neither refuses it.
TEST(Check, BudgetFindingsAreThePluginsOwn) {
    TempDir dir;
    fs::path file = dir.file("twins.txt", hwtest::repeat("(.)\\1\n", 1000));
    Json doc = document(re({"check", "--json", "--cost", file.string()}));
    for (const Json &f : doc["findings"])
        EXPECT_NE(f["code"], "W-budget") << text(f["text"]);
    EXPECT_GT(doc["cost"]["cues"], 30) << "the distinct cue and its doubled bytes are tried";
    EXPECT_EQ(
        re({"test", "--expect", "passed", file.string(), ")abcdefghijklmnopqrstuvwxyz0123"}).status,
        0);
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
        file += i % 4 == 0   ? "\\<" + w + "\n"
                : i % 4 == 1 ? w.substr(0, 3) + ".*" + w.substr(3) + "\n"
                             : w + "\n";
    }
    TempDir dir;
    const fs::path path = dir.file("long.txt", file);
    const Json doc = document(re({"check", "--json", path.string()}));
    const Json &cost = doc["cost"];
    EXPECT_EQ(cost["indexDecides"], 300);
    EXPECT_EQ(cost["fastPath"].get<int>() + cost["indexDecides"].get<int>() +
                  static_cast<int>(cost["slowPath"].size()),
              400);
    for (const Json &p : cost["slowPath"])
        EXPECT_EQ((p["expression"].get<int>() - 1) % 4, 0) << p;
    EXPECT_NE(re({"check", "--cost", path.string()}).out.find(", the index decides 300 alone"),
              std::string::npos);
}

TEST(Check, AllowCommentsSilenceOneLinesWarnings) {
    struct Case {
        std::string file;
        std::vector<std::string> codes; // what is left
        int silenced;
    };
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
        EXPECT_EQ(doc["warnings"], std::count_if(codes.begin(), codes.end(),
                                                 [](auto &k) { return k.rfind("W-", 0) == 0; }));
    }
    // The plug-in reads the allow comment as the comment it is.
    TempDir d2;
    fs::path file = d2.file("p.txt", "# hushwarden-re: allow W-dialect\nbee?p\n");
    EXPECT_EQ(pluginView(file, d2).listings.size(), 1u);
}

TEST(Check, GivesNoWarningThatDoesNotHold) {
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
        EXPECT_EQ(r.out.find(": warning: "), std::string::npos) << content << "\n" << r.out;
    }
}

TEST(Check, RefusesWhatIsNoRegularFileWithoutBlocking) {
    TempDir dir;
    fs::path fifo = dir.path / "fifo";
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
            Result r = re({command, c.file.string(), ")x"});
            if (std::string(command) == "check")
                r = re({command, c.file.string()});
            EXPECT_EQ(r.status, 1) << c.file;
            if (std::string(command) == "check") {
                // A finding of its own, so that --json is always one document.
                EXPECT_EQ(r.out, c.file.string() + ": error: cannot read the file: " + c.says +
                                     " [E-read]\n" + c.file.string() +
                                     ": failed: 0 patterns, 1 error, 0 warnings\n");
                Json doc = document(re({"--json", command, c.file.string()}));
                EXPECT_EQ(doc["findings"][0]["code"], "E-read");
                EXPECT_EQ(doc["verdict"], "failed");
                continue;
            }
            EXPECT_EQ(r.err,
                      "hushwarden-re: cannot read " + c.file.string() + ": " + c.says + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

// Each text's verdict, reason and banning expression, against the real
// plug-in screening the same text as a talk message with tracing on.

} // namespace
