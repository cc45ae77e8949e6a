// The listing of a compiled program item by item, beside the program format.
// It knows no host: each line goes to the caller's sink (the plug-in's dfadump
// makes each a diagnostic line).
#include <stdio.h>

#include "regexp/listing.h"
#include "regexp/program.h"

namespace {

struct Sink {
    ReListingLine line;
    void *context;
};

inline void logline(const Sink &out, const char *text) { out.line(out.context, text); }

void listSet(const Sink &user, const char *opening, const unsigned char *set) {
    char line[kReLineSize];
    logline(user, opening);
    for (unsigned c = 0; c < 128; ++c) {
        if (setHas(set, static_cast<unsigned char>(c))) {
            snprintf(line, sizeof line, "%c", static_cast<int>(c));
            logline(user, line);
        }
    }
    logline(user, "]");
}

// The lines of one plain item (no closure), decoded.
void listItem(const Sink &user, const ReItem &it) {
    char line[kReLineSize];
    switch (it.op) {
    case CHR:
        if (it.operand >= 0x21 && it.operand <= 0x7E)
            snprintf(line, sizeof line, "\tCHR %c", it.operand);
        else
            snprintf(line, sizeof line, "\tCHR 0x%x", it.operand);
        logline(user, line);
        break;
    case ANY: logline(user, "\tANY ."); break;
    case CCL: listSet(user, "\tCCL [", it.set); break;
    case NCL: listSet(user, "\tNCL [", it.set); break;
    case BOL: logline(user, "\tBOL -"); break;
    case EOL: logline(user, "\tEOL -"); break;
    case BOT:
        snprintf(line, sizeof line, "BOT: %d", it.operand);
        logline(user, line);
        break;
    case EOT:
        snprintf(line, sizeof line, "EOT: %d", it.operand);
        logline(user, line);
        break;
    case BOW: logline(user, "BOW"); break;
    case EOW: logline(user, "EOW"); break;
    case REF:
        snprintf(line, sizeof line, "REF: %d", it.operand);
        logline(user, line);
        break;
    case END:
    case CLOSURE: break;
    }
}

void listBad(const Sink &user, unsigned char op) {
    char line[kReLineSize];
    snprintf(line, sizeof line, "bad dfa. opcode %o\n", op);
    logline(user, line);
}

// The listing walk from at up to the next END. A closed item is listed as a
// program of its own (nested), up to the END behind it; in there a CLOSURE is
// no item: closures never nest, so it ends that listing like any other bad
// byte. A group item shows its number whatever it is. Every read stays inside
// the 1024 bytes of the program.
void walk(const Sink &user, const unsigned char *dfa, unsigned at, bool nested) {
    ReItem it;
    while (at < VEK_RE_DFA_SIZE) {
        const char *damage = reDecode(dfa, at, &it);
        if (it.op == END)
            return;
        if (it.op == CLOSURE && !nested) {
            logline(user, "CLOSURE");
            if (at + 1 >= VEK_RE_DFA_SIZE)
                return;
            if (damage == kReBadClosure) {
                // Not a closure that the compiler makes: with no length to go
                // on by, the listing ends here.
                listBad(user, it.item);
                return;
            }
            walk(user, dfa, at + 1, true);
            // A closure too long for the program has its item's damage listed.
            if (damage != nullptr)
                return;
        } else if (it.length == 0 || it.op == CLOSURE) {
            listBad(user, it.op);
            return;
        } else {
            listItem(user, it);
        }
        at += it.length;
    }
}

} // namespace

void reListProgram(const unsigned char *dfa, ReListingLine line, void *context) {
    walk(Sink{line, context}, dfa, 0, false);
}
