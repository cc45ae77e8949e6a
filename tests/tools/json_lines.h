// A small strict JSON reader for checking hushwarden-host's --json output.
#ifndef HUSHWARDEN_TESTS_TOOLS_JSON_LINES_H
#define HUSHWARDEN_TESTS_TOOLS_JSON_LINES_H

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwtest {

// Holds a parsed JSON document as a tree and builds it from text by recursive descent, rejecting
// whatever its grammar does not accept. A node's type says which one of its value fields is
// meaningful; the others keep their defaults. JsonReader::parse is the way in: it makes a one-use
// reader whose value() picks a branch by the first character and calls itself for object members
// and array elements. The helpers share the cursor at_, and a failure records its reason in error_
// and returns false up the whole call chain, so parse can report reason and position together.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    // Numbers are held only as double, so integers beyond 2^53 may be rounded.
    double number = 0;
    std::string string; // bytes: \u00XX gives the byte XX
    std::vector<Json> array;
    std::map<std::string, Json> object;

    // On a node that is not an object the map is empty, so this gives nullptr. The pointer refers
    // into this node and must not outlive it.
    const Json *get(const std::string &key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &it->second;
    }
    // A value of another type gets the same marker as an absent key: str("id") on {"id":5} gives
    // "<missing id>".
    std::string str(const std::string &key) const {
        const Json *v = get(key);
        return v && v->type == Type::String ? v->string : "<missing " + key + ">";
    }
};

// Parses exactly one JSON value filling the whole text; nullopt when it is not
// valid JSON (error says where).
class JsonReader {
  public:
    // On success error is left as it was, so test the optional and not the string. The result owns
    // its strings and does not depend on text afterwards.
    static std::optional<Json> parse(std::string_view text, std::string &error) {
        JsonReader r{text};
        Json v;
        if (!r.value(v, 0)) {
            // at_ is where reading stopped, which can be just past the offending byte because
            // string() advances before it checks.
            error = r.error_ + " at byte " + std::to_string(r.at_);
            return std::nullopt;
        }
        // value() skips blanks before a value but not after it, so trailing ones are dropped here
        // before the end check.
        r.blanks();
        if (r.at_ != text.size()) {
            error = "text after the value at byte " + std::to_string(r.at_);
            return std::nullopt;
        }
        return v;
    }

  private:
    explicit JsonReader(std::string_view s) : s_(s) {}

    bool fail(const char *why) {
        error_ = why;
        return false;
    }
    void blanks() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    // substr clamps at the end of the text, so a cut-off "tru" simply compares unequal. What
    // follows the word is left to the caller: "nullx" fails in parse as text after the value.
    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word)
            return fail("bad literal");
        at_ += word.size();
        return true;
    }
    // Expects v to be freshly constructed, since it fills fields without clearing them. On failure
    // v may be half filled; parse then discards the whole tree.
    bool value(Json &v, int depth) {
        // Bounds the recursion, and so the stack use. The outermost value has depth 0, so 64
        // levels of arrays or objects can enclose a value and one more fails.
        if (depth > 64)
            return fail("nested too deep");
        blanks();
        if (at_ >= s_.size())
            return fail("missing value");
        char c = s_[at_];
        if (c == '{') {
            v.type = Json::Type::Object;
            ++at_;
            blanks();
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            for (;;) {
                blanks();
                std::string key;
                // The quote is tested first because string() skips one byte without looking at it.
                // If string() itself fails, its reason is replaced by this more general one. A
                // trailing comma, as in {"a":1,}, also ends here.
                if (at_ >= s_.size() || s_[at_] != '"' || !string(key))
                    return fail("object key expected");
                blanks();
                if (at_ >= s_.size() || s_[at_] != ':')
                    return fail("':' expected");
                ++at_;
                // Must come before v.object[key] below, which creates the entry; a repeated key
                // would otherwise be parsed into the existing node.
                if (v.object.count(key) != 0)
                    return fail("duplicate key");
                if (!value(v.object[key], depth + 1))
                    return false;
                blanks();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < s_.size() && s_[at_] == '}') {
                    ++at_;
                    return true;
                }
                return fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v.type = Json::Type::Array;
            ++at_;
            blanks();
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            for (;;) {
                // The element is parsed in place. The reference from back() stays valid because
                // the nested call grows only the element's own containers, not this array.
                v.array.emplace_back();
                if (!value(v.array.back(), depth + 1))
                    return false;
                blanks();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                if (at_ < s_.size() && s_[at_] == ']') {
                    ++at_;
                    return true;
                }
                return fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v.type = Json::Type::String;
            return string(v.string);
        }
        if (c == 't' || c == 'f') {
            v.type = Json::Type::Bool;
            v.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        // The type is not set because a fresh node is already Null.
        if (c == 'n')
            return literal("null");
        // Any other character lands here, so a stray one such as the ']' in [1,] is reported as
        // "bad number".
        return number(v);
    }
    bool number(Json &v) {
        std::size_t begin = at_;
        if (at_ < s_.size() && s_[at_] == '-')
            ++at_;
        if (at_ >= s_.size() || s_[at_] < '0' || s_[at_] > '9')
            return fail("bad number");
        // A leading zero stands alone. For "01" the number ends after the 0, and the 1 is then
        // rejected by the caller as unexpected text.
        if (s_[at_] == '0')
            ++at_;
        else
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
                ++at_;
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (at_ >= s_.size() || s_[at_] < '0' || s_[at_] > '9')
                return fail("bad fraction");
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
                ++at_;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
                ++at_;
            if (at_ >= s_.size() || s_[at_] < '0' || s_[at_] > '9')
                return fail("bad exponent");
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
                ++at_;
        }
        v.type = Json::Type::Number;
        // strtod needs a terminated string, which a string_view does not promise, hence the copy.
        // The syntax is already checked, so no end pointer is needed; a huge value such as 1e999
        // is accepted and becomes infinity.
        v.number = std::strtod(std::string(s_.substr(begin, at_ - begin)).c_str(), nullptr);
        return true;
    }
    // Appends the decoded bytes to out and leaves at_ just past the closing quote. The caller must
    // have seen the opening quote at at_.
    bool string(std::string &out) {
        ++at_; // the opening quote
        while (at_ < s_.size()) {
            // Unsigned, so that bytes from 0x80 up are not negative where char is signed and do
            // not fail the control character test below.
            unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return fail("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last byte leaves the loop and is reported as an unterminated
            // string.
            if (at_ >= s_.size())
                break;
            char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Checked once for all four digits, so the loop below can read without testing the
                // end.
                if (at_ + 4 > s_.size())
                    return fail("short \\u escape");
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = s_[at_++];
                    code <<= 4;
                    if (h >= '0' && h <= '9')
                        code |= static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        code |= static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        code |= static_cast<unsigned>(h - 'A' + 10);
                    else
                        return fail("bad \\u escape");
                }
                if (code > 0xFF)
                    return fail("\\u escape above 00ff (the output escapes bytes only)");
                out += static_cast<char>(code);
                break;
            }
            default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    // A view only: the text given to parse must stay alive while the reader runs.
    std::string_view s_;
    // Never passes s_.size(), which the substr calls rely on, as substr throws for a start beyond
    // the end.
    std::size_t at_ = 0;
    std::string error_;
};

} // namespace hwtest

#endif // HUSHWARDEN_TESTS_TOOLS_JSON_LINES_H
