// The table of message codes that session scripts name, and its look-ups.
#include "tools/codes.h"

namespace hwtools {
namespace {

// Holds the message codes as constant data and hands them out in two ways: the whole table as a
// view, or one entry found by its code. Both lead into the same static array, so nothing is copied
// and the results stay valid until the program ends. Rows carry only text and a Layout tag; no
// payload is built here.
constexpr MessageCode kCodes[] = {
    {"uLoc", Layout::Move, "V H", "pos.v, pos.h (signed 16-bit each)"},
    {"usrF", Layout::Face, "FACE", "faceNbr (signed 16-bit)"},
    {"usrC", Layout::Color, "COLOR", "colorNbr (signed 16-bit)"},
    {"usrD", Layout::Description, "FACE COLOR NPROPS",
     "faceNbr, colorNbr (signed 16-bit), nbrProps (signed 32-bit), NPROPS zeroed AssetSpecs "
     "when 0 to 9"},
    {"usrP", Layout::Props, "NPROPS",
     "nbrProps (signed 32-bit), NPROPS zeroed AssetSpecs when 0 to 9"},
    {"mPrp", Layout::PropMove, "PROPNUM V H", "propNum (signed 32-bit), pos.v, pos.h"},
    {"nPrp", Layout::PropNew, "ID CRC V H", "propSpec.id, propSpec.crc (32-bit), pos.v, pos.h"},
    {"draw", Layout::Draw, "path PEN NPTS | ellipse PEN | shape|text|detonate|delete|N",
     "a DrawRecord and the drawing's data"},
    {"talk", Layout::Text, "TEXT...", "the text and a NUL"},
    {"whis", Layout::Whisper, "TARGET TEXT...", "the target's userID, the text and a NUL"},
    {"gmsg", Layout::Text, "TEXT...", "the text and a NUL"},
    {"rmsg", Layout::Text, "TEXT...", "the text and a NUL"},
    {"xtlk", Layout::EncodedText, "TEXT...", "the encoded text as an XString"},
    {"xwis", Layout::EncodedWhisper, "TARGET TEXT...",
     "the target's userID, then the encoded text as an XString"},
};

} // namespace

std::span<const MessageCode> messageCodes() { return kCodes; }

// The scan compares whole strings and case counts, so "uLoc" finds the first row while "uloc" or
// "uLo" gives null.
const MessageCode *findMessageCode(std::string_view code) {
    for (const MessageCode &c : kCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

} // namespace hwtools
