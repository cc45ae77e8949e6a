// The program listing: a compiled program, item by item, as lines of text.
#ifndef HUSHWARDEN_REGEXP_LISTING_H
#define HUSHWARDEN_REGEXP_LISTING_H

// Receives each line of a listing, without its line feed, in order.
typedef void (*ReListingLine)(void *context, const char *line);

// Lists the program dfa (VEK_RE_DFA_SIZE bytes; reads nothing outside them),
// one call of line per line of the listing, up to its END or first damage.
void reListProgram(const unsigned char *dfa, ReListingLine line, void *context);

#endif // HUSHWARDEN_REGEXP_LISTING_H
