// Session scripts of hushwarden-host: one directive a line, parsed into what
// the session runner carries out.
#ifndef HUSHWARDEN_TOOLS_SCRIPT_H
#define HUSHWARDEN_TOOLS_SCRIPT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.h"
#include "tools/sink.h"

namespace hwhost {

// A friendly 'draw path' writes its points only up to this count.
inline constexpr int kMaxPathPoints = 1000;

// `user NAME [flags=N] [face=N] [color=N] [props=N] [pos=V,H]`
struct UserDirective {
    standin::UserSpec wanted;
};

// `NAME CODE ARGS...` or `NAME raw CODE HEX...`
struct SendDirective {
    std::string sender;
    uint32_t code = 0;
    bool raw = false;
    std::vector<unsigned char> payload;
    // For 'whis' and 'xwis': the addressee, whose userID goes into payload bytes 0..3
    // when the message is sent.
    std::string target;
    // What the script line said, as plain values: {"v": 1, "h": 2}, {"text": "..."}, ...
    hwtools::Json fields = hwtools::Json::object();
};

// The short form of a message that the text output shows: "(384,20)", "face 3",
// "\"hello\"", "raw, 3 bytes: 00 01 02"; long texts are cut.
std::string rendering(const SendDirective &send);

// `write FILE TEXT...` or `append FILE TEXT...`
struct FileDirective {
    bool append = false;
    std::string path; // relative to the script's folder, without ".."
    std::string text; // one line; the newline is added when written
};

struct Directive {
    enum class Kind { User, Send, File };
    Kind kind = Kind::Send;
    int line = 0;
    UserDirective user;
    SendDirective send;
    FileDirective file;
};

// Parses lines in order; remembers the users declared so far, so that a line
// naming an undeclared user is refused.
class ScriptParser {
  public:
    // nullopt with error empty: a blank or comment line. nullopt with error set:
    // a bad line (error says what is wrong, without the FILE:LINE: part).
    std::optional<Directive> parse(std::string_view line, int lineNumber, std::string &error);

    bool knows(const std::string &name) const { return users_.count(name) != 0; }

  private:
    std::map<std::string, int, std::less<>> users_;
};

} // namespace hwhost

#endif // HUSHWARDEN_TOOLS_SCRIPT_H
