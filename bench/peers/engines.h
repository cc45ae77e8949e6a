// The engines that an operator could pick instead of this one, each set up the
// way it is meant to be used for a list of banned names: PCRE2 with JIT and
// reused match data, RE2 one by one and as an RE2::Set, one Hyperscan block-mode
// database with reused scratch, glibc regexec and std::regex.
#ifndef HUSHWARDEN_BENCH_PEERS_ENGINES_H
#define HUSHWARDEN_BENCH_PEERS_ENGINES_H

#include <memory>
#include <string>
#include <vector>

#include "peers/translate.h"
#include "regexp/regexp.h"

namespace peers {

enum class Peer { Pcre2, Re2, Re2Set, Hyperscan, Posix, StdRegex };
inline constexpr Peer kPeers[] = {Peer::Pcre2,     Peer::Re2,   Peer::Re2Set,
                                  Peer::Hyperscan, Peer::Posix, Peer::StdRegex};

const char *peerName(Peer peer); // as it appears in benchmark names
Dialect dialectOf(Peer peer);
// Empty when the peer was found at configure time; else why it is left out.
std::string peerMissing(Peer peer);
// The package version the peer was built against, for the report.
std::string peerVersion(Peer peer);

// A banned list: is this cue banned by any of its patterns?
class ListMatcher {
  public:
    virtual ~ListMatcher() = default;
    // 1 banned, 0 not, -1 the engine gave up (its text in error).
    virtual int verdict(const std::string &cue) = 0;
    std::string error;
};

// The list in the peer's syntax; null with `why` set when the peer is missing,
// cannot say one of the patterns or refuses it.
std::unique_ptr<ListMatcher> makeMatcher(Peer peer, const std::vector<std::string> &patterns,
                                         std::string &why);

// The same in two steps, so that a load can be timed without the translation.
struct PeerList {
    std::vector<std::string> texts; // in the peer's syntax
    std::vector<bool> refs;         // the pattern uses a back reference
};
bool translateList(Peer peer, const std::vector<std::string> &patterns, PeerList &out,
                   std::string &why);
std::unique_ptr<ListMatcher> buildMatcher(Peer peer, const PeerList &list, std::string &why);

// One pattern in PCRE2 (JIT, match data reused), called as directly as
// vek_re_exec is, for the single-pattern comparison. Null with `why` set when
// PCRE2 is missing or cannot say the pattern.
struct Pcre2Pattern;
Pcre2Pattern *pcre2Compile(const std::string &ours, std::string &why);
int pcre2Match(Pcre2Pattern *pattern, const std::string &subject); // 1, 0, or -1
void pcre2Free(Pcre2Pattern *pattern);

// This engine's own list walk: vek_re_exec on each compiled pattern in turn,
// as the banned list does it, without the message around it.
class OurList : public ListMatcher {
  public:
    explicit OurList(const std::vector<std::string> &patterns);
    int verdict(const std::string &cue) override;

  private:
    std::vector<RegExpDfa> dfas_;
};

} // namespace peers

#endif // HUSHWARDEN_BENCH_PEERS_ENGINES_H
