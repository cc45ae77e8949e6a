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

} // namespace
