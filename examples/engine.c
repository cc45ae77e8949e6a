/* A program of your own on the installed pattern engine: compiles a banned
 * pattern and tries sound cues against it, as the plug-in tries each cue
 * (lower-cased, its ')' included) against each pattern of its list.
 *   engine PATTERN CUE...    e.g.  engine 'boom$' ')boom' ')boomer'
 * Exit status 0 when the pattern compiles, 1 when it does not, 2 for usage. */
#include <regexp/regexp.h>

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: engine PATTERN CUE...\n");
        return 2;
    }
    RegExpDfa re;
    if (vek_re_comp(&re, argv[1]) != 0) {
        fprintf(stderr, "engine: %s: %s\n", argv[1], re.error);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        RegExpMatches m;
        printf("%s: %s\n", argv[i], vek_re_exec(&re, argv[i], &m) ? "banned" : "passes");
    }
    return 0;
}
