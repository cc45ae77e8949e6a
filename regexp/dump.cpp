// The listing of a compiled program item by item, beside the program format.
#include <stdio.h>

#include "state/state.h"
#include "regexp/listing.h"
#include "regexp/program.h"

namespace {

void listSet(ServerUserPtr user, const char *opening, const unsigned char *set) {
    char line[80];
    logline(user, opening);
    for (unsigned c = 0; c < 128; ++c) {
        if (setHas(set, static_cast<unsigned char>(c))) {
            snprintf(line, sizeof line, "%c", static_cast<int>(c));
            logline(user, line);
        }
    }
    logline(user, "]");
}

// The lines of one plain item (no closure) at ap; false for a byte that is no
// item, or one whose operands would lie beyond the program.
bool listItem(ServerUserPtr user, const unsigned char *ap, const unsigned char *end) {
    char line[80];
    unsigned len = itemLength(*ap);
    if (len == 0 || static_cast<size_t>(end - ap) < len)
        return false;
    switch (*ap) {
    case CHR:
        if (ap[1] >= 0x21 && ap[1] <= 0x7E)
            snprintf(line, sizeof line, "\tCHR %c", ap[1]);
        else
            snprintf(line, sizeof line, "\tCHR 0x%x", ap[1]);
        logline(user, line);
        break;
    case ANY: logline(user, "\tANY ."); break;
    case CCL: listSet(user, "\tCCL [", ap + 1); break;
    case NCL: listSet(user, "\tNCL [", ap + 1); break;
    case BOL: logline(user, "\tBOL -"); break;
    case EOL: logline(user, "\tEOL -"); break;
    case BOT:
        snprintf(line, sizeof line, "BOT: %d", ap[1]);
        logline(user, line);
        break;
    case EOT:
        snprintf(line, sizeof line, "EOT: %d", ap[1]);
        logline(user, line);
        break;
    case BOW: logline(user, "BOW"); break;
    case EOW: logline(user, "EOW"); break;
    case REF:
        snprintf(line, sizeof line, "REF: %d", ap[1]);
        logline(user, line);
        break;
    default: break;
    }
    return true;
}

void listBad(ServerUserPtr user, unsigned char op) {
    char line[80];
    snprintf(line, sizeof line, "bad dfa. opcode %o\n", op);
    logline(user, line);
}

// The listing walk from at up to the next END. Inside a closed item (nested) a
// CLOSURE is no item: closures never nest, so it ends that listing like any
// other bad byte. Every read stays inside the 1024 bytes of the program.
void walk(ServerUserPtr user, const unsigned char *ap, unsigned at, bool nested) {
    const unsigned char *end = ap + VEK_RE_DFA_SIZE;
    while (at < VEK_RE_DFA_SIZE && ap[at] != END) {
        if (ap[at] == CLOSURE && !nested) {
            logline(user, "CLOSURE");
            if (at + 1 >= VEK_RE_DFA_SIZE)
                return;
            unsigned len = closureLength(ap[at + 1]);
            if (len == 0) {
                // Not a closure that the compiler makes: with no length to go on
                // by, the listing ends here.
                listBad(user, ap[at + 1]);
                return;
            }
            walk(user, ap, at + 1, true);
            at += len;
        } else if (ap[at] != CLOSURE && listItem(user, ap + at, end)) {
            at += itemLength(ap[at]);
        } else {
            listBad(user, ap[at]);
            return;
        }
    }
}

} // namespace

void dfadump(ServerUserPtr user, const unsigned char *ap) { walk(user, ap, 0, false); }
