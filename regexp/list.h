/* The banned list as one matcher: which program of a list, lowest index
 * first, matches a sound cue, exactly as calling vek_re_exec on each in list
 * order would, within one budget of work a cue (budget.h) so that a crafted
 * file or cue cannot blow the cost up.
 *
 * The caller owns the programs: each lies in a ReListProgram record of the
 * caller's (in its own node), chained in list order. reListBuild surveys
 * them and builds what screens them, every block from the caller's
 * allocator: twins (a program an earlier one already has, never tried
 * itself), classes of equal prefilters (checked once a cue), the automata
 * (set.h), the index of the others by a string every match holds, and the
 * lookup by list index. After the build the matcher is constant: a query
 * writes only its caller's scratch record (ReListScratch), which holds the
 * index's answer and the prefilter verdicts of the cue, and allocates
 * nothing.
 *
 * A query screens a cue: the automata first; then, in list order, the
 * others below their answer through the index, each behind its prefilter,
 * with vek_re_exec's budget; the programs with back references last, so that
 * their work never changes what the others decide. Unless the first match is
 * asked for (RE_LIST_FIRST), any match ends it. A cue that exhausts the
 * budget before a match is decided comes back as RE_LIST_RAN_OUT, with the
 * program where it ran out: the caller refuses it.
 *
 * The automata, the index and the prefilters are the engine's own
 * (regexp/set.h, which only the engine, its tests and its benchmarks read);
 * this header is what the layers above see. */
#ifndef HUSHWARDEN_REGEXP_LIST_H
#define HUSHWARDEN_REGEXP_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/bounds.h"
#include "regexp/regexp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory for the build: alloc returns a zero-filled block or null. */
typedef struct RegExpSetMemory {
    void *(*alloc)(size_t size);
    void (*release)(void *block);
} RegExpSetMemory;

/* The automata's memory budget unless the caller gives another. */
#define RE_LIST_AUTOMATA_BUDGET ((size_t)4 << 20)

/* Room for a program's prefilter in its record (the matcher's own format). */
#define RE_LIST_PREFILTER_WORDS 60

/* One program of the list, in the caller's node. The caller sets prog and
 * next before the build and keeps both, and the program, unchanged until the
 * matcher is freed; the rest is the matcher's, filled by its build. */
typedef struct ReListProgram {
    const RegExpDfa *prog;           /* the compiled program */
    struct ReListProgram *next;      /* the next program of the list, or null */
    struct ReListProgram *nextPlain; /* the next one left to the matcher calls */
    int32_t number;                  /* list index + 1 */
    int32_t preClass;                /* list index of the first with an equal prefilter */
    uint16_t items;                  /* program items: what each matcher call checks first */
    uint8_t plain;                   /* matched one by one, not by the automata */
    uint8_t backRef;                 /* has a back reference: tried after every other program */
    uint8_t twin;                    /* its program is an earlier one's: never tried itself */
    uint32_t prefilter[RE_LIST_PREFILTER_WORDS]; /* what every match needs of a cue */
} ReListProgram;

/* The matcher: what its build made, constant until it is freed. Only the
 * engine reads these fields; the layers above read reListReport. */
typedef struct ReListMatcher {
    ReListProgram *first;       /* the list, null when empty */
    int32_t n;                  /* its programs */
    int32_t plainCount;         /* programs that the automata do not hold */
    ReListProgram *plainList;   /* the first of them, chained by nextPlain */
    struct RegExpSet *set;      /* the automata, or null: then every program is plain */
    struct ReIndex *index;      /* the plain programs by a string their matches hold, or null */
    ReListProgram **byNumber;   /* every program by list index, or null without the index */
    const uint32_t *screen;     /* with byNumber: each one's kind and prefilter class */
    const RegExpSetMemory *mem; /* what the blocks came from */
} ReListMatcher;

/* Keyed candidates of one cue that the index keeps; past them, every one of
 * its programs is a candidate, which is exact too. */
#define RE_INDEX_CANDIDATES 1024

/* The index's answer for one cue, in the caller's scratch record. */
typedef struct ReIndexAnswer {
    uint32_t foundCount;     /* keyed candidates */
    uint32_t overflow;       /* 1: too many of them: every program of the index is one */
    uint32_t slotsRead;      /* key slots read past the filter */
    uint32_t decided;        /* 1: the index decided that some program matches */
    uint32_t walkLoads;      /* lookups in the key automaton */
    uint32_t windowsChecked; /* entries' windows compared with the cue */
    /* the keyed candidates, sorted, each as list index * 2 + 1 when the
     * index decided that it matches */
    int32_t found[RE_INDEX_CANDIDATES];
} ReIndexAnswer;

/* What a query writes: the index's answer of the last cue, and a stamp a
 * prefilter class (the cue that last checked it and its verdict). It
 * outlives a query so that a new cue need not clear the stamps; reListBuild
 * starts it and reListFree ends it. */
typedef struct ReListScratch {
    uint32_t *stamps; /* a block of the build's, with the index's lookup, or null */
    uint32_t epoch;   /* the cue being screened, as the stamps name it */
    ReIndexAnswer index;
} ReListScratch;

/* Builds the matcher of the n programs chained from first (n >= 0, each with
 * prog set), its automata within `budget` bytes, and starts scratch. mem and
 * both its routines non-null, and kept until reListFree. False when some
 * block was refused: the matcher then screens without it, exactly, and more
 * slowly. */
int reListBuild(ReListMatcher *m, ReListProgram *first, int32_t n, size_t budget,
                const RegExpSetMemory *mem, ReListScratch *scratch);

/* Gives every block back; m and scratch end up empty, and can be built
 * again. A zero-filled m is empty. */
void reListFree(ReListMatcher *m, ReListScratch *scratch);

/* The lookup's bytes a program (with the index): its record's place, its
 * screening word and the scratch's stamp. */
#define RE_LIST_LOOKUP_BYTES (sizeof(struct ReListProgram *) + 2 * sizeof(uint32_t))

/* The most memory that a matcher of n programs holds, or takes at once
 * during its build, with automata of at most `budget` bytes. */
size_t reListBytesAtMost(int32_t n, size_t budget);

/* The blocks that the matcher and its scratch hold now, in bytes. */
size_t reListBytes(const ReListMatcher *m);

/* Query flags: the first matching program in list order is sought, whatever
 * else matches (a traced cue); without it any match ends the query. */
#define RE_LIST_FIRST 1

typedef enum ReListVerdict {
    reListNone,   /* no program matches */
    reListMatch,  /* some program matches */
    reListRanOut, /* the budget ran out before the verdict */
} ReListVerdict;

typedef struct ReListResult {
    ReListVerdict verdict;
    int32_t first;    /* reListMatch with RE_LIST_FIRST: the first's list index; else -1 */
    int32_t ranOutAt; /* reListRanOut: the list index where the budget ran out; else -1 */
    uint64_t work;    /* units of work the cue cost, as budget.h counts them */
    uint32_t tried;   /* matcher calls */
} ReListResult;

/* Screens the NUL-terminated cue. m and scratch are reListBuild's. */
ReListResult reListFind(const ReListMatcher *m, const char *cue, unsigned flags,
                        ReListScratch *scratch);
/* The same for a cue whose length the caller knows: cue[length] is its NUL,
 * or length passes RE_CUE_LENGTH (a longer subject, whose NUL lies further). */
ReListResult reListFindCue(const ReListMatcher *m, const char *cue, size_t length, unsigned flags,
                           ReListScratch *scratch);

/* The program at list index i (0 <= i < m->n), or null. */
const ReListProgram *reListProgramAt(const ReListMatcher *m, int32_t i);

/* What the build made, for reports. */
typedef struct ReListReport {
    int32_t automataHeld; /* programs held by the automata */
    uint32_t automata;    /* automata built (0: none) */
    uint32_t states;      /* states of every automaton */
    size_t automataBytes; /* their blocks */
    uint64_t buildWork;   /* construction steps the automata's build took */
    int32_t plainCount;   /* programs left to the matcher calls (twins are not) */
    size_t indexBytes;    /* the index's blocks (its key automaton too), 0 without one */
} ReListReport;
void reListReport(const ReListMatcher *m, ReListReport *report);

/* What each program of the list is, by list index (m->n entries of kinds). */
#define RE_LIST_PLAIN 1          /* left to the matcher calls */
#define RE_LIST_BACK_REFERENCE 2 /* has a back reference */
#define RE_LIST_DECIDED 4        /* plain, and decided by the index alone */
void reListKinds(const ReListMatcher *m, unsigned char kinds[]);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_REGEXP_LIST_H */
