// Reading a fuzz input: NUL-separated fields.
#ifndef HUSHWARDEN_FUZZ_INPUT_H
#define HUSHWARDEN_FUZZ_INPUT_H

#include <cstdint>
#include <string>

namespace fuzzin {

// The bytes from p up to the next NUL or end; p moves past that NUL.
inline std::string field(const uint8_t *&p, const uint8_t *end) {
    std::string s;
    while (p < end && *p != 0)
        s += static_cast<char>(*p++);
    if (p < end)
        ++p;
    return s;
}

} // namespace fuzzin

#endif // HUSHWARDEN_FUZZ_INPUT_H
