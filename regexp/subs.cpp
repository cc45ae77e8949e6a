// The word set of BOW/EOW, and text built from a match.
#include "regexp/program.h"

extern "C" HUSHWARDEN_EXPORT void vek_re_modw(RegExpDfaPtr comp, const char *s) {
    if (s == nullptr || *s == '\0') {
        // The default characters are never taken out, so clearing the rest restores it.
        for (unsigned c = 0; c < 128; ++c)
            if (!setHas(deftab, static_cast<unsigned char>(c)))
                comp->chrtyp[c >> 3] =
                    static_cast<unsigned char>(comp->chrtyp[c >> 3] & ~(1u << (c & 7)));
        return;
    }
    for (; *s != '\0'; ++s)
        setAdd(comp->chrtyp, static_cast<unsigned char>(*s));
}

extern "C" HUSHWARDEN_EXPORT int vek_re_subs(const char *src, char *dst, const char *end,
                                             const RegExpMatches *matches) {
    if (*src == '\0' || matches->bopat[0] == nullptr)
        return 0;
    // Text bytes go only before end - 1; the last byte is kept for the NUL.
    // Counted as room so that no pointer before dst is ever formed.
    long room = end > dst ? static_cast<long>(end - dst) - 1 : 0;
    long out = 0;
    for (; *src != '\0'; ++src) {
        if (out >= room)
            return 0;
        int group = -1;
        char c = *src;
        if (c == '&') {
            group = 0;
        } else if (c == '$') {
            if (src[1] == '\0') {
                dst[out++] = '$'; // a trailing '$' stands for itself
                continue;
            }
            c = *++src;
            if (c >= '0' && c <= '9')
                group = c - '0';
        }
        if (group < 0) {
            dst[out++] = c;
            continue;
        }
        const char *bp = matches->bopat[group];
        const char *ep = matches->eopat[group];
        if (bp == nullptr || ep == nullptr)
            continue;
        for (; *bp != '\0' && bp < ep; ++bp) {
            if (out >= room)
                return 0;
            dst[out++] = *bp;
        }
    }
    dst[out] = '\0';
    return 1;
}
