// What the plain programs' index keeps of a program: its window, the
// stretch of items that take one byte each around its key's run (CHR by
// byte, the others by the number of their class in one table of the index),
// and whether that stretch, or one closure between two stretches, is the
// whole program, so that the index decides it alone.
#include <assert.h>
#include <string.h>

#include <algorithm>

#include "regexp/set_internal.h"

using namespace reset;

namespace {

// The name of a consuming item that is no CHR, or -1 when the table is full.
int classOf(ClassTable &t, const ReItem &it) {
    unsigned char item[RE_INDEX_CLASS_BYTES] = {it.item};
    if (it.set != nullptr)
        memcpy(item + 1, it.set, RE_INDEX_CLASS_BYTES - 1);
    else if (it.item == CHR) // a closure's byte
        item[1] = it.operand;
    for (unsigned i = 0; i < t.count; ++i)
        if (memcmp(t.items[i], item, sizeof item) == 0)
            return static_cast<int>(i);
    if (t.count == RE_INDEX_CLASSES)
        return -1;
    memcpy(t.items[t.count], item, sizeof item);
    return static_cast<int>(t.count++);
}

// An item that takes one byte, but no CHR of the NUL (which takes none).
bool consumesOne(const ReItem &it) {
    return reConsumes(it.op) && (it.op != CHR || it.operand != 0);
}

// The window of a gap member: [BOL] S1 C* S2 [EOL...] END, where S1 and S2
// are items of one byte each (group marks skipped), together at most a
// window, and C* the one closure, over a byte or a class. False for any other
// shape, or when its first longest run of CHR items is not the key's run of
// runLength bytes, or its classes do not fit the table.
bool gapWindowOf(const RegExpDfa *prog, unsigned runLength, ClassTable &table, Window &w) {
    const unsigned char *d = prog->dfa;
    memset(&w, 0, sizeof w);
    uint16_t items[kWindow];
    unsigned count = 0, gapAt = 0;
    bool eol = false, gapSeen = false;
    ReItem it, gap = {};
    const bool bol = d[0] == BOL;
    unsigned pc = bol ? 1 : 0;
    for (; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (it.op == BOT || it.op == EOT)
            continue;
        if (it.op == EOL) {
            eol = true;
            continue;
        }
        if (eol)
            return false;
        if (it.op == CLOSURE && !gapSeen) {
            gapSeen = true;
            gap = it;
            gapAt = count;
            continue;
        }
        if (!consumesOne(it) || count == kWindow)
            return false;
        items[count++] = static_cast<uint16_t>(pc);
    }
    if (reDecode(d, pc, &it) != nullptr || it.op != END || !gapSeen)
        return false;
    // The first longest run of CHR items, as requiredRun finds it: the gap
    // and any other item end a run.
    unsigned runLen = 0, runStart = 0, bestLen = 0, bestAt = 0;
    for (unsigned j = 0; j < count; ++j) {
        ReItem item;
        reDecode(d, items[j], &item);
        const int c = item.op == CHR ? item.operand : classOf(table, item);
        if (c < 0)
            return false;
        w.at[j] = static_cast<unsigned char>(c);
        if (item.op != CHR) {
            w.classes = static_cast<uint16_t>(w.classes | 1u << j);
            runLen = 0;
            continue;
        }
        if (j == gapAt)
            runLen = 0;
        if (runLen == 0)
            runStart = j;
        if (runLen < kRunBytes && ++runLen > bestLen) {
            bestLen = runLen;
            bestAt = runStart;
        }
    }
    const int gapClass = classOf(table, gap);
    if (bestLen != runLength || gapClass < 0)
        return false;
    w.length = static_cast<unsigned char>(count);
    w.runAt = static_cast<unsigned char>(bestAt);
    w.gapAt = static_cast<unsigned char>(gapAt);
    w.gapClass = static_cast<unsigned char>(gapClass);
    w.flags =
        static_cast<unsigned char>(RE_INDEX_EXACT | RE_INDEX_GAP | (bol ? RE_INDEX_AT_START : 0) |
                                   (eol ? RE_INDEX_AT_END : 0));
    return true;
}

// The window of a program whose run (requiredRun's: the first of the longest
// runs of CHR items, at most kRunBytes) has runLength bytes: the items that
// take one byte each around it, group marks skipped. When the program is that
// stretch alone (an optional BOL before, EOLs after) and the window holds it
// whole, the window decides the program: RE_INDEX_EXACT and its anchors.
void windowOf(const RegExpDfa *prog, unsigned runLength, ClassTable &table, Window &w) {
    const unsigned char *d = prog->dfa;
    memset(&w, 0, sizeof w);
    // Offsets of the current stretch's items, and where the best run starts in it.
    uint16_t stretch[VEK_RE_DFA_SIZE];
    unsigned count = 0, runLen = 0, runStart = 0, bestLen = 0;
    unsigned stretches = 0, filled = 0, bestStretch = 0, bestAt = 0;
    bool bol = d[0] == BOL, eol = false, shapeOk = true;
    auto close = [&]() {
        if (count > 0)
            ++filled;
        if (count > 0 && stretches == bestStretch && bestLen > 0) {
            // Around the run, as many items before it as fit, then after it.
            const unsigned before = std::min(bestAt, kWindow - bestLen);
            const unsigned after = std::min(count - bestAt - bestLen, kWindow - bestLen - before);
            const unsigned from = bestAt - before;
            w.length = static_cast<unsigned char>(before + bestLen + after);
            w.runAt = static_cast<unsigned char>(before);
            w.flags = before == bestAt && after == count - bestAt - bestLen ? 1 : 0;
            for (unsigned j = 0; j < w.length; ++j) {
                ReItem item;
                reDecode(d, stretch[from + j], &item);
                const int c = item.op == CHR ? item.operand : classOf(table, item);
                if (c < 0) { // no room for its class: the window is the run alone
                    w = Window{};
                    break;
                }
                w.at[j] = static_cast<unsigned char>(c);
                if (item.op != CHR)
                    w.classes = static_cast<uint16_t>(w.classes | 1u << j);
            }
        }
        ++stretches;
        count = 0;
    };
    ReItem it;
    unsigned pc = bol ? 1 : 0;
    for (; reDecode(d, pc, &it) == nullptr && it.op != END; pc += it.length) {
        if (it.op == BOT || it.op == EOT)
            continue;
        if (!consumesOne(it) || eol) {
            if (it.op == EOL)
                eol = true;
            else
                shapeOk = false;
            close();
            runLen = 0;
            continue;
        }
        if (it.op == CHR) {
            if (runLen == 0)
                runStart = count;
            if (runLen < kRunBytes && ++runLen > bestLen) {
                bestLen = runLen;
                bestStretch = stretches;
                bestAt = runStart;
            }
        } else {
            runLen = 0;
        }
        stretch[count++] = static_cast<uint16_t>(pc);
    }
    const bool ended = reDecode(d, pc, &it) == nullptr && it.op == END;
    close();
    if (bestLen != runLength) { // not the run the key was taken from: no window
        w = Window{};
        return;
    }
    if (w.flags != 0 && shapeOk && ended && filled == 1)
        w.flags = static_cast<unsigned char>(RE_INDEX_EXACT | (bol ? RE_INDEX_AT_START : 0) |
                                             (eol ? RE_INDEX_AT_END : 0));
    else
        w.flags = 0;
}

} // namespace

void reset::chooseWindow(const RegExpDfa *prog, const unsigned char *r, unsigned len,
                         ClassTable &table, Window &w) {
    if (!gapWindowOf(prog, len, table, w))
        windowOf(prog, len, table, w);
    if (w.length < len || ((w.classes >> w.runAt) & ((1u << len) - 1)) != 0 ||
        memcmp(w.at + w.runAt, r, len) != 0) {
        w = Window{}; // another run than the key's: the run alone
        memcpy(w.at, r, len);
        w.length = static_cast<unsigned char>(len);
    }
}

int reIndexDecides(const RegExpDfa *prog) {
    assert(prog != nullptr);
    unsigned char run[kRunBytes];
    const unsigned len = requiredRun(prog, run);
    if (len < 2)
        return 0;
    unsigned char items[RE_INDEX_CLASSES][RE_INDEX_CLASS_BYTES];
    ClassTable table = {items, 0};
    Window w;
    chooseWindow(prog, run, len, table, w);
    return (w.flags & RE_INDEX_EXACT) != 0 ? 1 : 0;
}
