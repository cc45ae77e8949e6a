// Remembered failures: the scope of each closure's row, and the row layout.
#include "regexp/memo.h"

#include <string.h>

namespace {

// No writer of a group entry seen yet: beyond every program offset.
constexpr unsigned kNoWriter = VEK_RE_DFA_SIZE;

// One walk of the program: the scope of each closure's row. Returns whether
// some group entry has two writers.
bool planScopes(FailureMemo *memo, const unsigned char *dfa, unsigned stop, bool *hasRef) {
    unsigned closureAt[kMaxClosures];
    unsigned botAt[VEK_RE_NGROUPS], eotAt[VEK_RE_NGROUPS];
    unsigned botBefore[VEK_RE_NGROUPS], eotBefore[VEK_RE_NGROUPS]; // closures before the writer
    for (unsigned n = 0; n < VEK_RE_NGROUPS; ++n) {
        botAt[n] = eotAt[n] = kNoWriter;
        botBefore[n] = eotBefore[n] = 0;
    }
    unsigned k = 0;
    bool twice = false;
    *hasRef = false;
    ReItem it;
    for (unsigned ap = 0; ap < stop; ap += it.length) {
        ++memo->work;
        if (reDecode(dfa, ap, &it) != nullptr)
            break;               // never before the stop
        unsigned n = it.operand; // BOT, EOT, REF
        switch (it.op) {
        case BOT:
            twice |= botAt[n] != kNoWriter;
            if (botAt[n] == kNoWriter) {
                botAt[n] = ap;
                botBefore[n] = k;
            }
            break;
        case EOT:
            twice |= eotAt[n] != kNoWriter;
            if (eotAt[n] == kNoWriter) {
                eotAt[n] = ap;
                eotBefore[n] = k;
            }
            break;
        case REF:
            *hasRef = true;
            if (botAt[n] >= ap || eotAt[n] >= ap)
                break; // it never matches: it reads nothing
            // The closures after either writer have it live; the row of each
            // holds only while the closure before the later live writer keeps its try.
            for (unsigned q = k; q > 0; --q) {
                ++memo->work;
                unsigned at = closureAt[q - 1];
                if (at < botAt[n] && at < eotAt[n])
                    break;
                unsigned need = 0;
                if (botAt[n] < at)
                    need = botBefore[n];
                if (eotAt[n] < at && eotBefore[n] > need)
                    need = eotBefore[n];
                if (memo->scope[q] == kMemoWholeCall || memo->scope[q] < need)
                    memo->scope[q] = static_cast<uint16_t>(need);
            }
            break;
        case CLOSURE:
            closureAt[k++] = ap;
            memo->scope[k] = kMemoWholeCall;
            break;
        case END:
        case CHR:
        case ANY:
        case CCL:
        case NCL:
        case BOL:
        case EOL:
        case BOW:
        case EOW: break;
        }
    }
    memo->closures = k;
    return twice;
}

} // namespace

bool memoStart(FailureMemo *memo, const unsigned char *dfa, unsigned stop, unsigned char *bits,
               size_t capacity, size_t length) {
    bool hasRef;
    memo->work = 1;
    bool twice = planScopes(memo, dfa, stop, &hasRef);
    for (unsigned j = 0; j <= memo->closures; ++j)
        memo->firstScoped[j] = kMemoEndOfList;
    memo->work += memo->closures;
    for (unsigned q = memo->closures; q > 0; --q) {
        if (hasRef && twice)
            memo->scope[q] = kMemoNoRow;
        if (memo->scope[q] < kMemoNoRow) {
            memo->nextScoped[q] = memo->firstScoped[memo->scope[q]];
            memo->firstScoped[memo->scope[q]] = static_cast<uint16_t>(q);
        }
    }
    memo->bits = bits;
    memo->capacity = capacity;
    memo->rows = 0;
    memo->every = 1;
    memo->rowBytes = 0;
    if (memo->closures == 0 || capacity == 0 || length >= capacity * 8)
        return false;
    memo->rowBytes = (length + 1 + 7) / 8;
    size_t fit = capacity / memo->rowBytes; // at least 1
    memo->every = static_cast<unsigned>((memo->closures + fit - 1) / fit);
    memo->rows = (memo->closures + memo->every - 1) / memo->every;
    memset(memo->ready, 0, sizeof memo->ready);
    memo->work += clearWork(sizeof memo->ready);
    return memoFits(memo);
}

bool memoFits(const FailureMemo *memo) {
    return memo->every > 0 && static_cast<size_t>(memo->rows) * memo->rowBytes <= memo->capacity &&
           static_cast<size_t>(memo->rows) * memo->every >= memo->closures;
}

unsigned char *memoRow(FailureMemo *memo, unsigned q) {
    if ((q - 1) % memo->every != 0 || memo->scope[q] == kMemoNoRow)
        return nullptr;
    unsigned char *row = memo->bits + (q - 1) / memo->every * memo->rowBytes;
    if ((memo->ready[q >> 3] & (1u << (q & 7))) == 0) {
        memset(row, 0, memo->rowBytes);
        memo->work += clearWork(memo->rowBytes);
        memo->ready[q >> 3] = static_cast<unsigned char>(memo->ready[q >> 3] | (1u << (q & 7)));
    }
    return row;
}
