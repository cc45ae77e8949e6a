/* The pattern engine: a one-pass compiler into a byte program and its matcher. */
#ifndef HUSHWARDEN_REGEXP_REGEXP_H
#define HUSHWARDEN_REGEXP_REGEXP_H

#ifndef HUSHWARDEN_EXPORT
#if defined(__GNUC__) || defined(__clang__)
#define HUSHWARDEN_EXPORT __attribute__((visibility("default")))
#else
#define HUSHWARDEN_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VEK_RE_DFA_SIZE 1024
#define VEK_RE_SET_SIZE 16
#define VEK_RE_NGROUPS 10

typedef struct RegExpDfa {
    const char *error;                     /* null, a compile error or a damage text */
    unsigned char dfa[VEK_RE_DFA_SIZE];    /* the program, ended by END */
    unsigned char chrtyp[VEK_RE_SET_SIZE]; /* word-character set */
} RegExpDfa, *RegExpDfaPtr;

typedef struct RegExpMatches {
    const char *bopat[VEK_RE_NGROUPS]; /* [0] whole match, [1..9] groups: start */
    const char *eopat[VEK_RE_NGROUPS]; /* just past the end */
} RegExpMatches, *RegExpMatchesPtr;

/* 0 on success; 1 on failure with the text in comp->error. */
HUSHWARDEN_EXPORT int vek_re_comp(RegExpDfaPtr comp, const char *pat);
/* 1 when the program matches somewhere in the NUL-terminated subject lp. */
HUSHWARDEN_EXPORT int vek_re_exec(RegExpDfaPtr comp, const char *lp, RegExpMatchesPtr matches);
/* Adds the bytes of s to the word set; null or empty restores the default. */
HUSHWARDEN_EXPORT void vek_re_modw(RegExpDfaPtr comp, const char *s);
/* Expands template src into [dst, end); 1 when all of it, NUL included, fits. */
HUSHWARDEN_EXPORT int vek_re_subs(const char *src, char *dst, const char *end,
                                  const RegExpMatches *matches);

#ifdef __cplusplus
}
#endif

#endif /* HUSHWARDEN_REGEXP_REGEXP_H */
