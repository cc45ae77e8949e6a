// hushwarden-re test: chat texts, or a cases file of texts and their
// expected verdicts, through the plug-in's own screening.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tools/re_check.h"
#include "tools/re_cli.h"
#include "tools/re_screen.h"

namespace hwre {
namespace {

using hwtools::Json;

// Turns one screening into the record the sink prints. The keys reason, budget and logs are
// written just when there is something to report, so a reader of the records must test for them.
Json testRecord(const Screener &screener, const std::string &text, const Screening &s) {
    Json r = {{"type", "test"},
              {"text", hwtools::bytes(text)},
              {"verdict", s.refused ? "banned" : "passed"}};
    if (!s.reason.empty())
        r["reason"] = hwtools::bytes(s.reason);
    // A null pattern means that no listed expression goes with this result, so its fields are left
    // out; the budget mark is written only beside an expression.
    if (const Pattern *p = screener.pattern(s.expression)) {
        r.update(patternFields(*p));
        if (s.budget)
            r["budget"] = true;
    }
    if (!s.logs.empty()) {
        Json logs = Json::array();
        for (const std::string &l : s.logs)
            logs.push_back(hwtools::bytes(l));
        r["logs"] = std::move(logs);
    }
    return r;
}

// A cases file: "TEXT -> banned" or "TEXT -> passed" a line; '#' lines and
// empty lines are skipped. The text is everything before the last " -> ".
struct Case {
    // 0 marks a text that came from the operands or standard input; lines of a cases file count
    // from 1.
    int line = 0;
    std::string text;
    std::string expect;
};

// Appends to out in file order and stops at the first malformed line with problem set; the cases
// before it stay in out, so a caller must drop them on false.
bool readCases(const std::string &file, std::vector<Case> &out, std::string &problem) {
    std::ifstream in(file, std::ios::binary);
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !in) {
        problem = cannotRead(file, stat(file.c_str(), &st) != 0 ? std::strerror(errno)
                                                                : "it is not a regular file");
        return false;
    }
    int lineno = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineno;
        // The file is opened in binary mode, so a CRLF line still carries its carriage return,
        // which would make the verdict comparison fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // For "a -> b -> banned" rfind finds the second arrow: the verdict is what follows its 4
        // characters, and the text is "a -> b".
        std::size_t arrow = line.rfind(" -> ");
        std::string verdict = arrow == std::string::npos ? "" : line.substr(arrow + 4);
        if (verdict != "banned" && verdict != "passed") {
            problem = hwtools::printable(file) + ":" + std::to_string(lineno) +
                      ": a case is TEXT -> banned or TEXT -> passed, not " + hwtools::quote(line);
            return false;
        }
        out.push_back({lineno, line.substr(0, arrow), verdict});
    }
    return true;
}

} // namespace

int runTest(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink) {
    const std::string &file = operands[0];
    const std::vector<std::string> texts(operands.begin() + 1, operands.end());
    BannedList list;
    int errors = 0;
    std::string problem;
    if (!loadForTest(list, file, errors, problem))
        return readFailed(sink, problem);
    // A corpus run takes over from here and ignores the texts; errors in the list outweigh its own
    // status.
    if (!options.corpus.empty()) {
        int status = runCorpus(list, options, sink);
        return errors != 0 ? kExitFinding : status;
    }
    std::vector<Case> cases;
    if (!options.cases.empty() && !readCases(options.cases, cases, problem))
        return readFailed(sink, problem);
    if (options.cases.empty()) {
        std::vector<std::string> all = texts;
        // A lone "-" means standard input; beside other texts it is screened as a text itself.
        if (texts.empty() || (texts.size() == 1 && texts[0] == "-")) {
            all.clear();
            for (std::string line; std::getline(std::cin, line);)
                all.push_back(line);
        }
        for (const std::string &t : all)
            cases.push_back({0, t, options.expect});
    }
    Screener screener(list);
    int differ = 0;
    for (const Case &c : cases) {
        Json r = testRecord(screener, c.text, screener.screen(c.text));
        if (!c.expect.empty()) {
            bool banned = r.at("verdict") == "banned";
            // Expecting passed but getting banned compares true with false, so ok is false and
            // differ grows by one.
            bool ok = banned == (c.expect == "banned");
            r["expected"] = c.expect;
            r["ok"] = ok;
            if (c.line != 0)
                r["case"] = {{"file", hwtools::bytes(options.cases)}, {"line", c.line}};
            differ += ok ? 0 : 1;
        }
        sink.emit(r);
    }
    // With no expectation there is no closing record, differ stays 0 and only list errors can
    // change the exit status.
    bool expecting = !options.expect.empty() || !options.cases.empty();
    if (expecting)
        sink.emit(
            {{"type", "cases"}, {"cases", cases.size()}, {"differ", differ}, {"errors", errors}});
    return errors != 0 || differ != 0 ? kExitFinding : kExitOk;
}

} // namespace hwre
