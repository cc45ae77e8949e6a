// hushwarden-re diff OLD NEW --corpus CHAT: which chat messages change
// verdict when the banned file OLD is replaced by NEW, each message screened
// by the plug-in's own scanner and list loaded from each file in turn, the
// changes grouped by the pattern (or scanner limit) that decides them now.
#ifndef HUSHWARDEN_TOOLS_RE_DIFF_H
#define HUSHWARDEN_TOOLS_RE_DIFF_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/sink.h"

namespace hwre {

// Exit statuses as diff(1) gives them.
inline constexpr int kDiffSame = 0;    // no message changes verdict
inline constexpr int kDiffChanged = 1; // some message does
inline constexpr int kDiffTrouble = 2; // a bad command line, a file that cannot be read

inline constexpr std::size_t kDiffShown = 3; // examples a group shows by default

struct DiffOptions {
    std::string oldFile;
    std::string newFile;
    std::vector<std::string> corpus; // read in turn
    std::size_t show = kDiffShown;   // SIZE_MAX: all
};

// The diff as one record of type "diff"; false (said on standard error) when
// a file cannot be read.
bool diffLists(const DiffOptions &options, hwtools::Json &record);

// The record's text lines.
void renderDiff(const hwtools::Json &record, std::string &out);

// What the command line's owner lends the command: its help, and its way of
// refusing a bad command line (which does not return).
struct DiffHooks {
    std::function<void()> help;
    std::function<void(const std::string &what)> usage;
};

// The whole command: argv[0] is "diff"; its options may stand anywhere
// before "--". Returns the exit status.
int diffCommand(int argc, char **argv, bool json, const DiffHooks &hooks);

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_DIFF_H
