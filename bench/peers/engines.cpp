/*
 * Answers, for one cue at a time, whether a list of patterns in this engine's syntax matches it,
 * using a chosen peer engine. translateList checks that the peer is present and rewrites the
 * patterns in its dialect; buildMatcher compiles those texts into the peer's ListMatcher, and
 * makeMatcher chains the two. A library not found at configure time is compiled out by its
 * HW_PEER_ macro, and the caller gets null with a reason in why. Beside this path stand a handle
 * for one PCRE2 pattern and OurList, which runs this engine on the untranslated patterns.
 */
#include "peers/engines.h"

#include <regex.h>

#include <regex>
#include <stdexcept>

#ifdef HW_PEER_PCRE2
// Must come before pcre2.h: the header uses it to map generic names such as pcre2_compile to their
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif
#ifdef HW_PEER_RE2
#include <re2/re2.h>
#include <re2/set.h>
#endif
#ifdef HW_PEER_HYPERSCAN
#include <hs/hs.h>
#endif

namespace peers {

const char *peerName(Peer peer) {
    switch (peer) {
    case Peer::Pcre2: return "pcre2-jit";
    case Peer::Re2: return "re2";
    case Peer::Re2Set: return "re2-set";
    case Peer::Hyperscan: return "hyperscan";
    case Peer::Posix: return "posix";
    case Peer::StdRegex: return "std-regex";
    }
    return "?";
}

// Both RE2 peers share one dialect, since a set takes the same syntax as a single RE2 object.
Dialect dialectOf(Peer peer) {
    switch (peer) {
    case Peer::Pcre2: return Dialect::Pcre2;
    case Peer::Re2:
    case Peer::Re2Set: return Dialect::Re2;
    case Peer::Hyperscan: return Dialect::Hyperscan;
    case Peer::Posix: return Dialect::Posix;
    case Peer::StdRegex: return Dialect::StdRegex;
    }
    return Dialect::Pcre2;
}

// A missing library returns its reason from inside the case; a present one breaks out to the empty
// string. POSIX and std::regex come with the toolchain and so are never missing.
std::string peerMissing(Peer peer) {
    switch (peer) {
    case Peer::Pcre2:
#ifndef HW_PEER_PCRE2
        return "PCRE2 (libpcre2-dev) was not found at configure time";
#endif
        break;
    case Peer::Re2:
    case Peer::Re2Set:
#ifndef HW_PEER_RE2
        return "RE2 (libre2-dev) was not found at configure time";
#endif
        break;
    case Peer::Hyperscan:
#ifndef HW_PEER_HYPERSCAN
        return "Hyperscan (libhyperscan-dev, amd64 only) was not found at configure time";
#else
        // A second test, at run time: the library may be linked in and still not run on this
        // machine's CPU.
        if (hs_valid_platform() != HS_SUCCESS)
            return "Hyperscan does not run on this CPU (it needs SSSE3)";
#endif
        break;
    case Peer::Posix:
    case Peer::StdRegex: break;
    }
    return "";
}

// Empty for the peers whose version is not asked for here, RE2 included; main leaves those out of
// the report's context.
std::string peerVersion(Peer peer) {
    switch (peer) {
    case Peer::Pcre2:
#ifdef HW_PEER_PCRE2
    {
        char text[64] = "";
        pcre2_config(PCRE2_CONFIG_VERSION, text);
        return text;
    }
#endif
    break;
    case Peer::Hyperscan:
#ifdef HW_PEER_HYPERSCAN
        return hs_version();
#endif
        break;
    case Peer::Re2:
    case Peer::Re2Set:
    case Peer::Posix:
    case Peer::StdRegex: break;
    }
    return "";
}

namespace {

#ifdef HW_PEER_PCRE2
// One compiled code and one match data block per pattern, tried in list order until one matches,
// so a clean cue costs a match call for each pattern. The match data is written by each call, so
// one object cannot serve two threads at once.
class Pcre2List : public ListMatcher {
  public:
    // The list owns these raw handles, so the object must not be copied; buildMatcher hands it out
    // behind a unique_ptr.
    ~Pcre2List() override {
        for (auto &p : codes_) {
            pcre2_match_data_free(p.data);
            pcre2_code_free(p.code);
        }
    }
    bool add(const std::string &text, std::string &why) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        Compiled c;
        // Passes the length, so the text need not end at a zero byte. DOTALL lets a dot match a
        // newline too, as the RE2 and Hyperscan setups below also ask.
        c.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_DOTALL,
                               &err, &offset, nullptr);
        if (c.code == nullptr) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(err, message, sizeof message);
            why = reinterpret_cast<char *>(message);
            return false;
        }
        // A failed JIT compile does not refuse the pattern: the flag stays false and verdict falls
        // back to the interpreter.
        c.jit = pcre2_jit_compile(c.code, PCRE2_JIT_COMPLETE) == 0;
        c.data = pcre2_match_data_create_from_pattern(c.code, nullptr);
        codes_.push_back(c);
        return true;
    }
    int verdict(const std::string &cue) override {
        auto subject = reinterpret_cast<PCRE2_SPTR>(cue.data());
        for (auto &c : codes_) {
            // pcre2_jit_match skips the checks that pcre2_match makes and needs JIT code, hence
            // the choice by the flag.
            int rc = c.jit ? pcre2_jit_match(c.code, subject, cue.size(), 0, 0, c.data, nullptr)
                           : pcre2_match(c.code, subject, cue.size(), 0, 0, c.data, nullptr);
            // A match returns one more than the highest group set: 1 with no groups, 3 when group
            // 2 took part. Zero would mean too small a match data block, which cannot happen here
            // as the block is sized from the pattern.
            if (rc > 0)
                return 1;
            // Any other code, a match limit for instance, ends the walk with -1, even if a later
            // pattern would have matched.
            if (rc != PCRE2_ERROR_NOMATCH) {
                PCRE2_UCHAR message[256];
                pcre2_get_error_message(rc, message, sizeof message);
                error = reinterpret_cast<char *>(message);
                return -1;
            }
        }
        return 0;
    }

  private:
    struct Compiled {
        pcre2_code *code = nullptr;
        pcre2_match_data *data = nullptr;
        bool jit = false;
    };
    std::vector<Compiled> codes_;
};
#endif

#ifdef HW_PEER_RE2
// Latin-1 makes each byte one character, so a cue byte above 127 is matched by itself and not as a
// piece of UTF-8. Error logging is off because refusals travel back through why.
RE2::Options re2Options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return o;
}

class Re2List : public ListMatcher {
  public:
    bool add(const std::string &text, std::string &why) {
        auto re = std::make_unique<RE2>(text, re2Options());
        if (!re->ok()) {
            why = re->error();
            return false;
        }
        res_.push_back(std::move(re));
        return true;
    }
    // PartialMatch searches anywhere in the cue, so a pattern is bound to the start or end only by
    // its own anchors.
    int verdict(const std::string &cue) override {
        for (auto &re : res_)
            if (RE2::PartialMatch(cue, *re))
                return 1;
        return 0;
    }

  private:
    std::vector<std::unique_ptr<RE2>> res_;
};

// Merges the list into one RE2::Set that a cue is run through once. The order is fixed: every add,
// then compile, then verdict. An empty list is never compiled, and size_ keeps verdict from
// touching the set in that case.
class Re2SetList : public ListMatcher {
  public:
    Re2SetList() : set_(setOptions(), RE2::UNANCHORED) {}
    // Add returns the pattern's index, or a negative number with why filled in. The count goes up
    // even for a refused pattern, which does no harm since buildMatcher then discards the object.
    bool add(const std::string &text, std::string &why) {
        ++size_;
        return set_.Add(text, &why) >= 0;
    }
    bool compile() { return size_ == 0 || set_.Compile(); }
    int verdict(const std::string &cue) override {
        if (size_ == 0)
            return 0;
        RE2::Set::ErrorInfo info{};
        // The null vector asks whether anything matched, not which pattern did. False can mean no
        // match or a failed search, and info tells the two apart.
        if (set_.Match(cue, nullptr, &info))
            return 1;
        if (info.kind != RE2::Set::kNoError) {
            error = info.kind == RE2::Set::kOutOfMemory ? "RE2::Set: DFA out of memory"
                                                        : "RE2::Set: match failed";
            return -1;
        }
        return 0;
    }

  private:
    static RE2::Options setOptions() {
        RE2::Options o = re2Options();
        // 256 << 20 is 268,435,456 bytes. If the DFA outgrows the budget, verdict reports -1 and
        // not a false "not banned".
        o.set_max_mem(int64_t{256} << 20); // room for the DFA of a long list
        return o;
    }
    RE2::Set set_;
    int size_ = 0;
};
#endif

#ifdef HW_PEER_HYPERSCAN
// Compiles the whole list into one block-mode database. A null db_ stands for an empty list. The
// scratch space is reused by each scan, so one object serves one scan at a time.
class HyperscanList : public ListMatcher {
  public:
    // Both calls accept null, so an empty list, or a build that failed between database and
    // scratch, is destroyed the same way.
    ~HyperscanList() override {
        hs_free_scratch(scratch_);
        hs_free_database(db_);
    }
    bool build(const std::vector<std::string> &texts, std::string &why) {
        if (texts.empty())
            return true;
        std::vector<const char *> exprs;
        std::vector<unsigned> flags(texts.size(), HS_FLAG_SINGLEMATCH | HS_FLAG_DOTALL);
        std::vector<unsigned> ids;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Only pointers are stored here, so texts must stay unchanged until hs_compile_multi
            // returns.
            exprs.push_back(texts[i].c_str());
            ids.push_back(static_cast<unsigned>(i));
        }
        hs_compile_error_t *err = nullptr;
        if (hs_compile_multi(exprs.data(), flags.data(), ids.data(),
                             static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db_,
                             &err) != HS_SUCCESS) {
            // expression counts from 0, so 0 is reported as pattern 1; Hyperscan gives a negative
            // number when the error belongs to no single pattern. The message must be copied
            // before the error is freed.
            why = "pattern " + std::to_string(err->expression + 1) + ": " + err->message;
            hs_free_compile_error(err);
            return false;
        }
        if (hs_alloc_scratch(db_, &scratch_) != HS_SUCCESS) {
            why = "hs_alloc_scratch failed";
            return false;
        }
        return true;
    }
    int verdict(const std::string &cue) override {
        if (db_ == nullptr)
            return 0;
        hs_error_t rc = hs_scan(db_, cue.data(), static_cast<unsigned>(cue.size()), 0, scratch_,
                                stopAtFirst, nullptr);
        // stopAtFirst returns nonzero, which ends the scan: a terminated scan therefore means a
        // match, and a scan that ran to its end means none.
        if (rc == HS_SCAN_TERMINATED)
            return 1;
        if (rc == HS_SUCCESS)
            return 0;
        error = "hs_scan error " + std::to_string(rc);
        return -1;
    }

  private:
    static int stopAtFirst(unsigned, unsigned long long, unsigned long long, unsigned, void *) {
        return 1;
    }
    hs_database_t *db_ = nullptr;
    hs_scratch_t *scratch_ = nullptr;
};
#endif

class PosixList : public ListMatcher {
  public:
    ~PosixList() override {
        for (auto &re : res_)
            regfree(&re);
    }
    // REG_NOSUB asks for a plain yes or no and is left out for patterns with a back reference,
    // which depend on their groups. A pattern that fails to compile is not stored, so the
    // destructor frees only compiled ones.
    bool add(const std::string &text, bool refs, std::string &why) {
        regex_t re;
        int rc = regcomp(&re, text.c_str(), REG_EXTENDED | (refs ? 0 : REG_NOSUB));
        if (rc != 0) {
            char message[256];
            regerror(rc, &re, message, sizeof message);
            why = message;
            return false;
        }
        // The struct is copied with the memory it points to; from here the vector owns that memory
        // and the local must not be freed.
        res_.push_back(re);
        return true;
    }
    int verdict(const std::string &cue) override {
        for (auto &re : res_) {
            int rc = regexec(&re, cue.c_str(), 0, nullptr, 0);
            if (rc == 0)
                return 1;
            if (rc != REG_NOMATCH) {
                char message[256];
                regerror(rc, &re, message, sizeof message);
                error = message;
                return -1;
            }
        }
        return 0;
    }

  private:
    std::vector<regex_t> res_;
};

class StdRegexList : public ListMatcher {
  public:
    bool add(const std::string &text, bool refs, std::string &why) {
        try {
            // nosubs drops the capture groups, so it is set only for patterns without a back
            // reference.
            auto flags = std::regex::ECMAScript | std::regex::optimize;
            if (!refs)
                flags |= std::regex::nosubs;
            res_.emplace_back(text, flags);
            return true;
        } catch (const std::regex_error &e) {
            why = e.what();
            return false;
        }
    }
    int verdict(const std::string &cue) override {
        // std::regex can also throw while searching, for example when a match grows too complex;
        // that becomes -1, like the other engines' give-ups.
        try {
            for (auto &re : res_)
                if (std::regex_search(cue, re))
                    return 1;
        } catch (const std::regex_error &e) {
            error = e.what();
            return -1;
        }
        return 0;
    }

  private:
    std::vector<std::regex> res_;
};

} // namespace

bool translateList(Peer peer, const std::vector<std::string> &patterns, PeerList &out,
                   std::string &why) {
    why = peerMissing(peer);
    if (!why.empty())
        return false;
    // Cleared first so that a caller may reuse the object. After a refusal it holds just the
    // patterns before the refused one, so its contents count only when the call returns true.
    out = {};
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        Parsed parsed = parse(patterns[i]);
        Translation t = translate(parsed, dialectOf(peer));
        if (!t.ok()) {
            why = "cannot say pattern " + std::to_string(i + 1) + " '" + patterns[i] +
                  "': " + t.refusal;
            return false;
        }
        out.texts.push_back(t.text);
        out.refs.push_back(parsed.hasRef);
    }
    return true;
}

std::unique_ptr<ListMatcher> makeMatcher(Peer peer, const std::vector<std::string> &patterns,
                                         std::string &why) {
    PeerList list;
    if (!translateList(peer, patterns, list, why))
        return nullptr;
    return buildMatcher(peer, list, why);
}

// The list must have been translated for this same peer, which is not checked here. On null, why
// tells whether a pattern, the list or the peer itself was the cause.
std::unique_ptr<ListMatcher> buildMatcher(Peer peer, const PeerList &list, std::string &why) {
    const auto &texts = list.texts;
    const auto &refs = list.refs;
    // Adds the patterns one by one (with whether each holds a back reference,
    // for the peers that need to know); false, with why set, at the first one
    // that the peer refuses.
    auto addEach = [&](auto &m) {
        std::string reason;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The requires test picks the overload at compile time: POSIX and std::regex have an
            // add that takes the back-reference flag, the PCRE2 and RE2 classes one without it.
            bool added;
            if constexpr (requires { m.add(texts[i], refs[i], reason); })
                added = m.add(texts[i], refs[i], reason);
            else
                added = m.add(texts[i], reason);
            if (!added) {
                why = "refuses pattern " + std::to_string(i + 1) + " '" + texts[i] + "': " + reason;
                return false;
            }
        }
        return true;
    };
    std::string reason;
    switch (peer) {
    case Peer::Pcre2: {
#ifdef HW_PEER_PCRE2
        auto m = std::make_unique<Pcre2List>();
        if (!addEach(*m))
            return nullptr;
        return m;
#else
        break;
#endif
    }
    case Peer::Re2: {
#ifdef HW_PEER_RE2
        auto m = std::make_unique<Re2List>();
        if (!addEach(*m))
            return nullptr;
        return m;
#else
        break;
#endif
    }
    case Peer::Re2Set: {
#ifdef HW_PEER_RE2
        auto m = std::make_unique<Re2SetList>();
        if (!addEach(*m))
            return nullptr;
        if (!m->compile()) {
            why = "RE2::Set::Compile failed (out of memory)";
            return nullptr;
        }
        return m;
#else
        break;
#endif
    }
    case Peer::Hyperscan: {
#ifdef HW_PEER_HYPERSCAN
        auto m = std::make_unique<HyperscanList>();
        if (!m->build(texts, reason)) {
            why = "refuses the list: " + reason;
            return nullptr;
        }
        return m;
#else
        break;
#endif
    }
    case Peer::Posix: {
        auto m = std::make_unique<PosixList>();
        if (!addEach(*m))
            return nullptr;
        return m;
    }
    case Peer::StdRegex: {
        auto m = std::make_unique<StdRegexList>();
        if (!addEach(*m))
            return nullptr;
        return m;
    }
    }
    // Reached when the peer's case was compiled out and only breaks.
    why = "not built in";
    return nullptr;
}

#ifdef HW_PEER_PCRE2
struct Pcre2Pattern {
    pcre2_code *code = nullptr;
    pcre2_match_data *data = nullptr;
};
#else
// An empty stand-alone type keeps the three functions below, and delete, compiling without PCRE2.
struct Pcre2Pattern {};
#endif

Pcre2Pattern *pcre2Compile(const std::string &ours, std::string &why) {
    PeerList list;
    if (!translateList(Peer::Pcre2, {ours}, list, why))
        return nullptr;
#ifdef HW_PEER_PCRE2
    int err = 0;
    PCRE2_SIZE offset = 0;
    const std::string &text = list.texts[0];
    auto *p = new Pcre2Pattern;
    p->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_DOTALL,
                            &err, &offset, nullptr);
    // Here a failed JIT compile is a refusal, unlike in Pcre2List, because pcre2Match has no
    // interpreter to fall back on. pcre2Free copes with a handle whose code or data is still null.
    if (p->code == nullptr || pcre2_jit_compile(p->code, PCRE2_JIT_COMPLETE) != 0) {
        why = "PCRE2 refuses '" + text + "' or cannot JIT-compile it";
        pcre2Free(p);
        return nullptr;
    }
    p->data = pcre2_match_data_create_from_pattern(p->code, nullptr);
    return p;
#else
    return nullptr;
#endif
}

int pcre2Match(Pcre2Pattern *p, const std::string &subject) {
#ifdef HW_PEER_PCRE2
    int rc = pcre2_jit_match(p->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             0, 0, p->data, nullptr);
    return rc > 0 ? 1 : rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
#else
    (void)p;
    (void)subject;
    return -1;
#endif
}

void pcre2Free(Pcre2Pattern *p) {
#ifdef HW_PEER_PCRE2
    if (p != nullptr) {
        pcre2_match_data_free(p->data);
        pcre2_code_free(p->code);
    }
#endif
    delete p;
}

// The vector gets its full size first and each pattern is compiled in place, so no compiled
// automaton is moved. A pattern that does not compile throws instead of filling a why.
OurList::OurList(const std::vector<std::string> &patterns) : dfas_(patterns.size()) {
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (vek_re_comp(&dfas_[i], patterns[i].c_str()) != 0)
            throw std::runtime_error("pattern '" + patterns[i] +
                                     "' does not compile: " + dfas_[i].error);
}

int OurList::verdict(const std::string &cue) {
    RegExpMatches m;
    for (auto &dfa : dfas_)
        if (vek_re_exec(&dfa, cue.c_str(), &m) != 0)
            return 1;
    return 0;
}

} // namespace peers
