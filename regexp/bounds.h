/* The limits that the engine shares with the layers above it, each defined
 * once here; every other bound of the same fact is derived from these. */
#ifndef HUSHWARDEN_REGEXP_BOUNDS_H
#define HUSHWARDEN_REGEXP_BOUNDS_H

/* The longest cue text: the ')' and a sound name. */
#define RE_CUE_LENGTH 31
/* The longest sound name, the ')' not counted. */
#define RE_NAME_LENGTH (RE_CUE_LENGTH - 1)
/* A cue text's buffer: the text and its NUL. */
#define RE_CUE_SIZE (RE_CUE_LENGTH + 1)

/* Items of an indexed program compared where its key lies in a cue. */
#define RE_INDEX_WINDOW 16

/* A list query's results besides a list index (which counts from 0). */
#define RE_SET_NONE (-1)
#define RE_SET_UNDECIDED (-2)

#endif /* HUSHWARDEN_REGEXP_BOUNDS_H */
