// The tools' one way out: every record is a JSON object, written either as one
// JSON line or as the text lines a renderer makes of it.
#ifndef HUSHWARDEN_TOOLS_SINK_H
#define HUSHWARDEN_TOOLS_SINK_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hwtools {

// Fields keep the order they were added in, so the JSON reads like the text.
using Json = nlohmann::ordered_json;

enum class Format { Text, JsonLines };

// Texts longer than this are cut in the text form, with a marker that gives
// the whole length; the JSON form always carries them whole.
inline constexpr std::size_t kShownBytes = 320;

// A byte string as a JSON string: byte b becomes the code point U+00bb, so any
// bytes come back exactly (bytesOf), and the output stays ASCII.
Json bytes(std::string_view text);
// The bytes of a string that bytes() made; a code point above U+00FF gives '?'.
std::string bytesOf(const Json &value);

// A text in double quotes: '"' and '\\' escaped, tab, line feed and carriage
// return as \t, \n, \r, every other byte outside 0x20..0x7E as \xNN. A text
// longer than limit bytes shows its first limit bytes, then `... (N bytes)`.
std::string quote(std::string_view text, std::size_t limit = kShownBytes);
// The text with every byte outside 0x20..0x7E written as an escape as in
// quote, but no quotes around it (and tabs kept when asked); for messages that
// name a user's input and for listings.
std::string printable(std::string_view text, bool keepTabs = false);

// Turns one record into its text lines, each ended by a line feed.
using TextRenderer = void (*)(const Json &record, std::string &out);

class Sink {
  public:
    Sink(std::FILE *out, Format format, TextRenderer text)
        : out_(out), format_(format), text_(text) {}

    // JSON: the record as one line. Text: the renderer's lines. Flushed at once,
    // so that a prompt and a pipe see each record as it happens.
    void emit(const Json &record);
    Format format() const { return format_; }

  private:
    std::FILE *out_;
    Format format_;
    TextRenderer text_;
};

} // namespace hwtools

#endif // HUSHWARDEN_TOOLS_SINK_H
