// hushwarden-re diff OLD NEW --corpus CHAT: which chat messages change
// verdict when the banned file OLD is replaced by NEW, each message screened
// by the plug-in's own scanner and list loaded from each file in turn, the
// changes grouped by the pattern (or scanner limit) that decides them now.
#ifndef HUSHWARDEN_TOOLS_RE_DIFF_H
#define HUSHWARDEN_TOOLS_RE_DIFF_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/sink.h"

namespace hwre {

// Exit statuses as diff(1) gives them.
inline constexpr int kDiffSame = 0;    // no message changes verdict
inline constexpr int kDiffChanged = 1; // some message does
inline constexpr int kDiffTrouble = 2; // a bad command line, a file that cannot be read

struct Options;

// The diff as one record of type "diff"; false, with problem set, when a file
// cannot be read. Standard input ("-") among the chat logs is read once and
// held for the second screening.
bool diffLists(const std::string &oldFile, const std::string &newFile, const Options &options,
               hwtools::Json &record, std::string &problem);

// The record's text lines.
void renderDiff(const hwtools::Json &record, std::string &out);

// The command: operands OLD NEW; options.corpus the chat logs, options.show
// the examples a group shows. Returns the exit status above.
int runDiff(const std::vector<std::string> &operands, const Options &options, hwtools::Sink &sink);

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_DIFF_H
