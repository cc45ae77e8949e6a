// What the tests of hushwarden-re from the outside share: running it, reading
// its JSON, and the real hushwarden.so's view of a banned file through
// hushwarden-host, the oracle they hold it to.
#ifndef HUSHWARDEN_TESTS_TOOLS_RE_CLI_SUPPORT_H
#define HUSHWARDEN_TESTS_TOOLS_RE_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "tests/tools/run_program.h"
#include "tools/sink.h"

namespace fs = std::filesystem;

namespace hwretest {

using hwtest::Result;
using hwtest::splitLines;
using hwtest::TempDir;
using hwtools::Json;

inline const fs::path kRe = HUSHWARDEN_RE;
inline const fs::path kHost = HUSHWARDEN_HOST;
inline const std::string kPlugin = HUSHWARDEN_SO;
inline const std::string kSource = HUSHWARDEN_SOURCE_DIR;

inline Result re(const std::vector<std::string> &args, const std::string &input = "") {
    return hwtest::runProgram(kRe, args, input);
}

inline Json document(const Result &r) {
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out;
    return j;
}

inline std::string text(const Json &v) { return hwtools::bytesOf(v); }

// What the real plug-in makes of a banned file: its load reports, and the
// list command's listing, expression by expression.
struct PluginView {
    std::vector<std::pair<int, std::string>> errors; // line, compiler text
    std::vector<std::vector<std::string>> listings;
};

inline PluginView pluginView(const fs::path &file, const TempDir &dir) {
    fs::path script = dir.file("list.session", "user op flags=1\nop talk `hushwarden list\n");
    Result r = hwtest::runProgram(
        kHost, {"--json", "--plugin", kPlugin, script.string(), "--", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    PluginView view;
    for (const auto &line : splitLines(r.out)) {
        Json o = Json::parse(line);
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
inline std::string longComment() {
    std::string line(700, 'c');
    line[0] = '#';
    return line + "\n";
}

// A file that meets every way of reading a line: comments, empty lines, case,
// blanks, CRLF, a NUL, lines of 511 and 600 characters, and bad patterns.
inline std::string awkwardFile() {
    std::string f = "# banned sounds\n\nFart\nboom$\na)\n  spaced \nx\r\n[abc\n(((\n#also\n";
    f += std::string(509, 'a') + ")" + std::string(90, 'b') + "\n"; // two pieces, the first bad
    f += std::string(511, 'c') + "\n";                              // a pattern and an empty piece
    f += std::string("ab\0cd\n", 6);
    f += "UPPER[A-Z]\n*x\n\\1\n(a\\1)\n^\\)zap$";
    return f;
}

} // namespace hwretest

#endif // HUSHWARDEN_TESTS_TOOLS_RE_CLI_SUPPORT_H
