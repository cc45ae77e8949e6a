// A progress line on standard error for work that takes more than a second,
// shown only on a terminal, redrawn in place and wiped when the work is done.
#ifndef HUSHWARDEN_TOOLS_PROGRESS_H
#define HUSHWARDEN_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace hwtools {

class Progress {
  public:
    explicit Progress(std::string what);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // done of total so far; drawn after the first second, at most ten times a second.
    void update(std::size_t done, std::size_t total);
    // update as a callable, for work that takes one.
    std::function<void(std::size_t, std::size_t)> counter() {
        return [this](std::size_t done, std::size_t total) { update(done, total); };
    }

  private:
    std::string what_;
    bool terminal_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
};

} // namespace hwtools

#endif // HUSHWARDEN_TOOLS_PROGRESS_H
