// The output sink: JSON lines as they are, or text through the renderer;
// and the byte-exact string forms the tools share.
#include "tools/sink.h"

namespace hwtools {
namespace {

// Control bytes, 0x7F and everything above come out as \x and two digits, so the result is plain
// ASCII.
void escapeInto(std::string &out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    if (c < 0x20 || c >= 0x7F) {
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

} // namespace

// Each byte becomes the code point of the same value: 0xE9 turns into the pair C3 A9.
Json bytes(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Json(std::move(utf8));
}

std::string bytesOf(const Json &value) {
    const std::string &utf8 = value.get_ref<const std::string &>();
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            // C2 and C3 lead exactly the code points 0x80 to 0xFF; for C3 A9, 0xC0 | 0x29 gives
            // back 0xE9.
            out += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        } else {
            // A code point beyond one byte becomes a single question mark, and its continuation
            // bytes are skipped.
            out += '?';
            while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

// The limit counts bytes before escaping; a cut text is followed by its full length.
std::string quote(std::string_view text, std::size_t limit) {
    std::string out = "\"";
    std::string_view shown = text.substr(0, limit);
    for (unsigned char c : shown)
        escapeInto(out, c);
    out += '"';
    if (shown.size() < text.size()) {
        out += "... (";
        out += std::to_string(text.size());
        out += " bytes)";
    }
    return out;
}

// Quotes and backslashes stay bare here, as no quotes surround the result.
std::string printable(std::string_view text, bool keepTabs) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || (keepTabs && c == '\t'))
            out += static_cast<char>(c);
        else
            escapeInto(out, c);
    }
    return out;
}

void Sink::emit(const Json &record) {
    std::string out;
    if (format_ == Format::JsonLines) {
        // ensure_ascii: every code point above 0x7E as \u00XX; bytes() keeps it valid UTF-8.
        out = record.dump(-1, ' ', true);
        out += '\n';
    } else {
        text_(record, out);
    }
    std::fwrite(out.data(), 1, out.size(), out_);
    // Flushing each record means the output so far survives if the plug-in later brings the
    // process down.
    std::fflush(out_);
}

} // namespace hwtools
