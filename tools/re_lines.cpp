// The checks of the lines as the plug-in's reader delivers them: long lines
// read in pieces, CR-LF endings, stray bytes, and the file's encoding.
#include <algorithm>
#include <cstdio>

#include "tools/re_checks.h"

namespace hwre {

std::string hexByte(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", c);
    return buf;
}

// ---- The lines as the reader delivers them ----

// A line of more than 510 characters arrives in pieces, each a line of its own
// for the loader; a comment's later pieces are patterns.
void longLines(const Context &c) {
    const std::vector<RawLine> &lines = c.list.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isPiece(lines[i]) || i + 1 == lines.size() || (i > 0 && isPiece(lines[i - 1])))
            continue;
        std::size_t last = i;
        std::size_t length = 0;
        for (; last < lines.size(); ++last) {
            const std::string &b = lines[last].bytes;
            length += b.size() - (b.back() == '\n' ? 1 : 0);
            if (!isPiece(lines[last]))
                break;
        }
        last = std::min(last, lines.size() - 1);
        const RawLine &raw = lines[i];
        const RawLine *stray = nullptr;
        for (std::size_t k = i + 1; isComment(raw) && k <= last && stray == nullptr; ++k)
            if (!isComment(lines[k]) && !patternText(lines[k]).empty())
                stray = &lines[k];
        if (stray != nullptr) {
            c.warn(stray->lineno, "W-long-comment",
                   "a comment of " + std::to_string(length) +
                       " characters (more than 510) is read in pieces of at most 511, and the "
                       "piece that the loader numbers " +
                       std::to_string(stray->lineno) +
                       " does not start with '#': it is compiled as a pattern; split the "
                       "comment into lines of at most 510 characters, each starting with '#'");
            continue;
        }
        if (isComment(raw))
            continue; // every piece is a comment or empty: the loader skips them all
        c.warn(raw.lineno, "W-long",
               "a line of " + std::to_string(length) +
                   " characters (more than 510) is read in pieces of at most 511, loader lines " +
                   std::to_string(raw.lineno) + " to " + std::to_string(lines[last].lineno) +
                   ", each one compiled as a pattern of its own");
    }
}

// CR-LF endings leave a carriage return at the end of every pattern: one
// finding for the file, at its first such line.
void carriageReturns(const Context &c) {
    int first = 0;
    int count = 0;
    for (const RawLine &raw : c.list.lines()) {
        if (isComment(raw))
            continue;
        std::string text = patternText(raw);
        if (!text.empty() && text.back() == '\r' && count++ == 0)
            first = raw.lineno;
    }
    if (count == 1)
        c.warn(first, "W-crlf",
               "the line ends in a carriage return, which is part of the pattern (save the file "
               "with plain line feeds)");
    else if (count > 1)
        c.warn(first, "W-crlf",
               "the file has CR-LF line endings: " + std::to_string(count) +
                   " pattern lines end in a carriage return, which is part of each pattern, so "
                   "each one bans only cues that hold a carriage return (save the file with "
                   "plain line feeds, for example with sed -i 's/\\r$//' FILE)");
}

void strayBytes(const Context &c) {
    for (const RawLine &raw : c.list.lines()) {
        if (raw.bytes.empty() || isComment(raw))
            continue;
        std::string text = patternText(raw);
        if (text.empty())
            continue;
        if (raw.bytes.find('\0') != std::string::npos)
            c.warnAt(raw.lineno, static_cast<int>(raw.bytes.find('\0')) + 1, "W-nul",
                     "the line holds a NUL byte: the pattern ends there");
        std::size_t body = text.size() - (text.back() == '\r' ? 1 : 0);
        for (std::size_t k = 0; k < body; ++k) {
            auto b = static_cast<unsigned char>(text[k]);
            if ((b < 0x20 && b != '\t') || b == 0x7F) {
                c.warnAt(raw.lineno, static_cast<int>(k) + 1, "W-control",
                         "the pattern holds the control byte " + hexByte(b));
                break;
            }
        }
    }
}

// ---- The file's encoding ----

namespace {

constexpr char kPlainUtf8[] = "save the file as plain UTF-8 without a byte-order mark";

// A compressed or binary file, by the bytes it starts with.
const char *binaryKind(const std::string &head) {
    struct Magic {
        const char *bytes;
        std::size_t size;
        const char *kind;
    };
    static const Magic kMagic[] = {
        {"\x1f\x8b", 2, "gzip-compressed"},
        {"BZh", 3, "bzip2-compressed"},
        {"\xfd\x37\x7a\x58\x5a\x00", 6, "xz-compressed"},
        {"\x28\xb5\x2f\xfd", 4, "zstd-compressed"},
        {"PK\x03\x04", 4, "a zip archive"},
        {"\x7f"
         "ELF",
         4, "a program"},
    };
    for (const Magic &m : kMagic)
        if (head.compare(0, m.size, m.bytes, m.size) == 0)
            return m.kind;
    return nullptr;
}

// Bytes that are valid UTF-8 beyond ASCII (1), not valid UTF-8 (-1), or ASCII (0).
int utf8Kind(const std::string &text) {
    int kind = 0;
    for (std::size_t k = 0; k < text.size();) {
        auto b = static_cast<unsigned char>(text[k]);
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || k + n > text.size())
            return -1;
        for (std::size_t j = 1; j < n; ++j)
            if ((static_cast<unsigned char>(text[k + j]) & 0xC0) != 0x80)
                return -1;
        kind = n > 1 ? 1 : kind;
        k += n;
    }
    return kind;
}

} // namespace

// Latin-1 lines beside UTF-8 ones: said once, at the first line that is not UTF-8.
static void mixedEncodings(const Context &c) {
    int firstUtf8 = 0;
    int firstOther = 0;
    for (const RawLine &raw : c.list.lines()) {
        std::string bytes = raw.bytes.starts_with("\xef\xbb\xbf") ? raw.bytes.substr(3) : raw.bytes;
        int kind = utf8Kind(bytes);
        if (kind > 0 && firstUtf8 == 0)
            firstUtf8 = raw.lineno;
        if (kind < 0 && firstOther == 0)
            firstOther = raw.lineno;
    }
    if (firstUtf8 != 0 && firstOther != 0)
        c.warn(firstOther, "W-latin1",
               "the line is not UTF-8 (Latin-1 or another 8-bit encoding) while line " +
                   std::to_string(c.list.physical(firstUtf8)) +
                   " is UTF-8: a cue typed in one encoding never matches a pattern written in the "
                   "other; save the whole file as plain UTF-8");
}

// A byte-order mark, UTF-16, a binary or compressed file, and Latin-1 lines
// beside UTF-8 ones: each its own finding, with the fix.
void encoding(const Context &c) {
    const std::vector<RawLine> &lines = c.list.lines();
    if (lines.empty())
        return;
    const std::string &head = lines.front().bytes;
    if (const char *kind = binaryKind(head)) {
        c.fail(0, "E-binary",
               std::string("the file is ") + kind +
                   ", not a text of patterns: give the plug-in the plain text file");
        return;
    }
    if (head.starts_with("\xff\xfe") || head.starts_with("\xfe\xff")) {
        c.fail(0, "E-utf16",
               std::string("the file is UTF-16 text (") + (head[0] == '\xff' ? "little" : "big") +
                   "-endian, with a byte-order mark): every pattern holds NUL bytes and bans "
                   "nothing; " +
                   kPlainUtf8);
        return;
    }
    std::size_t nulLines = 0;
    for (const RawLine &raw : lines)
        nulLines += raw.bytes.find('\0') != std::string::npos ? 1 : 0;
    if (nulLines * 2 > lines.size() && lines.size() > 1) {
        c.fail(0, "E-utf16",
               "the file is UTF-16 or other NUL-rich text: " + std::to_string(nulLines) + " of " +
                   std::to_string(lines.size()) +
                   " lines hold NUL bytes, where each pattern ends; " + kPlainUtf8);
        return;
    }
    if (head.starts_with("\xef\xbb\xbf"))
        c.fail(lines.front().lineno, "E-bom",
               "the file starts with a UTF-8 byte-order mark, which is part of the first pattern "
               "(it then never matches what it looks like); " +
                   std::string(kPlainUtf8));
    mixedEncodings(c);
}

} // namespace hwre
