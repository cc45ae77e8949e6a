// The message codes that session scripts send by name: the one table that the
// script parser, the help and the renderings read.
#ifndef HUSHWARDEN_TOOLS_CODES_H
#define HUSHWARDEN_TOOLS_CODES_H

#include <span>
#include <string_view>

namespace hwtools {

enum class Layout {
    Move,          // uLoc
    Face,          // usrF
    Color,         // usrC
    Description,   // usrD
    Props,         // usrP
    PropMove,      // mPrp
    PropNew,       // nPrp
    Draw,          // draw
    Text,          // talk, gmsg, rmsg
    Whisper,       // whis
    EncodedText,   // xtlk
    EncodedWhisper // xwis
};

struct MessageCode {
    std::string_view code; // the four characters
    Layout layout;
    std::string_view args;    // the script's arguments after the code
    std::string_view payload; // what the payload holds, in native byte order
};

// In the order the help lists them.
std::span<const MessageCode> messageCodes();
// The entry for a code, or null.
const MessageCode *findMessageCode(std::string_view code);

} // namespace hwtools

#endif // HUSHWARDEN_TOOLS_CODES_H
