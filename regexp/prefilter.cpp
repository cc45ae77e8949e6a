// The prefilter of a program on the plain path: what every match needs from a
// subject (bytes, classes, a first byte, a length), checked against a digest
// of the cue made once, so that the walk over the plain programs pays one
// check per program, not one pass over the cue each.
#include <assert.h>
#include <string.h>

#include "regexp/program.h"
#include "regexp/set.h"

namespace {

inline bool has(const uint32_t *bits, unsigned v) { return (bits[v >> 5] & (1u << (v & 31))) != 0; }

// Adds a class's low seven bits (negated for NCL) to the sets when there is room.
void needClass(RegExpPrefilter *pf, const ReItem &it) {
    if (pf->sets >= RE_PREFILTER_SETS)
        return;
    uint32_t *to = pf->set[pf->sets];
    for (unsigned v = 0; v < 128; ++v)
        if (setHas(it.set, static_cast<unsigned char>(v)) == (it.item == CCL))
            to[v >> 5] |= 1u << (v & 31);
    ++pf->sets;
}

// Whether the m bytes at needle (m >= 1) occur in the n bytes at s.
bool contains(const unsigned char *s, uint32_t n, const unsigned char *needle, unsigned m) {
    for (uint32_t i = 0; i + m <= n; ++i)
        if (s[i] == needle[0] && memcmp(s + i, needle, m) == 0)
            return true;
    return false;
}

// Where a literal must lie: at the subject's start, at its end.
constexpr unsigned char kAtStart = 1, kAtEnd = 2;

// Whether only group marks and at least one EOL lie between pc and the END.
bool endsAtEol(const unsigned char *d, unsigned pc) {
    bool eol = false;
    ReItem it;
    for (; reDecode(d, pc, &it) == nullptr; pc += it.length) {
        if (it.op == END)
            return eol;
        if (it.op == EOL)
            eol = true;
        else if (it.op != BOT && it.op != EOT)
            return false;
    }
    return false;
}

void needByte(RegExpPrefilter *pf, unsigned char c) {
    for (unsigned i = 0; i < pf->count; ++i)
        if (pf->need[i] == c)
            return;
    if (pf->count < RE_PREFILTER_BYTES)
        pf->need[pf->count++] = c;
}

} // namespace

void rePrefilterMake(const RegExpDfa *prog, RegExpPrefilter *pf) {
    assert(prog != nullptr && pf != nullptr);
    memset(pf, 0, sizeof *pf);
    const unsigned char *d = prog->dfa;
    if (d[0] == END) {
        pf->never = 1;
        return;
    }
    // An attempt that BOL does not anchor needs a byte to start at.
    uint32_t consumed = 0, atLeast = d[0] == BOL ? 0 : 1;
    // Every item before the END lies on every path to it. Items in closures
    // may run no time; a back reference may be empty; at damage, what came
    // before still holds.
    // A run of CHR items with only group marks between them lies in every
    // match as it stands: the longest is kept (its first bytes when longer),
    // and where it must lie when BOL comes before it or EOL after it with
    // nothing but group marks between.
    unsigned char run[RE_PREFILTER_LITERAL];
    unsigned runLength = 0, bestEnd = 0;
    bool leading = d[0] == BOL, runLeading = false, runCut = false, bestCut = false;
    ReItem it;
    for (unsigned pc = 0; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (it.op == CHR && it.operand == 0)
            break;
        if (it.op == CHR) {
            if (runLength == 0) {
                runLeading = leading;
                runCut = false;
            }
            if (runLength == RE_PREFILTER_LITERAL) {
                runCut = true;
            } else {
                run[runLength++] = it.operand;
                if (runLength > pf->literalLength) {
                    pf->literalLength = static_cast<unsigned char>(runLength);
                    memcpy(pf->literal, run, runLength);
                    pf->literalAt = runLeading ? kAtStart : 0;
                    bestEnd = pc + it.length;
                }
            }
            if (runLength == pf->literalLength && memcmp(run, pf->literal, runLength) == 0)
                bestCut = runCut; // a run past the kept bytes does not end where they do
        } else if (it.op != BOT && it.op != EOT) {
            runLength = 0;
        }
        if (it.op != BOL && it.op != BOT && it.op != EOT)
            leading = false;
        if (it.op != CHR && it.op != ANY && it.op != CCL && it.op != NCL)
            continue;
        ++consumed;
        if (it.op == CHR) {
            if (pc == 1 && d[0] == BOL)
                pf->first = it.operand;
            needByte(pf, it.operand);
        } else if (it.op != ANY) {
            needClass(pf, it);
        }
    }
    pf->minLength = consumed > atLeast ? consumed : atLeast;
    if (pf->literalLength >= 2 && !bestCut && endsAtEol(d, bestEnd))
        pf->literalAt |= kAtEnd;
    if (pf->literalLength < 2 && pf->literalAt == 0)
        pf->literalLength = 0; // its one byte is in need[] already
}

void rePrefilterCue(const char *subject, RePrefilterCue *cue) {
    assert(subject != nullptr && cue != nullptr);
    memset(cue, 0, sizeof *cue);
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    cue->first = s[0];
    cue->subject = s;
    uint32_t len = 0;
    for (; s[len] != '\0'; ++len) {
        cue->seen[s[len] >> 5] |= 1u << (s[len] & 31);
        cue->seen7[(s[len] & 0x7F) >> 5] |= 1u << (s[len] & 31);
    }
    cue->length = len;
}

int rePrefilterPass(const RegExpPrefilter *pf, const RePrefilterCue *cue) {
    assert(pf != nullptr && cue != nullptr);
    if (pf->never != 0 || (pf->first != 0 && cue->first != pf->first) ||
        cue->length < pf->minLength)
        return 0;
    for (unsigned i = 0; i < pf->count; ++i)
        if (!has(cue->seen, pf->need[i]))
            return 0;
    for (unsigned i = 0; i < pf->sets; ++i)
        if ((pf->set[i][0] & cue->seen7[0]) == 0 && (pf->set[i][1] & cue->seen7[1]) == 0 &&
            (pf->set[i][2] & cue->seen7[2]) == 0 && (pf->set[i][3] & cue->seen7[3]) == 0)
            return 0;
    const unsigned m = pf->literalLength;
    if (m == 0)
        return 1;
    if (m > cue->length)
        return 0;
    if ((pf->literalAt & kAtStart) != 0 && memcmp(cue->subject, pf->literal, m) != 0)
        return 0;
    if ((pf->literalAt & kAtEnd) != 0 &&
        memcmp(cue->subject + cue->length - m, pf->literal, m) != 0)
        return 0;
    return contains(cue->subject, cue->length, pf->literal, m);
}
