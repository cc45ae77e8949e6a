// Session scripts of hushwarden-host: each directive (user, write, append, a
// message) read by a parser of its own into what the session runner sends.
#include "tools/script.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "host/m-protocol.h"
#include "tools/codes.h"

namespace hwhost {
namespace {

// A bad line: what is wrong with it.
struct BadLine {
    std::string what;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a line token by token; the text forms take the rest of the line verbatim.
struct Cursor {
    // A view of the caller's line: tokens and the rest point into it and must be copied with str()
    // to outlive it.
    std::string_view s;
    std::size_t pos = 0;

    void skipBlanks() {
        while (pos < s.size() && isBlank(s[pos]))
            ++pos;
    }
    // Skips leading blanks and returns the next run of other characters. An empty view means the
    // line is used up, so callers loop until they see one. pos is left right behind the token,
    // which rest() counts on.
    std::string_view token() {
        skipBlanks();
        std::size_t begin = pos;
        while (pos < s.size() && !isBlank(s[pos]))
            ++pos;
        return s.substr(begin, pos - begin);
    }
    // Everything after the token just read and the one blank behind it.
    std::string_view rest() const {
        // For "bob talk  hi" with talk just read, pos is on the first of the two blanks, and the
        // result is " hi" with the second one kept. At the end of the line the text is empty.
        return pos < s.size() ? s.substr(pos + 1) : std::string_view{};
    }
};

std::string str(std::string_view v) { return std::string(v); }

// One form of a message or directive: its words and usage, for the error texts.
struct Form {
    std::string name;  // "uLoc", "draw path", ...
    std::string usage; // "uLoc V H"
};

// Leaves the whole parse by exception, so the readers below need no error results and a
// half-filled directive is dropped by ScriptParser::parse.
[[noreturn]] void fail(const Form &form, const std::string &what) {
    throw BadLine{form.name + ": " + what + " (" + form.usage + ")"};
}

std::string_view need(Cursor &c, const Form &form, std::string_view what) {
    std::string_view tok = c.token();
    if (tok.empty())
        fail(form, "missing " + str(what));
    return tok;
}

void noMore(Cursor &c, const Form &form) {
    std::string_view tok = c.token();
    if (!tok.empty())
        fail(form, "unexpected argument '" + str(tok) + "'");
}

// Decimal with an optional '-', or hexadecimal after "0x".
int64_t number(std::string_view tok, const Form &form, std::string_view what, int64_t lo,
               int64_t hi) {
    std::string_view digits = tok;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    int base = 10;
    // The size test leaves a bare "0x" to the decimal reading, which stops at the x and is refused
    // below. The sign is taken off first, so "-0x10" gives -16.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Read as unsigned, so from_chars takes no second minus sign: "--5" is a bad number.
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // Overflow is kept apart from bad syntax, so a long run of digits is reported as out of range.
    // Magnitudes above the int64_t maximum count as overflow too, since the signed value below
    // could not hold them.
    bool tooBig = ec == std::errc::result_out_of_range ||
                  magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // from_chars stops at the first character it cannot use and reports success for "12a", so end
    // must also be compared with the end of the token.
    if (digits.empty() || (ec != std::errc{} && !tooBig) || end != digits.data() + digits.size())
        fail(form, "bad number '" + str(tok) + "' for " + str(what));
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    // tooBig is tested by itself because after a from_chars overflow magnitude is still 0, which
    // would pass a range that holds 0.
    if (tooBig || value < lo || value > hi)
        fail(form, str(what) + " " + str(tok) + " is out of range " + std::to_string(lo) + " to " +
                       std::to_string(hi));
    return value;
}

constexpr int64_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int64_t kI16Max = std::numeric_limits<int16_t>::max();
constexpr int64_t kU16Max = std::numeric_limits<uint16_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();

// The range given to number() is that of the result type, so the cast cannot change the value:
// 32768 is refused, not wrapped to -32768.
int16_t i16(Cursor &c, const Form &form, std::string_view what) {
    return static_cast<int16_t>(number(need(c, form, what), form, what, kI16Min, kI16Max));
}
int32_t i32(Cursor &c, const Form &form, std::string_view what) {
    return static_cast<int32_t>(number(need(c, form, what), form, what, kI32Min, kI32Max));
}
uint32_t u32(Cursor &c, const Form &form, std::string_view what) {
    return static_cast<uint32_t>(number(need(c, form, what), form, what, 0, kU32Max));
}

using standin::Bytes;

using hwtools::Json;

// The props of usrD and usrP: that many zeroed AssetSpec entries, when the count
// is one a client could wear (0..9); otherwise none.
bool propEntries(Bytes &out, int32_t nbrProps) {
    // The zeroed entries go behind the count the caller has already put in out. A count outside
    // 0..9 is sent as it stands with nothing after it, and the false result is kept in the fields
    // so that rendering() can say so.
    if (nbrProps >= 0 && nbrProps <= 9) {
        out.zeros(static_cast<std::size_t>(nbrProps) * sizeof(AssetSpec));
        return true;
    }
    return false;
}

// The usage of a message code, from the table: "uLoc V H".
Form formOf(std::string_view code) {
    const hwtools::MessageCode *entry = hwtools::findMessageCode(code);
    std::string usage(code);
    if (entry != nullptr) {
        usage += ' ';
        usage += entry->args;
    }
    return Form{std::string(code), usage};
}

// dataLength counts the bytes that follow the DrawRecord, not the record itself. Both values are
// narrowed to 16 bits, so a drawCmd of 65535 is stored as -1.
DrawRecord drawRecord(int drawCmd, std::size_t dataLength) {
    DrawRecord rec{};
    rec.drawCmd = static_cast<int16_t>(drawCmd);
    rec.cmdLength = static_cast<uint16_t>(dataLength);
    return rec;
}

// Builds the payload in out and hands it to send only at the end, together with fields that repeat
// the values for the records. The first word picks one of three shapes: a path with points, an
// ellipse of fixed length, or a bare record for a named or numbered command.
void parseDraw(Cursor &c, SendDirective &send) {
    const Form general = formOf("draw");
    std::string_view kind = need(c, general,
                                 "the drawing (path, ellipse, shape, text, "
                                 "detonate, delete or a number)");
    Bytes out;
    if (kind == "path") {
        const Form form{"draw path", "draw path PEN NPTS"};
        int16_t pen = i16(c, form, "PEN");
        int16_t npts = i16(c, form, "NPTS");
        noMore(c, form);
        // A count outside 0..kMaxPathPoints is still written into nbrPts, but with no points
        // behind it, so a script can send a header whose count and data disagree.
        bool withPoints = npts >= 0 && npts <= kMaxPathPoints;
        std::size_t nPoints = withPoints ? static_cast<std::size_t>(npts) : 0;
        DrawRecordExt_path path{};
        // Each point takes 4 bytes: with 3 points the length is the path header without its
        // DrawRecord, plus 12.
        path.command = drawRecord(DC_Path, sizeof path - sizeof(DrawRecord) + 4 * nPoints);
        path.penSize = pen;
        path.nbrPts = npts;
        out.put(path).zeros(4 * nPoints);
        send.fields = {
            {"drawing", "path"}, {"penSize", pen}, {"nbrPts", npts}, {"pointsWritten", withPoints}};
    } else if (kind == "ellipse") {
        const Form form{"draw ellipse", "draw ellipse PEN"};
        int16_t pen = i16(c, form, "PEN");
        noMore(c, form);
        // The screening takes an ellipse of exactly 21 bytes: the record, pen size,
        // point count, colour and the first byte of the bounds.
        constexpr std::size_t kEllipseLength = 21;
        DrawRecordExt_ellipse ellipse{};
        ellipse.command = drawRecord(DC_Ellipse, kEllipseLength - sizeof(DrawRecord));
        ellipse.penSize = pen;
        out.put(ellipse);
        out.b.resize(kEllipseLength);
        send.fields = {{"drawing", "ellipse"}, {"penSize", pen}};
    } else {
        static const std::pair<const char *, int> named[] = {{"shape", DC_Shape},
                                                             {"text", DC_Text},
                                                             {"detonate", DC_Detonate},
                                                             {"delete", DC_Delete}};
        // -1 means that no name matched; this needs the DC_ values in the table not to be
        // negative.
        int cmd = -1;
        for (const auto &[name, value] : named)
            if (kind == name)
                cmd = value;
        std::string label = str(kind);
        std::string usage = "draw ";
        usage += label;
        const Form form{usage, usage};
        if (cmd < 0) {
            const Form numeric{"draw", general.usage};
            // A number must begin with a digit or a minus sign; other words get the message about
            // an unknown drawing instead of one about a bad number.
            std::string_view first = kind.substr(0, 1);
            if (first.empty() || (first != "-" && (first[0] < '0' || first[0] > '9')))
                fail(numeric, "unknown drawing '" + label + "'");
            // The range joins the signed and unsigned 16-bit spellings: -1 and 65535 give the same
            // drawCmd in the record, while the fields keep the value the script gave.
            cmd = static_cast<int>(number(kind, numeric, "N", kI16Min, kU16Max));
            label = "command";
        }
        noMore(c, form);
        out.put(drawRecord(cmd, 0));
        send.fields = {{"drawing", label}, {"drawCmd", cmd}};
    }
    send.payload = std::move(out.b);
}

// The XString of the encoded codes: prefix P = n + 3, the n encoded bytes, one
// more (zero) byte.
void putXString(Bytes &out, std::string_view text, const Form &form) {
    // The largest text whose size plus the bias still fits 16 bits; a longer one would wrap the
    // prefix.
    constexpr std::size_t kMaxText = kU16Max - XSTRING_PREFIX_BIAS;
    if (text.size() > kMaxText)
        fail(form, "a text of " + std::to_string(text.size()) +
                       " bytes does not fit the length prefix (at most " +
                       std::to_string(kMaxText) + ")");
    // For "hello" the prefix is 5 + 3 = 8, which is also the size of the whole XString: 2 prefix
    // bytes, 5 encoded, 1 zero.
    out.put(static_cast<uint16_t>(text.size() + XSTRING_PREFIX_BIAS));
    out.bytes(standin::encodeCString(text));
    out.zeros(1);
}

void putText(Bytes &out, std::string_view text) {
    out.b.insert(out.b.end(), text.begin(), text.end());
    out.b.push_back(0);
}

// Takes the bytes as given, with no layout and no look at the message table. Digits may be split
// into tokens at will as long as each token holds whole bytes: "0102 03" gives three bytes. No hex
// at all gives an empty payload.
void parseRaw(Cursor &c, SendDirective &send) {
    const Form form{"raw", "raw CODE HEX..."};
    std::string_view code = need(c, form, "CODE");
    auto value = standin::eventCode(code);
    if (!value)
        fail(form, "the code '" + str(code) + "' is not four characters");
    send.code = *value;
    send.raw = true;
    for (std::string_view tok = c.token(); !tok.empty(); tok = c.token()) {
        if (tok.size() % 2 != 0)
            fail(form, "'" + str(tok) + "' has an odd number of hex digits");
        for (std::size_t i = 0; i < tok.size(); i += 2) {
            unsigned byte = 0;
            // from_chars stops at a character that is no hex digit, so for "1g" end falls one
            // short and the pair is refused.
            auto [end, ec] = std::from_chars(tok.data() + i, tok.data() + i + 2, byte, 16);
            if (ec != std::errc{} || end != tok.data() + i + 2)
                fail(form, "bad hex '" + str(tok) + "'");
            send.payload.push_back(static_cast<unsigned char>(byte));
        }
    }
}

// Pieces put together by appending (operator+ on temporaries trips a false
// -Wrestrict of g++ 12 at -O3).
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts)
        out += p;
    return out;
}

std::string position(const Json &f) {
    return join({"(", std::to_string(f.value("v", 0)), ",", std::to_string(f.value("h", 0)), ")"});
}

std::string rawRendering(const std::vector<unsigned char> &payload) {
    std::size_t n = payload.size();
    std::string r = "raw, ";
    if (n == 0)
        r += "no bytes";
    else if (n == 1)
        r += "1 byte";
    else
        r += join({std::to_string(n), " bytes"});
    constexpr std::size_t kShown = 16;
    for (std::size_t i = 0; i < n && i < kShown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", payload[i]);
        r += i == 0 ? ": " : " ";
        r += hex;
    }
    if (n > kShown)
        r += " ...";
    return r;
}

std::string text(const Json &f) { return hwtools::quote(hwtools::bytesOf(f.at("text"))); }

} // namespace

// Works from send.fields, the values the parser stored, and not from the payload, so the keys here
// must match those set in parseNumbers, parseTexts and parseDraw; a numeric key that does not
// match shows as 0 rather than failing. Raw sends and codes outside the table are shown as hex.
std::string rendering(const SendDirective &send) {
    const Json &f = send.fields;
    const hwtools::MessageCode *entry = hwtools::findMessageCode(standin::eventName(send.code));
    if (send.raw || entry == nullptr)
        return rawRendering(send.payload);
    auto n = [&](const char *key) { return std::to_string(f.value(key, 0LL)); };
    switch (entry->layout) {
    case hwtools::Layout::Move: return position(f);
    case hwtools::Layout::Face: return join({"face ", n("face")});
    case hwtools::Layout::Color: return join({"color ", n("color")});
    case hwtools::Layout::Description:
        return join({"face ", n("face"), ", color ", n("color"), ", ", n("nbrProps"), " props",
                     f.value("entriesWritten", true) ? "" : " (no entries written)"});
    case hwtools::Layout::Props:
        return join({n("nbrProps"), " props",
                     f.value("entriesWritten", true) ? "" : " (no entries written)"});
    case hwtools::Layout::PropMove: return join({"prop ", n("propNum"), " to ", position(f)});
    case hwtools::Layout::PropNew: {
        char crc[16];
        std::snprintf(crc, sizeof crc, "0x%08llx", f.value("crc", 0ULL));
        return join({"prop ", n("id"), "/", crc, " at ", position(f)});
    }
    case hwtools::Layout::Draw: {
        std::string drawing = f.value("drawing", "");
        if (drawing == "path")
            return join({"path pen ", n("penSize"), ", ", n("nbrPts"), " points",
                         f.value("pointsWritten", true) ? "" : " (none written)"});
        if (drawing == "ellipse")
            return join({"ellipse pen ", n("penSize")});
        if (drawing == "command") {
            char hex[16];
            // The mask folds a negative command to its 16-bit form, so -1 and 65535 both show as
            // 0xffff.
            std::snprintf(hex, sizeof hex, "0x%04x", f.value("drawCmd", 0U) & 0xFFFFu);
            return join({"command ", hex});
        }
        return drawing;
    }
    case hwtools::Layout::Text: return text(f);
    case hwtools::Layout::Whisper: return join({"to ", send.target, " ", text(f)});
    case hwtools::Layout::EncodedText: return join({"encoded ", text(f)});
    case hwtools::Layout::EncodedWhisper: return join({"to ", send.target, ", encoded ", text(f)});
    }
    return rawRendering(send.payload);
}

namespace {

using Users = std::map<std::string, int, std::less<>>;

// `user NAME [ATTR=VALUE...]`: one attribute into the wanted user.
void userAttribute(standin::UserSpec &wanted, const std::string &key, std::string_view value,
                   const Form &form) {
    // parseUser has already checked key against the five known names, so whatever is left at the
    // end is pos.
    if (key == "flags")
        wanted.flags = static_cast<uint16_t>(number(value, form, "flags", 0, kU16Max));
    else if (key == "face")
        wanted.face = static_cast<int16_t>(number(value, form, "face", kI16Min, kI16Max));
    else if (key == "color")
        wanted.color = static_cast<int16_t>(number(value, form, "color", kI16Min, kI16Max));
    else if (key == "props")
        wanted.nbrProps = static_cast<uint16_t>(number(value, form, "props", 0, kU16Max));
    else {
        // "pos=10,-5" splits at the first comma into V 10 and H -5; a second comma ends up in the
        // H part and makes it a bad number.
        auto comma = value.find(',');
        if (comma == std::string_view::npos)
            fail(form, "pos needs V,H, not '" + str(value) + "'");
        wanted.pos.v =
            static_cast<int16_t>(number(value.substr(0, comma), form, "pos V", kI16Min, kI16Max));
        wanted.pos.h =
            static_cast<int16_t>(number(value.substr(comma + 1), form, "pos H", kI16Min, kI16Max));
    }
}

// Checks the name first, then the attributes, and enters the user into users only at the end, so a
// line refused half-way declares nothing and the name stays free for a later line.
void parseUser(Cursor &c, Directive &d, Users &users) {
    d.kind = Directive::Kind::User;
    const Form form{"user", "user NAME [flags=N] [face=N] [color=N] [props=N] [pos=V,H]"};
    std::string_view name = need(c, form, "NAME");
    if (name.size() >= sizeof(UserRec::name))
        fail(form, "the name '" + str(name) + "' is longer than " +
                       std::to_string(sizeof(UserRec::name) - 1) + " characters");
    // parse() tests these words before it looks for a sender, so a user named like this could
    // never send.
    if (name == "user" || name == "write" || name == "append")
        fail(form, "'" + str(name) + "' is a directive word, not a name");
    if (name.find('\0') != std::string_view::npos)
        fail(form, "the name holds a NUL byte");
    if (auto it = users.find(name); it != users.end())
        fail(form, "'" + str(name) + "' is already declared on line " + std::to_string(it->second));
    standin::UserSpec &wanted = d.user.wanted;
    wanted.name = str(name);
    std::vector<std::string> seen;
    for (std::string_view attr = c.token(); !attr.empty(); attr = c.token()) {
        auto eq = attr.find('=');
        std::string key = str(attr.substr(0, eq));
        if (eq == std::string_view::npos ||
            (key != "flags" && key != "face" && key != "color" && key != "props" && key != "pos"))
            fail(form, "unknown attribute '" + str(attr) + "'");
        for (const auto &k : seen)
            if (k == key)
                fail(form, key + " is given twice");
        seen.push_back(key);
        userAttribute(wanted, key, attr.substr(eq + 1), form);
    }
    users.emplace(wanted.name, d.line);
}

// `write FILE TEXT...` or `append FILE TEXT...`
void parseFile(Cursor &c, std::string_view word, Directive &d) {
    // Only records the change; Sandbox::change carries it out during the session. By its spelling
    // the path must stay below the script's folder, so an absolute path or a ".." part is refused
    // here.
    d.kind = Directive::Kind::File;
    d.file.append = word == "append";
    const Form form{str(word), str(word) + " FILE TEXT..."};
    std::string_view path = need(c, form, "FILE");
    if (path.front() == '/')
        fail(form, "'" + str(path) + "' is not a relative path");
    if (path.back() == '/' || path.find('\0') != std::string_view::npos)
        fail(form, "'" + str(path) + "' is not a file name");
    // Compares whole parts between slashes, so "a/../b" is refused and "a..b" passes. At the last
    // part slash is the path's size, at becomes size + 1 and the loop ends.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = std::min(path.find('/', at), path.size());
        if (path.substr(at, slash - at) == "..")
            fail(form, "'" + str(path) + "' leaves the script's folder");
        at = slash + 1;
    }
    d.file.path = str(path);
    d.file.text = str(c.rest());
}

// The message forms of fixed numeric fields, each read into out and f.
void parseNumbers(Cursor &c, hwtools::Layout layout, const Form &form, Bytes &out, Json &f) {
    // Each case reads its fields, then calls noMore, and only then writes. The puts follow the
    // order of the fields in the message, so they must not be swapped.
    switch (layout) {
    case hwtools::Layout::Move: {
        int16_t v = i16(c, form, "V");
        int16_t h = i16(c, form, "H");
        noMore(c, form);
        out.put(v).put(h);
        f = {{"v", v}, {"h", h}};
        return;
    }
    case hwtools::Layout::Face:
    case hwtools::Layout::Color: {
        bool face = layout == hwtools::Layout::Face;
        int16_t value = i16(c, form, face ? "FACE" : "COLOR");
        noMore(c, form);
        out.put(value);
        f = {{face ? "face" : "color", value}};
        return;
    }
    case hwtools::Layout::Description: {
        int16_t face = i16(c, form, "FACE");
        int16_t color = i16(c, form, "COLOR");
        int32_t props = i32(c, form, "NPROPS");
        noMore(c, form);
        out.put(face).put(color).put(props);
        // propEntries appends to out while this list is built, so the put of the count above must
        // stay ahead of it.
        f = {{"face", face},
             {"color", color},
             {"nbrProps", props},
             {"entriesWritten", propEntries(out, props)}};
        return;
    }
    case hwtools::Layout::Props: {
        int32_t props = i32(c, form, "NPROPS");
        noMore(c, form);
        out.put(props);
        f = {{"nbrProps", props}, {"entriesWritten", propEntries(out, props)}};
        return;
    }
    case hwtools::Layout::PropMove: {
        int32_t prop = i32(c, form, "PROPNUM");
        int16_t v = i16(c, form, "V");
        int16_t h = i16(c, form, "H");
        noMore(c, form);
        out.put(prop).put(v).put(h);
        f = {{"propNum", prop}, {"v", v}, {"h", h}};
        return;
    }
    case hwtools::Layout::PropNew: {
        int32_t id = i32(c, form, "ID");
        uint32_t crc = u32(c, form, "CRC");
        int16_t v = i16(c, form, "V");
        int16_t h = i16(c, form, "H");
        noMore(c, form);
        out.put(AssetSpec{id, crc}).put(v).put(h);
        f = {{"id", id}, {"crc", crc}, {"v", v}, {"h", h}};
        return;
    }
    case hwtools::Layout::Draw:
    case hwtools::Layout::Whisper:
    case hwtools::Layout::EncodedWhisper:
    case hwtools::Layout::Text:
    case hwtools::Layout::EncodedText: return; // not numeric: parseSend reads them
    }
}

// The message forms whose text is the rest of the line.
void parseTexts(Cursor &c, hwtools::Layout layout, const Form &form, SendDirective &send,
                const Users &users, Bytes &out) {
    Json &f = send.fields;
    bool whisper = layout == hwtools::Layout::Whisper || layout == hwtools::Layout::EncodedWhisper;
    bool encoded =
        layout == hwtools::Layout::EncodedWhisper || layout == hwtools::Layout::EncodedText;
    if (whisper) {
        send.target = str(need(c, form, "TARGET"));
        // The target must be declared before this line, because Session::run later looks it up by
        // name and uses the result without a test.
        if (users.count(send.target) == 0)
            fail(form, "unknown user '" + send.target + "'");
        out.put(uint32_t{0}); // the target's userID, filled in when sent
    }
    // The cursor is behind the last token read, the target of a whisper or else the code, so the
    // text starts one blank after it and keeps its inner and trailing blanks.
    std::string_view text = c.rest();
    if (encoded)
        putXString(out, text, form);
    else
        putText(out, text);
    f = whisper ? Json{{"target", hwtools::bytes(send.target)}, {"text", hwtools::bytes(text)}}
                : Json{{"text", hwtools::bytes(text)}};
}

// Must agree with the cases parseNumbers passes over: a text layout missing here would yield an
// empty payload and no error.
bool isTextLayout(hwtools::Layout layout) {
    return layout == hwtools::Layout::Whisper || layout == hwtools::Layout::EncodedWhisper ||
           layout == hwtools::Layout::Text || layout == hwtools::Layout::EncodedText;
}

// `NAME CODE ARGS...` or `NAME raw CODE HEX...`
void parseSend(Cursor &c, std::string_view sender, Directive &d, const Users &users) {
    // The order matters: the sender is checked, then raw is taken out before the table lookup,
    // since it is a word of its own and no message code, then the layout picks the parser.
    // parseRaw and parseDraw fill send.payload themselves; the others write to out, which is moved
    // over at the end.
    SendDirective &send = d.send;
    send.sender = str(sender);
    if (users.count(send.sender) == 0)
        throw BadLine{"unknown user '" + send.sender + "' (declare it first: user " + send.sender +
                      ")"};
    std::string_view code = c.token();
    if (code.empty())
        throw BadLine{"missing the message code after '" + send.sender + "'"};
    if (code == "raw") {
        parseRaw(c, send);
        return;
    }
    const hwtools::MessageCode *entry = hwtools::findMessageCode(code);
    if (entry == nullptr) {
        std::string list;
        for (const auto &known : hwtools::messageCodes()) {
            list += ' ';
            list += known.code;
        }
        throw BadLine{"unknown code '" + str(code) + "' (one of" + list + ", or raw CODE HEX...)"};
    }
    // The optional is used without a test, so each code in the table must be one that eventCode
    // accepts, which means four characters.
    send.code = *standin::eventCode(code);
    const Form form = formOf(code);
    if (entry->layout == hwtools::Layout::Draw) {
        parseDraw(c, send);
        return;
    }
    Bytes out;
    if (isTextLayout(entry->layout))
        parseTexts(c, entry->layout, form, send, users, out);
    else
        parseNumbers(c, entry->layout, form, out, send.fields);
    send.payload = std::move(out.b);
}

} // namespace

std::optional<Directive> ScriptParser::parse(std::string_view line, int lineNumber,
                                             std::string &error) {
    error.clear();
    // Scripts saved with CRLF leave a carriage return here, which would otherwise join the last
    // token or the text.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    Cursor c{line};
    c.skipBlanks();
    if (c.pos >= line.size() || line[c.pos] == '#')
        return std::nullopt;

    Directive d;
    d.line = lineNumber;
    try {
        // Anything but the three directive words is read as a sender's name, so a misspelt
        // directive is reported as an unknown user.
        std::string_view first = c.token();
        if (first == "user")
            parseUser(c, d, users_);
        else if (first == "write" || first == "append")
            parseFile(c, first, d);
        else
            parseSend(c, first, d, users_);
        return d;
    } catch (const BadLine &bad) {
        error = bad.what;
        return std::nullopt;
    }
}

} // namespace hwhost
