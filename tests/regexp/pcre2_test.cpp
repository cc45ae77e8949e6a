// The matcher against an independent engine: random patterns and subjects, the
// verdict and every reported position compared with PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gen.h"
#include "re_support.h"
#include "regexp/program.h"

using namespace retest;

namespace {

// The seed can be set from outside to replay or widen a run.
uint64_t baseSeed() {
    const char *s = std::getenv("HUSHWARDEN_PCRE2_SEED");
    // Base 0 lets the variable hold decimal, 0x-prefixed hex or 0-prefixed octal; text that starts
    // with no number gives seed 0, not the default.
    return s != nullptr ? std::strtoull(s, nullptr, 0) : 20240611;
}

// Owns one compiled pattern and its match data. When PCRE2 refuses the pattern both pointers stay
// null, so check code before matching; the destructor still works, as both free functions accept
// null.
struct Pcre {
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    explicit Pcre(const std::string &pattern) {
        int err;
        PCRE2_SIZE off;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &err,
                             &off, nullptr);
        // Sized from the pattern, the offset vector has a pair for every group, so pcre2_match
        // cannot return 0 for a vector that is too small.
        if (code != nullptr)
            md = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~Pcre() {
        pcre2_match_data_free(md);
        pcre2_code_free(code);
    }
    // A copy would free the same handles twice.
    Pcre(const Pcre &) = delete;
    Pcre &operator=(const Pcre &) = delete;
};

std::vector<bool> wordsOf(const unsigned char *chrtyp) {
    std::vector<bool> w(128);
    for (int c = 0; c < 128; ++c)
        w[c] = setHas(chrtyp, static_cast<unsigned char>(c));
    return w;
}

TEST(Pcre2Differential, RandomPatternsAndSubjects) {
    const uint64_t seed = baseSeed();
    const int patterns = 40000, subjectsEach = 8;
    // One generator serves the whole run, so pattern #i depends on every draw before it: replay a
    // failure from the same seed at pattern 0.
    Generator gen(seed);
    long compared = 0, matched = 0, skipped = 0, failures = 0;
    for (int i = 0; i < patterns && failures < 5; ++i) {
        RegExpDfa r;
        std::string extras = gen.wordExtras();
        unsigned char words[16];
        std::memcpy(words, deftab, 16);
        for (unsigned char c : extras)
            setAdd(words, c);
        // Must come before gen.pattern(): PCRE2 receives only p.pcre and never the extras, so the
        // word set can reach its side only through the generator.
        gen.setWords(wordsOf(words));
        Pattern p = gen.pattern();
        ASSERT_EQ(vek_re_comp(&r, p.ours.c_str()), 0)
            << "seed " << seed << " #" << i << ": '" << show(p.ours) << "': " << r.error;
        if (!extras.empty())
            vek_re_modw(&r, extras.c_str());
        Pcre pc(p.pcre);
        ASSERT_NE(pc.code, nullptr) << "PCRE2 refused '" << p.pcre << "'";
        for (int j = 0; j < subjectsEach; ++j) {
            std::string s = gen.subject();
            RegExpMatches m;
            std::memset(&m, 0, sizeof m);
            // The matcher gets a pointer without a length while PCRE2 gets s.size(), so both see
            // the same subject only if it holds no NUL.
            int ours = vek_re_exec(&r, s.c_str(), &m);
            int rc = pcre2_match(pc.code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0,
                                 pc.md, nullptr);
            // At a limit PCRE2 gives up without a verdict, which leaves nothing to compare.
            if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                rc == PCRE2_ERROR_HEAPLIMIT) {
                ++skipped;
                continue;
            }
            ASSERT_TRUE(rc > 0 || rc == PCRE2_ERROR_NOMATCH) << "PCRE2 error " << rc;
            ++compared;
            std::string why;
            if ((rc > 0) != (ours == 1)) {
                why = rc > 0 ? "PCRE2 matches, this engine does not"
                             : "this engine matches, PCRE2 does not";
            } else if (ours == 1) {
                ++matched;
                PCRE2_SIZE *ov = pcre2_get_ovector_pointer(pc.md);
                // Runs over all groups, not just the first rc, because PCRE2 marks the unused ones
                // as unset. Stops at the first difference.
                for (int g = 0; g <= p.groups && why.empty(); ++g) {
                    long ob = m.bopat[g] ? m.bopat[g] - s.c_str() : -1;
                    // The start pointer decides for both ends: a null bopat gives -1..-1, which
                    // stays distinct from an empty group such as 2..2.
                    long oe = m.bopat[g] ? m.eopat[g] - s.c_str() : -1;
                    long pb = ov[2 * g] == PCRE2_UNSET ? -1 : static_cast<long>(ov[2 * g]);
                    long pe = ov[2 * g + 1] == PCRE2_UNSET ? -1 : static_cast<long>(ov[2 * g + 1]);
                    if (ob != pb || oe != pe)
                        why = "group " + std::to_string(g) + ": " + std::to_string(ob) + ".." +
                              std::to_string(oe) + " against PCRE2's " + std::to_string(pb) + ".." +
                              std::to_string(pe);
                }
            }
            if (!why.empty()) {
                // Failures are tested only between patterns, so a run with 4 can still finish 8
                // more subjects and report 12.
                ++failures;
                ADD_FAILURE() << "seed " << seed << " pattern #" << i << " '" << show(p.ours)
                              << "' (word extras '" << show(extras) << "') on '" << show(s)
                              << "': " << why << "\n  PCRE2 form: " << p.pcre;
            }
        }
    }
    std::printf("%ld cases compared (%ld matches), %ld skipped at PCRE2's limits\n", compared,
                matched, skipped);
    EXPECT_GT(matched, compared / 10) << "too few matches to tell anything";
    // With 300000 compared, at most 300 skips pass; the + 1 keeps the limit above zero for small
    // runs.
    EXPECT_LT(skipped, compared / 1000 + 1);
}

} // namespace

// The generator that the differentials draw on writes every opcode of the
// format, so that none of them goes untried against the oracle.
TEST(Generator, WritesEveryOpcode) {
    Generator gen(0x0C0DE);
    bool seen[kReOpCount] = {};
    for (int i = 0; i < 4000; ++i) {
        Pattern p = gen.pattern();
        RegExpDfa rec;
        ASSERT_EQ(vek_re_comp(&rec, p.ours.c_str()), 0) << p.ours;
        ReItem it;
        for (unsigned ap = 0;; ap += it.length) {
            ASSERT_EQ(reDecode(rec.dfa, ap, &it), nullptr) << p.ours;
            // Marked before the END test, so END itself counts as seen.
            seen[it.op] = true;
            seen[it.item] = true;
            if (it.op == END)
                break;
        }
    }
    for (unsigned op = 0; op < kReOpCount; ++op)
        EXPECT_TRUE(seen[op]) << "no pattern holds opcode " << op << ", "
                              << constructFor(static_cast<ReOp>(op));
}
