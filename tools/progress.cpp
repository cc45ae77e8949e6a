// The progress line (see progress.h).
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace hwtools {

namespace {
// Overwrites one status line on standard error at a limited rate; the destructor erases it only if
// update ever drew it.
constexpr auto kQuiet = std::chrono::seconds(1); // shorter work shows nothing
constexpr auto kRedraw = std::chrono::milliseconds(100);
} // namespace

Progress::Progress(std::string what)
    : what_(std::move(what)), terminal_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    if (shown_)
        std::fprintf(stderr, "\r\033[K");
}

void Progress::update(std::size_t done, std::size_t total) {
    if (!terminal_ || total == 0)
        return;
    auto now = std::chrono::steady_clock::now();
    // A call that comes too soon is dropped, not deferred, even the last one.
    if (now - start_ < kQuiet || (shown_ && now - drawn_ < kRedraw))
        return;
    drawn_ = now;
    shown_ = true;
    // Multiplies before the integer division: 50 of 200 gives 5000 / 200 = 25.
    std::fprintf(stderr, "\r%s: %zu of %zu (%zu%%)\033[K", what_.c_str(), done, total,
                 done * 100 / total);
    std::fflush(stderr);
}

} // namespace hwtools
