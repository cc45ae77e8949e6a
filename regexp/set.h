/* Inside the banned list's matcher (list.h): the automata, the index and
 * the prefilters that screen a cue, which only the engine, its tests and its
 * benchmarks read. Which program of a list, lowest index first, matches a
 * sound cue, exactly as calling vek_re_exec on each in list order would, at
 * a cost that a crafted file or cue cannot blow up.
 *
 * Layers, each a unit of its own:
 *  - set_program.cpp: what is read of a program (through reDecode and
 *    reHolds only): the survey that sends back references, damage, unusual
 *    items and a differing word set to the plain path; the byte classes; the
 *    step of one thread (program, item offset) over one position.
 *  - set_automaton.cpp: one subset construction over the threads of the
 *    programs of a run, the attempts that start at every position implied by
 *    a state's tag (context before the byte, class of the byte), cut at the
 *    depth a cue and its NUL reach; one table lookup per byte.
 *  - set_fit.cpp: which programs the automata hold: the ones that cannot
 *    multiply threads in the first automaton, the risky ones (a byte test
 *    after `.`, a class or a closure) in small groups chained behind it, a
 *    gate of two- and three-byte strings picking the groups a cue runs; all
 *    within a memory budget and one bound of work for the whole build
 *    (RE_SET_BUILD_WORK, each run at most two thirds of what is left).
 *    What does not fit stays plain.
 *  - set_find.cpp: the query (reSetFind), its lookups counted.
 *  - set_index.cpp: the plain programs keyed by a string every match holds,
 *    so that a cue's candidates are the few whose key it contains and whose
 *    window (the one-byte items around the key, held in the index's own
 *    records) the cue holds there; a program that is its window alone, or
 *    one closure between two stretches of it, is decided there, its record
 *    never read (reIndex*).
 *  - set_window.cpp: what the index keeps of a program, its window, and
 *    whether the index decides it alone (reIndexDecides).
 *  - prefilter.cpp: what each plain program needs of a cue (bytes, classes,
 *    first byte, length), checked against one digest of the cue.
 *  - budget.h: one budget of work per cue for the whole list; the matcher
 *    charges every layer's work to it and reports a cue that exhausts it.
 *  - list_build.cpp, list_find.cpp: the matcher itself (list.h), which
 *    builds these, owns them, and screens a cue with them.
 *
 * The matcher screens a cue: reSetFind for the held programs; then, in list
 * order, the plain candidates below its answer (reIndexQuery, reIndexNext),
 * the first decided one the answer, the others each behind its prefilter,
 * with vek_re_exec's budget; the programs with back references last, so that
 * their work never changes what the others decide. Every block comes from
 * the caller's allocator at build; a query allocates nothing. Preconditions
 * are stated per routine and checked with assert in debug builds; in release
 * builds a routine that can answer a bad argument safely does. */
#ifndef HUSHWARDEN_REGEXP_SET_H
#define HUSHWARDEN_REGEXP_SET_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/bounds.h"
#include "regexp/list.h"
#include "regexp/regexp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest subject that the automaton decides: a sound cue. */
#define RE_SET_MAX_SUBJECT RE_CUE_LENGTH
/* The automaton's memory budget unless the caller gives another. */
#define RE_SET_DEFAULT_BUDGET RE_LIST_AUTOMATA_BUDGET
/* Units of work (see below) that the automata of risky programs (those whose
 * threads multiply with everyone else's) may take in all, about 7 ms; past
 * them, the risky programs not yet placed stay plain. */
#define RE_SET_RISKY_WORK ((uint64_t)2000000)
/* Units of work that the whole build may take, and as many more for each item
 * of its programs (an END included: a file has a byte at least for each):
 * past them, the run under way stops and the programs not yet placed stay
 * plain. A unit is an item that a thread's step walks (or a class tested
 * there), a thread or successor written, a comparison of a sort, a thread
 * hashed or compared, a cell of a new state's row: each is charged before it
 * is done, so that no build passes its bound. The first run may spend two
 * thirds of it, each later one half of what is left, so that a run that does
 * not fit leaves room for a smaller one.
 * Calibration (Release, one pinned CPU of the benchmark's machine, set_bench's
 * BM_BuildAtBound): a unit costs 1.2 to 3.7 ns on the costliest lists found
 * (the most: 1,000 and 50 lines of `a*` x 254 then `z`, 20,000 usual words),
 * so that a build at its bound takes at most about 18 ms + 0.19 us an item
 * there, about a third of a load's 50 ms + 1 us a byte of file (an item has
 * a byte of the file at least), which a machine three times slower then
 * meets; the small files that reach the bound cost 1.5 ns a unit or less. */
#define RE_SET_BUILD_WORK ((uint64_t)5000000)
#define RE_SET_BUILD_WORK_PER_ITEM ((uint64_t)50)
/* Query results besides a list index: RE_SET_NONE, RE_SET_UNDECIDED
 * (regexp/bounds.h). */

/* The automata: a chain of blocks from the caller's allocator, each one
 * automaton. The first holds the programs that cannot multiply threads, the
 * others small groups of those that can. The counts of the first block are
 * for reports and cover the whole chain; the rest belongs to reSetFind. */
typedef struct RegExpSet {
    size_t bytes;           /* every block of the chain */
    uint32_t states;        /* states of every automaton, their start states included */
    uint32_t classes;       /* byte classes of the bytes 1 to 255, in this automaton */
    int32_t patterns;       /* programs held by the automata */
    uint32_t builds;        /* construction runs it took to fit the budget */
    uint32_t automata;      /* blocks in the chain */
    uint64_t work;          /* units of work the build took */
    uint64_t workLimit;     /* its bound (RE_SET_BUILD_WORK), never passed */
    int32_t lowest;         /* the lowest list index this automaton holds */
    struct RegExpSet *next; /* the next automaton, or null */
    /* In the first block, or null: by hashed two- and three-byte strings of a
     * subject, which of the first 64 automata after it can match (bit j for
     * the j-th); gateAlways those that always run. */
    uint64_t *gate;
    uint64_t gateAlways;
    uint32_t cellBytes;  /* 2 or 4 */
    uint32_t rowShift;   /* a row has 1 << rowShift cells */
    uint32_t stateShift; /* 0: cells hold byte offsets; else state numbers, with
                            the row at number << stateShift */
    /* A row per state: the next state's row (see stateShift) for each class,
     * then the lowest index matched on entering the state and the lowest index
     * matched if the NUL follows (all ones: none). */
    const void *rows;
    uint16_t classOffset[256]; /* by byte: its class's cell, in bytes */
} RegExpSet;

/* Builds the automata of progs[0..n-1] (list order) within `budget` bytes in all
 * and RE_SET_BUILD_WORK + RE_SET_BUILD_WORK_PER_ITEM for each item of each
 * program (RegExpSet.workLimit) units of work, never more (RegExpSet.work). n >= 0; progs and plain
 * hold n entries (a null program stays plain); mem and both its routines non-null. plain[i] becomes
 * 1 for each program left to the plain path, else 0. Null when there is no automaton (an allocation
 * failed, or the budget does not hold even an empty one): then every plain[i] is 1 and nothing is
 * held. */
RegExpSet *reSetBuild(const RegExpDfa *const progs[], int32_t n, size_t budget,
                      const RegExpSetMemory *mem, unsigned char plain[]);

/* What one query did: its counted work. */
typedef struct ReSetQuery {
    uint32_t automata; /* automata run over the subject */
    uint64_t lookups;  /* table lookups, gate lookups included */
} ReSetQuery;

/* The lowest list index among the automata's programs that matches the
 * NUL-terminated subject; RE_SET_NONE when none does (or set is null);
 * RE_SET_UNDECIDED when the subject is longer than RE_SET_MAX_SUBJECT.
 * subject non-null; report may be null. */
int32_t reSetFind(const RegExpSet *set, const char *subject, ReSetQuery *report);

/* Where the index's keys end in a cue: the key automaton's rows at the bytes
 * where some key ends, found by the walk that reSetFindKeys runs beside the
 * first automaton's. */
typedef struct ReKeyHits {
    uint32_t walked;             /* 1: the cue was walked (no longer than a cue, an automaton) */
    uint32_t count;              /* bytes where keys end */
    uint32_t length;             /* the cue's bytes */
    uint32_t row[RE_CUE_LENGTH]; /* the key automaton's row there, in bytes */
    unsigned char at[RE_CUE_LENGTH]; /* the byte */
} ReKeyHits;

struct ReIndex;
/* reSetFind, with the key automaton of ix (null: none) walked over the
 * subject in the same loop into *hits, for reIndexQueryHits. set, subject and
 * hits non-null. */
int32_t reSetFindKeys(const RegExpSet *set, const struct ReIndex *ix, const char *subject,
                      ReSetQuery *report, ReKeyHits *hits);

/* Gives every block of the chain back; null is allowed. */
void reSetFree(RegExpSet *set, const RegExpSetMemory *mem);

/* The plain programs' index: the candidates of a subject, in list order. The
 * tables lie in one block, constant after the build; a query writes only its
 * caller's answer (ReIndexAnswer, list.h). */
typedef struct ReIndexEntry {
    int32_t ref; /* the program's list index; its key stands in ReIndex.keys */
    /* the stretch of items around the run that take one byte each: a byte for
     * a CHR, else the number of its class */
    unsigned char window[RE_INDEX_WINDOW];
    uint16_t classMask;         /* bit j: window byte j names a class */
    unsigned char windowLength; /* bytes of window that count */
    unsigned char keyAt;        /* where the key lies in the window */
    unsigned char flags;        /* RE_INDEX_EXACT, RE_INDEX_GAP and the anchors */
    unsigned char gapAt;        /* RE_INDEX_GAP: the window's items before the closure */
    unsigned char gapClass;     /* RE_INDEX_GAP: the closure's item, by class number */
    unsigned char keyLength;    /* the key's bytes: 2 to 4 */
    unsigned char unused[4];    /* two entries to a cache line */
} ReIndexEntry;
#define RE_INDEX_CLASSES 256    /* distinct classes that windows hold */
#define RE_INDEX_CLASS_BYTES 17 /* a class item: its opcode and bitmap */
/* The key automaton of an index: Aho-Corasick over its keys as a full table,
 * one lookup a byte of a cue. Its own block, constant after the build. */
typedef struct ReKeyWalkEntry {
    /* The entry's literal window bytes, by place from the key's start less
     * keyAt: compared with a cue's 16 bytes there at once. */
    unsigned char value[16];
    unsigned char mask[16];
    int32_t ref;    /* the program's list index */
    uint32_t entry; /* its record in ReIndex.entries */
    /* What the literal window alone decides with: its record's keyAt,
     * windowLength and flags, and whether it has classes (read there). */
    unsigned char keyAt, windowLength, flags, classes;
} ReKeyWalkEntry;
typedef struct ReKeyOutput {
    uint32_t first, end; /* the key's entries in ReKeyWalk.entries, in list order */
    uint32_t next;       /* the row of the next shorter key that ends here, or UINT32_MAX */
    uint32_t keyLength;  /* bytes of the key that ends here; 0: only shorter ones do */
} ReKeyOutput;
typedef struct ReKeyWalk {
    size_t bytes;              /* the block */
    uint32_t states;           /* rows */
    uint32_t classes;          /* byte classes: the keys' bytes, then one for all others */
    uint32_t keyBytes;         /* the keys are cut to this many bytes (4: whole) */
    uint32_t rowBytes;         /* classes cells of 4 bytes and a ReKeyOutput */
    uint32_t outputAt;         /* the row of the first state where a key ends, in bytes */
    uint32_t outputs;          /* those states */
    uint16_t classOffset[256]; /* by byte: its class's cell, in bytes */
    /* A row per state: the next row's byte offset by class, then, in a row
     * at or past outputAt, the keys that end there (the row just read: no
     * other line to wait for). */
    const uint32_t *rows;
    const ReKeyWalkEntry *entries; /* each key's contiguous, in list order */
} ReKeyWalk;

typedef struct ReIndex {
    size_t bytes;           /* the block */
    struct ReKeyWalk *walk; /* the key automaton (a block of its own), or null */
    uint32_t walkRefused;   /* 1: a block of the key automaton was refused */
    int32_t n;              /* programs of the list */
    uint32_t bits;          /* 1 << bits key slots */
    uint32_t keyedCount;    /* members with a key */
    uint32_t keyLengths;    /* bit k: some key has k bytes */
    uint32_t keylessCount;  /* members without one: candidates of every subject */
    uint32_t memberCount;   /* programs in the index */
    uint32_t *slotAt; /* by key slot: where its programs start in entries (one more at the end) */
    unsigned char *filter; /* by key slot, 8 bits: which eighths of its hash hold a key */
    unsigned char *pairs;  /* by two bytes, a bit: some key begins with them */
    /* keyed members by slot, each slot's in list order: all that a query
     * reads of one in one record */
    struct ReIndexEntry *entries;
    uint32_t *keys;                                 /* entries[i].key, by i */
    unsigned char (*classes)[RE_INDEX_CLASS_BYTES]; /* ANY, CCL, NCL items, each once */
    uint32_t classCount;
    int32_t *keyless; /* sorted */
    int32_t *members; /* sorted */
} ReIndex;
/* A member that is its window alone (BOL, items of one byte each and group
 * marks, EOL): it matches exactly when the subject holds its window, at the
 * start or end as marked. */
#define RE_INDEX_EXACT 1
#define RE_INDEX_AT_START 2
#define RE_INDEX_AT_END 4
/* An exact member of one closure between two stretches of its window
 * (window[0..gapAt), then the closure, then the rest): it matches exactly when
 * the subject holds the first stretch, a run of the closure's bytes and the
 * second stretch, with its anchors. */
#define RE_INDEX_GAP 8

/* The index of the programs i with use[i] != 0 (the others are never
 * candidates); null when an allocation fails. progs and use hold n entries. */
ReIndex *reIndexBuild(const RegExpDfa *const progs[], int32_t n, const unsigned char use[],
                      const RegExpSetMemory *mem);

/* Finds the candidates of the NUL-terminated subject into *answer: every
 * member that matches it, up to the lowest one that the query decides
 * matches (none past that one can be the first match). With RE_INDEX_ANY in
 * flags, the query stops at the first member it decides, whichever: the
 * subject matches, and the candidates are not all found. Sets `decided`
 * either way. Returns the work it took (strings looked up, keys compared,
 * candidates kept and sorted, keyless ones to merge). All non-null. */
#define RE_INDEX_ANY 1
/* The query by hashed strings even where the key automaton is built. */
#define RE_INDEX_HASHED 2
uint64_t reIndexQuery(const ReIndex *ix, const char *subject, unsigned flags,
                      ReIndexAnswer *answer);

/* reIndexQuery, where hits (reSetFindKeys's, of this subject) already hold
 * the key automaton's walk; without a walk in them, reIndexQuery. */
uint64_t reIndexQueryHits(const ReIndex *ix, const char *subject, unsigned flags,
                          const ReKeyHits *hits, ReIndexAnswer *answer);

/* Where a walk over the last query's candidates is: zero to begin. */
typedef struct ReIndexWalk {
    uint32_t found, keyless;
    uint32_t matched; /* 1: the candidate last returned matches, no matcher needed */
} ReIndexWalk;

/* The first candidate of the query's answer at or after from, or -1. from >=
 * 0 and never smaller than in the walk's last call; walk non-null. A
 * candidate with walk->matched set matches the subject; the others may. */
int32_t reIndexNext(const ReIndex *ix, const ReIndexAnswer *answer, ReIndexWalk *walk,
                    int32_t from);

/* 1 when an index would decide the program alone (RE_INDEX_EXACT: a key, and
 * its window or gap window holds the whole program), as long as the index's
 * class table has room for its classes; else 0. prog non-null. */
int reIndexDecides(const RegExpDfa *prog);

/* The most host memory that reIndexBuild of n programs takes at once: its
 * block and its scratch. n >= 0. */
size_t reIndexBytesAtMost(int32_t n);

/* Gives the block back; null is allowed. */
void reIndexFree(ReIndex *ix, const RegExpSetMemory *mem);

/* Distinct bytes, and classes, that every match of a program contains, at most
 * this many of each. */
#define RE_PREFILTER_BYTES 8
#define RE_PREFILTER_SETS 4
/* The longest run of CHR items every match holds, up to this many bytes. */
#define RE_PREFILTER_LITERAL 16

/* What any match of one program needs from its subject. */
typedef struct RegExpPrefilter {
    unsigned char never; /* 1: the program matches no subject */
    unsigned char count; /* bytes in need[] */
    unsigned char first; /* non-zero: the subject must begin with this byte */
    unsigned char sets;  /* classes in set[] */
    unsigned char need[RE_PREFILTER_BYTES];
    uint32_t minLength; /* the subject has at least this many bytes */
    /* By low seven bits, as classes test: a byte of each set occurs. */
    uint32_t set[RE_PREFILTER_SETS][4];
    unsigned char literalLength; /* 0, or 2 and more: literal[] occurs in the subject */
    unsigned char literalAt;     /* 1: at its start; 2: at its end (both: the whole) */
    unsigned char literal[RE_PREFILTER_LITERAL];
    /* RE_PREFILTER_REPEAT: a group of one single-byte item is read again at
     * once by its back reference, so the subject holds one of repeatSet's
     * bytes twice in a row; with RE_PREFILTER_REPEAT_BEFORE, right after a
     * byte of repeatBefore; with RE_PREFILTER_REPEAT_AFTER, right before one
     * of repeatAfter. Bits by byte, 256 of them. */
    unsigned char repeat;
    unsigned char follows; /* 1: a byte of followSet lies after literal[]'s first occurrence */
    uint32_t followSet[8];
    uint32_t repeatSet[8];
    uint32_t repeatBefore[8];
    uint32_t repeatAfter[8];
} RegExpPrefilter;
#define RE_PREFILTER_REPEAT 1
#define RE_PREFILTER_REPEAT_BEFORE 2
#define RE_PREFILTER_REPEAT_AFTER 4

/* What the prefilters read of a subject, made once for all of them. */
typedef struct RePrefilterCue {
    uint32_t seen[8];        /* the bytes that occur */
    uint32_t seen7[4];       /* their low seven bits */
    uint32_t twice[8];       /* the bytes that occur twice in a row */
    uint32_t beforeTwice[8]; /* the bytes right before such a pair */
    uint32_t afterTwice[8];  /* the bytes right after one */
    uint32_t length;
    unsigned char first;
    const unsigned char *subject; /* the subject itself, for the literals */
} RePrefilterCue;

/* Fills *pf from a program (any program, damaged or with back references).
 * Both non-null. */
void rePrefilterMake(const RegExpDfa *prog, RegExpPrefilter *pf);

/* The digest of a NUL-terminated subject, which must outlive it. Both non-null. */
void rePrefilterCue(const char *subject, RePrefilterCue *cue);

/* 0 when the program cannot match the subject of the digest; 1 when it may.
 * Never 0 for a subject that the program matches. */
int rePrefilterPass(const RegExpPrefilter *pf, const RePrefilterCue *cue);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_REGEXP_SET_H */
