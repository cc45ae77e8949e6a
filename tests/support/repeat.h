// A text repeated: the long patterns and cues that the cost tests and the
// benchmarks build.
#ifndef HUSHWARDEN_TESTS_SUPPORT_REPEAT_H
#define HUSHWARDEN_TESTS_SUPPORT_REPEAT_H

#include <string>
#include <string_view>

namespace hwtest {

// s, n times over (nothing for n of 0 or less).
inline std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace hwtest

#endif // HUSHWARDEN_TESTS_SUPPORT_REPEAT_H
