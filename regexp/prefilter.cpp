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

// Where the m bytes at needle (m >= 1) first occur in the n bytes at s, or n.
uint32_t firstAt(const unsigned char *s, uint32_t n, const unsigned char *needle, unsigned m) {
    for (uint32_t i = 0; i + m <= n; ++i)
        if (s[i] == needle[0] && memcmp(s + i, needle, m) == 0)
            return i;
    return n;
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

// The bytes 1 to 255 that a consuming item of one byte (not a closure) takes.
void takenBytes(const ReItem &it, uint32_t bits[8]) {
    for (unsigned c = 1; c < 256; ++c)
        if (itemTakes(it, static_cast<unsigned char>(c)))
            bits[c >> 5] |= 1u << (c & 31);
}

bool oneByte(const ReItem &it) {
    return it.op == CHR || it.op == ANY || it.op == CCL || it.op == NCL;
}
// Items that take no byte and cannot take a variable number of them.
bool zeroWidth(const ReItem &it) {
    return it.op == BOT || it.op == EOT || it.op == BOL || it.op == EOL || it.op == BOW ||
           it.op == EOW;
}

// The first one-byte item after the literal (closures and back references
// between take bytes, zero-width items none): every match holds one of its
// bytes after the literal's first occurrence.
void needFollower(RegExpPrefilter *pf, const unsigned char *d, unsigned pc) {
    ReItem it;
    for (; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length)
        if (oneByte(it)) {
            takenBytes(it, pf->followSet);
            pf->follows = 1;
            return;
        }
}

// What a repeat needs around it: the one-byte item right after REF n, with
// only zero-width items between.
void needAfter(RegExpPrefilter *pf, const unsigned char *d, unsigned pc) {
    ReItem it;
    for (; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (oneByte(it)) {
            takenBytes(it, pf->repeatAfter);
            pf->repeat |= RE_PREFILTER_REPEAT_AFTER;
            return;
        }
        if (!zeroWidth(it))
            return;
    }
}

// A group of one single-byte item that its back reference reads again at once
// (BOT n, the item, EOT n, other groups' marks, REF n): every match holds a
// byte that the item takes twice in a row, with the bytes of the one-byte
// items right before and after, when there are such. Notes the first group.
void needRepeat(RegExpPrefilter *pf, const unsigned char *d) {
    ReItem at[3] = {};
    unsigned seen = 0; // items of at[] that hold the last three decoded
    ReItem last = {}, before = {};
    bool hasLast = false, hasBefore = false; // a one-byte item, zero-width ones after it
    ReItem it;
    for (unsigned pc = 0; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (it.op == REF && seen == 3 && at[0].operand == it.operand &&
            at[2].operand == it.operand) {
            takenBytes(at[1], pf->repeatSet);
            pf->repeat = RE_PREFILTER_REPEAT;
            if (hasBefore) {
                takenBytes(before, pf->repeatBefore);
                pf->repeat |= RE_PREFILTER_REPEAT_BEFORE;
            }
            needAfter(pf, d, pc + it.length);
            return;
        }
        const bool mark = it.op == BOT || it.op == EOT;
        if (seen == 3 && mark && it.operand != at[0].operand) {
            // only other groups' marks may stand between the group and REF
        } else if (it.op == BOT) {
            at[0] = it;
            seen = 1;
            before = last;
            hasBefore = hasLast;
        } else if (seen == 1 && oneByte(it)) {
            at[1] = it;
            seen = 2;
        } else if (seen == 2 && it.op == EOT && it.operand == at[0].operand) {
            at[2] = it;
            seen = 3;
        } else {
            seen = 0;
        }
        if (oneByte(it)) {
            last = it;
            hasLast = true;
        } else if (!zeroWidth(it)) {
            hasLast = false;
        }
    }
}

inline void addByte(uint32_t *bits, unsigned char c) { bits[c >> 5] |= 1u << (c & 31); }

// A run of count equal bytes c from i on (count >= 2), its neighbours prev
// (0 at the start) and next (0 at the end): every pair in it is c twice, and
// the bytes around its pairs are its neighbours and, past two, c itself.
void noteRun(RePrefilterCue *cue, unsigned char prev, unsigned char c, unsigned char next,
             uint32_t count) {
    addByte(cue->twice, c);
    if (prev != '\0')
        addByte(cue->beforeTwice, prev);
    if (next != '\0')
        addByte(cue->afterTwice, next);
    if (count >= 3) {
        addByte(cue->beforeTwice, c);
        addByte(cue->afterTwice, c);
    }
}

bool meets(const uint32_t *need, const uint32_t *have) {
    uint32_t any = 0;
    for (unsigned i = 0; i < 8; ++i)
        any |= need[i] & have[i];
    return any != 0;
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
    if (pf->literalLength != 0)
        needFollower(pf, d, bestEnd);
    needRepeat(pf, d);
}

void rePrefilterCue(const char *subject, RePrefilterCue *cue) {
    assert(subject != nullptr && cue != nullptr);
    memset(cue, 0, sizeof *cue);
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    cue->first = s[0];
    cue->subject = s;
    // The bytes seen, in four words held in registers: a byte's bit is set
    // once a run of it, with no store for each byte to wait on the last.
    uint64_t seen[4] = {0, 0, 0, 0};
    uint32_t len = 0;
    while (s[len] != '\0') {
        const unsigned char c = s[len];
        uint32_t end = len + 1;
        while (s[end] == c)
            ++end;
        const uint64_t bit = uint64_t{1} << (c & 63);
#pragma GCC unroll 4
        for (unsigned w = 0; w < 4; ++w)
            seen[w] |= (c >> 6) == w ? bit : 0;
        if (end - len >= 2)
            noteRun(cue, len > 0 ? s[len - 1] : 0, c, s[end], end - len);
        len = end;
    }
    for (size_t w = 0; w < 4; ++w) {
        cue->seen[2 * w] = static_cast<uint32_t>(seen[w]);
        cue->seen[2 * w + 1] = static_cast<uint32_t>(seen[w] >> 32);
    }
    // Low seven bits: the bytes from 128 on fold onto those below.
    for (unsigned j = 0; j < 4; ++j)
        cue->seen7[j] = cue->seen[j] | cue->seen[j + 4];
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
    if (pf->repeat != 0 && (!meets(pf->repeatSet, cue->twice) ||
                            ((pf->repeat & RE_PREFILTER_REPEAT_BEFORE) != 0 &&
                             !meets(pf->repeatBefore, cue->beforeTwice)) ||
                            ((pf->repeat & RE_PREFILTER_REPEAT_AFTER) != 0 &&
                             !meets(pf->repeatAfter, cue->afterTwice))))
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
    const uint32_t at = firstAt(cue->subject, cue->length, pf->literal, m);
    if (at == cue->length)
        return 0;
    if (pf->follows == 0)
        return 1;
    for (uint32_t i = at + m; i < cue->length; ++i)
        if (has(pf->followSet, cue->subject[i]))
            return 1;
    return 0;
}
