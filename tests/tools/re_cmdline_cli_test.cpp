// hushwarden-re's command line: options, operands, help and exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "tests/tools/re_cli_support.h"

namespace {

using namespace hwretest;

TEST(CommandLine, BadCommandLinesExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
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
    EXPECT_EQ(v.out, "hushwarden-re (hushwarden) " HUSHWARDEN_PROJECT_VERSION "\n");
    Result help = re({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: hushwarden-re", 0), 0u);
    for (const char *command : {"check", "test", "dump", "match", "subs"}) {
        Result h = re({command, "--help"});
        EXPECT_EQ(h.status, 0) << command;
        EXPECT_EQ(h.out.rfind(std::string("usage: hushwarden-re ") + command, 0), 0u) << h.out;
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    // Each command's usage on a line of its own, so that no column runs into
    // its summary; each option of a command in the main help as well.
    for (const char *usage :
         {"\n  subs [--size N] PATTERN SUBJECT TEMPLATE\n      TEMPLATE filled in",
          "\n  check [--strict|-Werror] [-q] [--list] [--cost] FILE|-\n      read FILE",
          "\n  --size N ", "\n  --strict, -Werror ", "\n  --corpus CHAT "})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage << "\n" << help.out;
    // Every code that check --help lists, the man page and the docs list too.
    const std::string man = hwtest::readFile(kSource + "/docs/man/hushwarden-re.1");
    const std::string docs = hwtest::readFile(kSource + "/docs/hushwarden-re.md");
    std::vector<std::string> codes;
    bool inCodes = false;
    for (const std::string &line : splitLines(re({"check", "--help"}).out)) {
        if (inCodes && line.size() > 4 && line.rfind("  ", 0) == 0)
            codes.push_back(line.substr(2, line.find(' ', 2) - 2));
        inCodes = inCodes || line == "Codes of the findings:";
    }
    EXPECT_GE(codes.size(), 15u);
    for (const std::string &code : codes) {
        EXPECT_NE(man.find(".B " + code + "\n"), std::string::npos) << code;
        EXPECT_NE(docs.find("| `" + code + "` |"), std::string::npos) << code;
    }
}

// Options anywhere before "--", an unknown one an error, "-" for standard
// input, colour only when asked or on a terminal.
TEST(CommandLine, OptionsAnywhereBeforeTwoDashes) {
    TempDir dir;
    fs::path warned = dir.file("w.txt", "fart\nbee?p\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"check", warned.string(), "--strict"}, 1},
        {{"check", warned.string(), "-Werror"}, 1},
        {{"check", warned.string(), "--bogus"}, 2},
        {{"check", "--bogus", warned.string()}, 2},
        {{"test", warned.string(), ")fart", "--expect", "banned"}, 0},
        {{"test", warned.string(), "--", "--expect"}, 0},    // a text after "--"
        {{"test", warned.string(), ")x", "--show", "2"}, 2}, // --show goes with --corpus
        {{"check", "--color=sometimes", warned.string()}, 2},
        {{"subs", "a", "a", "b", "--size", "0"}, 2},
        {{"--strict", "check", warned.string()}, 2}, // an option of check before it
    };
    for (const Case &c : cases)
        EXPECT_EQ(re(c.args).status, c.status) << testing::PrintToString(c.args);
    Result unknown = re({"check", warned.string(), "--bogus"});
    EXPECT_NE(unknown.err.find("unknown option '--bogus'"), std::string::npos) << unknown.err;
    // The text after "--" is a text, not an option.
    Json after = document(re({"--json", "test", warned.string(), "--", "--expect"}));
    EXPECT_EQ(text(after["text"]), "--expect");
    // check - reads standard input, named <stdin>.
    Result in = re({"check", "-"}, "fart\nbee?p\n");
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.out.rfind("<stdin>:2:4: warning: '?' is a plain byte", 0), 0u) << in.out;
    EXPECT_EQ(splitLines(in.out).back(), "<stdin>: passed: 2 patterns, 0 errors, 1 warning");
    // Colour: never on a pipe unless asked.
    const std::string esc = "\033[";
    EXPECT_EQ(re({"check", warned.string()}).out.find(esc), std::string::npos);
    EXPECT_EQ(re({"check", "--color=never", warned.string()}).out.find(esc), std::string::npos);
    EXPECT_EQ(re({"check", "--color=auto", warned.string()}).out.find(esc), std::string::npos);
    Result colored = re({"check", "--color=always", warned.string()});
    EXPECT_NE(colored.out.find(esc + "1;35mwarning:"), std::string::npos) << colored.out;
    EXPECT_NE(colored.out.find(esc + "1;32mpassed"), std::string::npos) << colored.out;
    EXPECT_EQ(re({"--color=always", "check", warned.string()}).out, colored.out);
}

} // namespace
