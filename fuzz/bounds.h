// What one fuzz input may take, by the plug-in's own bounds for what it did,
// and what the plug-in took of it: the targets add to it, the replay driver
// (replay_main.cpp) clears it before each input and holds the one to the other.
//
// The bounds are those the plug-in keeps on a machine three times slower than
// the benchmark's, taken as they are: a load or reload 50 ms and 1 us a byte of
// its file, a message 1 ms, a command's answer besides that 5 us for each call
// to the host it makes (each line that `list` sends, each log line: about
// 0.3 to 0.8 us here). Only the time inside the plug-in's calls counts against
// them, never the targets' own checks.
#ifndef HUSHWARDEN_FUZZ_BOUNDS_H
#define HUSHWARDEN_FUZZ_BOUNDS_H

#include <cstddef>

namespace fuzzbound {

constexpr double kLoadUs = 50000;    // a load or reload
constexpr double kLoadUsPerByte = 1; // and each byte of its file
constexpr double kMessageUs = 1000;  // a message
constexpr double kHostCallUs = 5;    // each call to the host that a message makes

struct Limit {
    double boundUs = 0; // what the input's calls may take in all
    double spentUs = 0; // what they took
    unsigned loads = 0, messages = 0;
};

inline Limit &limit() {
    static Limit l;
    return l;
}

inline void noteLoad(std::size_t fileBytes, double us) {
    Limit &l = limit();
    l.boundUs += kLoadUs + kLoadUsPerByte * static_cast<double>(fileBytes);
    l.spentUs += us;
    ++l.loads;
}

// A message that made hostCalls calls to the host; reloadBytes: the file it
// reloaded, if it did (reloaded), counted as a load besides the message.
inline void noteMessage(std::size_t hostCalls, double us, bool reloaded = false,
                        std::size_t reloadBytes = 0) {
    Limit &l = limit();
    l.boundUs += kMessageUs + kHostCallUs * static_cast<double>(hostCalls);
    if (reloaded) {
        l.boundUs += kLoadUs + kLoadUsPerByte * static_cast<double>(reloadBytes);
        ++l.loads;
    }
    l.spentUs += us;
    ++l.messages;
}

} // namespace fuzzbound

#endif // HUSHWARDEN_FUZZ_BOUNDS_H
