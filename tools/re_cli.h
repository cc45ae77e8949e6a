// hushwarden-re's commands: what the command line gives them, the exit
// statuses they share, and the renderer of their records as text.
#ifndef HUSHWARDEN_TOOLS_RE_CLI_H
#define HUSHWARDEN_TOOLS_RE_CLI_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/sink.h"

namespace hwre {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFinding = 1; // a check error, no match, an unreadable file
inline constexpr int kExitUsage = 2;   // a bad command line

inline constexpr std::size_t kDefaultSubsSize = 1024;
inline constexpr std::size_t kMaxSubsSize = 1 << 20;

// Examples a corpus row shows by default; kShowAll shows every one.
inline constexpr std::size_t kDefaultShown = 3;
inline constexpr std::size_t kShowAll = static_cast<std::size_t>(-1);

// Everything the command line said, for whichever command it named.
struct Options {
    bool json = false;
    bool strict = false;                 // check: warnings fail too
    bool quiet = false;                  // check: the findings only
    bool list = false;                   // check: the accepted patterns too
    bool cost = false;                   // check: the list's cost and timings too
    bool color = false;                  // colour the text form
    std::string expect;                  // test: every TEXT's expected verdict
    std::string cases;                   // test: a file of TEXT -> VERDICT lines
    std::vector<std::string> corpus;     // test: chat logs, screened in turn
    std::size_t show = kDefaultShown;    // test --corpus: examples per row
    std::size_t size = kDefaultSubsSize; // subs: the output buffer
};

// The commands; operands are what followed the command word.
int runCheck(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink);
int runTest(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink);
int runDump(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink);
int runMatch(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink);
int runSubs(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink);

// The text form of every record the commands emit.
void renderRecord(const hwtools::Json &record, std::string &out);

// "cannot read FILE: WHY", the file's name printable.
std::string cannotRead(const std::string &file, const std::string &why);

// A file that test cannot use: "hushwarden-re: PROBLEM" on standard error and,
// in JSON, a record of its own (type error, code E-read), so that the output
// says it too; exit status 1.
int readFailed(hwtools::Sink &sink, const std::string &problem);

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_CLI_H
