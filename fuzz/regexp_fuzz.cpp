// The pattern engine on arbitrary input: compile, word set, match, substitute
// and list, with the subject, template, output and program each ending right
// before a guard page. Checks that results stay inside the subject and that the
// shipped matcher agrees with plain backtracking wherever that is cheap.
//
// Input: a flags byte, a size byte, then pattern, subject, template and word
// extras separated by NUL bytes. Flags: 1 = the pattern bytes are a hand-made
// program, 2 = apply the word extras, 4 = no END padding after a hand-made program.
//
// Subjects of up to 64 KiB: without REF every call costs subject x program;
// with REF the step budget bounds it. Without REF the shipped matcher is
// compared with the simulation alone (as cheap as it), and with plain
// backtracking wherever that finishes quickly.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/input.h"
#include "plugin/hushwarden.h"
#include "regexp/exec.h"
#include "regexp/listing.h"
#include "standin/standin.h"
#include "tests/support/guarded.h"

namespace refuzz {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "regexp_fuzz: %s\n", what);
    std::abort();
}

using fuzzin::field;

unsigned closures(const RegExpDfa &r) {
    unsigned k = 0;
    for (unsigned ap = 0; ap + 1 < VEK_RE_DFA_SIZE && r.dfa[ap] != END;) {
        unsigned len = r.dfa[ap] == CLOSURE ? closureLength(r.dfa[ap + 1]) : itemLength(r.dfa[ap]);
        if (len == 0)
            break;
        k += r.dfa[ap] == CLOSURE;
        ap += len;
    }
    return k;
}

bool hasRef(const RegExpDfa &r) {
    for (unsigned ap = 0; ap + 1 < VEK_RE_DFA_SIZE && r.dfa[ap] != END;) {
        unsigned len = r.dfa[ap] == CLOSURE ? closureLength(r.dfa[ap + 1]) : itemLength(r.dfa[ap]);
        if (len == 0)
            break;
        if (r.dfa[ap] == REF)
            return true;
        ap += len;
    }
    return false;
}

bool within(const char *p, const char *s, size_t n) { return p >= s && p <= s + n; }

constexpr size_t kMaxSubject = 65536;

bool sameText(const char *a, const char *b) {
    return (a == nullptr) == (b == nullptr) && (a == nullptr || std::strcmp(a, b) == 0);
}

// Another engine on the same record and subject gives the same verdict, text
// and, on a match, the same positions.
void expectSame(const char *which, const ReExecOptions &opt, const RegExpDfa &r, const char *s,
                int got, const RegExpDfa &shipped, const RegExpMatches &m) {
    RegExpDfa rec = r;
    RegExpMatches om;
    for (int i = 0; i < 10; ++i)
        om.bopat[i] = om.eopat[i] = s;
    int want = reExec(&rec, s, &om, &opt, nullptr);
    if (want != got) {
        std::fprintf(stderr, "%s: ", which);
        fail("verdict differs");
    }
    if (!sameText(rec.error, shipped.error)) {
        std::fprintf(stderr, "%s: ", which);
        fail("error text differs");
    }
    if (got == 1 && std::memcmp(&om, &m, sizeof m) != 0) {
        std::fprintf(stderr, "%s: ", which);
        fail("positions differ");
    }
}

} // namespace refuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace refuzz;
    static hwtest::GuardedBlock subjectBlock(kMaxSubject + 1), templateBlock(4096), outBlock(4096),
        programBlock(4096);
    if (size < 2)
        return 0;
    const uint8_t flags = data[0], outSize = data[1];
    const uint8_t *p = data + 2, *end = data + size;
    std::string pattern = field(p, end), subject = field(p, end), tmpl = field(p, end),
                words = field(p, end);
    if (subject.size() > kMaxSubject || tmpl.size() > 2048)
        return 0;

    RegExpDfa r;
    std::memset(&r, 0xA5, sizeof r);
    int rc = vek_re_comp(&r, pattern.c_str());
    if (rc != 0 && rc != 1)
        fail("compile result");
    if (r.dfa[1023] != 0xA5)
        fail("compile wrote dfa[1023]");
    if (std::memcmp(r.chrtyp, deftab, 16) != 0)
        fail("compile left another word set");
    if (rc == 1 && (r.error == nullptr || r.dfa[0] != END))
        fail("failed compile without its text or its empty program");
    if (rc == 0 && r.error != nullptr)
        fail("compiled with an error text");
    if (flags & 1) {
        // A hand-made program: the pattern's bytes, then END padding or their repetition.
        std::memset(r.dfa, 0, sizeof r.dfa);
        for (size_t i = 0; i < sizeof r.dfa && !pattern.empty(); ++i) {
            if (i >= pattern.size() && !(flags & 4))
                break;
            r.dfa[i] = static_cast<unsigned char>(pattern[i % pattern.size()]);
        }
        r.error = nullptr;
    }
    if (flags & 2)
        vek_re_modw(&r, words.c_str());

    const char *s =
        reinterpret_cast<const char *>(subjectBlock.place(subject.c_str(), subject.size() + 1));
    const size_t n = subject.size();
    const unsigned k = closures(r);
    const bool refs = hasRef(r);
    RegExpMatches m;
    for (int i = 0; i < 10; ++i)
        m.bopat[i] = m.eopat[i] = s;
    RegExpDfa shipped = r;
    int got = vek_re_exec(&shipped, s, &m);
    if (got != 0 && got != 1)
        fail("match result");
    if (got == 0 && m.bopat[0] != nullptr)
        fail("no match but a whole-match start");
    if (got == 1) {
        if (!within(m.bopat[0], s, n) || !within(m.eopat[0], s, n) || m.eopat[0] < m.bopat[0])
            fail("whole match outside the subject");
        for (int g = 1; g < 10; ++g)
            if (m.bopat[g] != nullptr && (!within(m.bopat[g], s, n) || !within(m.eopat[g], s, n)))
                fail("group outside the subject");
    }

    if (got == 0 && shipped.error != nullptr &&
        std::strcmp(shipped.error, kReBudgetExceeded) == 0 && !refs)
        fail("budget met without REF");
    if (!refs) {
        const ReExecOptions sim = {reEngineSimulate, kMemoBytes, false, kReDefaultBudget, 0};
        expectSame("simulation", sim, r, s, got, shipped, m);
        const ReExecOptions lazy = {reEngineAutomaton, kMemoBytes, false, kReDefaultBudget,
                                    static_cast<unsigned>(n % 3)};
        expectSame("lazy automaton", lazy, r, s, got, shipped, m);
        if (k > 0 && n < 4096) {
            const ReExecOptions slots = {reEngineSimulate, kMemoBytes, false, kReDefaultBudget,
                                         1 + static_cast<unsigned>(n % 3)};
            expectSame("simulation in parts", slots, r, s, got, shipped, m);
        }
    }
    // Plain backtracking, where it finishes quickly.
    if ((k <= 2 && n <= 256) || (k <= 4 && n <= 24)) {
        const ReExecOptions plain = {reEngineBacktrack, 0, false, ULLONG_MAX, 0};
        if (!refs || shipped.error == nullptr || std::strcmp(shipped.error, kReBudgetExceeded) != 0)
            expectSame("plain backtracking", plain, r, s, got, shipped, m);
    }

    // Substitution into a buffer of outSize bytes ending at a guard page.
    const char *t =
        reinterpret_cast<const char *>(templateBlock.place(tmpl.c_str(), tmpl.size() + 1));
    std::string fill(outSize, '#');
    char *dst = reinterpret_cast<char *>(outBlock.place(fill.data(), fill.size()));
    int sub = vek_re_subs(t, dst, dst + outSize, &m);
    if (sub == 1 && (outSize == 0 || std::memchr(dst, 0, outSize) == nullptr))
        fail("substitution succeeded without its NUL");
    if ((got == 0 || tmpl.empty()) && (sub != 0 || std::memcmp(dst, fill.data(), fill.size()) != 0))
        fail("substitution wrote without a match or a template");

    // The listing reads only the 1024 bytes of the program.
    const unsigned char *prog = programBlock.place(r.dfa, sizeof r.dfa);
    dfadump(nullptr, prog);
    logline(nullptr, s);
    standin::current().clearEvents();
    return 0;
}
