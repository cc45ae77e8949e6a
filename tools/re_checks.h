// What the checks of hushwarden-re check share, among the files that hold
// them: the context they write findings to, and the small facts of a line.
#ifndef HUSHWARDEN_TOOLS_RE_CHECKS_H
#define HUSHWARDEN_TOOLS_RE_CHECKS_H

#include <cstring>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "tools/cue_walk.h"
#include "tools/re_check.h"

namespace hwre {

// The scanner's name stops: a space and the prefix characters. A cue holds
// none of them after its ')'.
inline constexpr char kNameStops[] = " :;|[()\\/!@%^";

inline bool endsName(unsigned char c) { return c != 0 && std::strchr(kNameStops, c) != nullptr; }

inline std::string inQuotes(const std::string &text) { return "'" + text + "'"; }

inline bool isComment(const RawLine &raw) { return !raw.bytes.empty() && raw.bytes[0] == '#'; }

// A piece of a long line: the reader stopped at 511 bytes before its line feed.
inline bool isPiece(const RawLine &raw) {
    return raw.bytes.size() == kBannedLineSize - 1 && raw.bytes.back() != '\n';
}

std::string hexByte(unsigned char c);

// What the checks share: the list, the cues, and where findings go.
struct Context {
    const BannedList &list;
    const hwtools::CueShape &shape;
    CheckReport &report;
    void warn(int line, const char *code, std::string text) const {
        report.findings.push_back(
            {line, list.physical(line), false, code, std::move(text), 0, {}, {}});
    }
    void warnAt(int line, int column, const char *code, std::string text) const {
        report.findings.push_back(
            {line, list.physical(line), false, code, std::move(text), column, {}, {}});
    }
    void fail(int line, const char *code, std::string text) const {
        report.findings.push_back(
            {line, list.physical(line), true, code, std::move(text), 0, {}, {}});
    }
};

// The checks of the lines as the reader delivers them (re_lines.cpp).
void longLines(const Context &c);
void carriageReturns(const Context &c);
void strayBytes(const Context &c);
void encoding(const Context &c);

// The one reader of the pattern text beside the compiler (re_dialect.cpp): the
// constructs of a pattern, as the dialect habits and the compile errors' advice
// see them.
enum class PatternPiece { Escape, Class, Posix, Closure, Open, Close, Count, Bar, Question, Plain };
struct PatternToken {
    PatternPiece kind;
    std::size_t at;   // its first byte
    std::size_t size; // its bytes
    bool plain;       // it stands for one plain byte (so a count or a '?' could follow it)
};
std::vector<PatternToken> readPatternTokens(const std::string &pattern);

// The habits of other pattern dialects (re_dialect.cpp).
void dialect(const Context &c);

// "Error TEXT in regular expression on line N of FILE": the loader's report of
// a pattern that did not compile, read into out (re_list.cpp).
bool compileError(const std::string &log, const std::string &file, Finding &out);

// A compile error's column (the byte of the shortest head of the pattern that
// fails the same way) and what to write instead, where one exists.
void placeCompileError(const std::string &pattern, Finding &f);

} // namespace hwre

#endif // HUSHWARDEN_TOOLS_RE_CHECKS_H
