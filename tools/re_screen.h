// One chat text through the plug-in's own screening, with what it made of it:
// the verdict, the sender's reply and the pattern that banned the cue.
#ifndef HUSHWARDEN_TOOLS_RE_SCREEN_H
#define HUSHWARDEN_TOOLS_RE_SCREEN_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/re_check.h"
#include "tools/sink.h"

namespace hwre {

struct Screening {
    bool refused = false;
    std::string reason;  // the sender's reply
    int expression = 0;  // the pattern that banned its cue, from the trace
    bool budget = false; // that pattern ran out of its match budget
    std::vector<std::string> logs;
};

class Screener {
  public:
    explicit Screener(BannedList &list);

    // Once as screened, for the verdict, the sender's reply and what the
    // plug-in logs of its own; for a ban, once more with tracing on, whose
    // trace names the expression.
    Screening screen(const std::string &text);

    // The pattern of an expression number, or null.
    const Pattern *pattern(int expression) const;

  private:
    BannedList &list_;
    ServerUserPtr sender_;
    ServerState server_;
};

// A pattern's fields in the records: expression, line, loader line, text.
hwtools::Json patternFields(const Pattern &p);

// Loads a banned file for test and diff: its errors go to standard error;
// false, with problem set, when it cannot be read.
bool loadForTest(BannedList &list, const std::string &file, int &errors, std::string &problem);

// A chat log's messages, each handed over with its line as it is read: plain
// text, a message a line (a carriage return before the line feed dropped), or
// the JSON lines that hushwarden-host --json writes; "-" is standard input.
// False, with problem set, when the log cannot be read or is no chat text.
using CorpusSink = std::function<void(std::size_t line, const std::string &text)>;
bool readCorpus(const std::string &file, const CorpusSink &each, std::string &problem);

struct Options;

// test --corpus: each chat log of the options through the list, counted.
int runCorpus(BannedList &list, const Options &options, hwtools::Sink &sink);

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_SCREEN_H
