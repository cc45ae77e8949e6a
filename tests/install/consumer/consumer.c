/* A program outside the tree, built against an installed hushwarden: it
 * compiles and runs patterns through the engine library and uses the host
 * boundary headers. Exit status 0 only when every answer is the expected one. */
#include <host/m-protocol.h>
#include <host/s-pluginapi.h>
#include <regexp/regexp.h>

#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(ClientMsg) == 12, "the host boundary headers are usable");

static int failures;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

int main(void) {
    RegExpDfa re;
    RegExpMatches m;
    const char *boom = ")boom";

    expect(vek_re_comp(&re, "^\\)bo+m$") == 0, "^\\)bo+m$ does not compile");
    expect(vek_re_exec(&re, boom, &m) == 1, "^\\)bo+m$ does not match )boom");
    expect(m.bopat[0] == boom && m.eopat[0] == boom + 5, "the whole match is not )boom");
    expect(vek_re_exec(&re, ")boomer", &m) == 0, "^\\)bo+m$ matches )boomer");

    char out[16];
    expect(vek_re_comp(&re, "(b)(o+)") == 0, "(b)(o+) does not compile");
    expect(vek_re_exec(&re, boom, &m) == 1, "(b)(o+) does not match )boom");
    expect(vek_re_subs("$2-$1", out, out + sizeof out, &m) == 1 && strcmp(out, "oo-b") == 0,
           "$2-$1 does not give oo-b");

    expect(vek_re_comp(&re, "a)") == 1 && re.error != NULL && strcmp(re.error, "Unmatched )") == 0,
           "a) does not fail with \"Unmatched )\"");

    /* '-' joins the word set: "\<x" no longer matches right after it. */
    expect(vek_re_comp(&re, "\\<x") == 0, "\\<x does not compile");
    expect(vek_re_exec(&re, "-x", &m) == 1, "\\<x does not match -x");
    vek_re_modw(&re, "-");
    expect(vek_re_exec(&re, "-x", &m) == 0, "\\<x matches -x with '-' a word character");

    if (failures != 0)
        return 1;
    puts("engine ok");
    return 0;
}
