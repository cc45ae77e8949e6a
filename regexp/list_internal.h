// Inside the list matcher (list.h): what its build and its query share.
#ifndef HUSHWARDEN_REGEXP_LIST_INTERNAL_H
#define HUSHWARDEN_REGEXP_LIST_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "regexp/list.h"
#include "regexp/program.h"
#include "regexp/set.h"

static_assert(sizeof(RegExpPrefilter) <= sizeof(ReListProgram::prefilter) &&
                  alignof(RegExpPrefilter) <= alignof(uint32_t),
              "a program's record holds its prefilter");

inline RegExpPrefilter *prefilterOf(ReListProgram *p) {
    return reinterpret_cast<RegExpPrefilter *>(p->prefilter);
}
inline const RegExpPrefilter *prefilterOf(const ReListProgram *p) {
    return reinterpret_cast<const RegExpPrefilter *>(p->prefilter);
}

// What the screening word of a program holds: its kind in the low bits, the
// list index of the first program with an equal prefilter (its class) above.
inline constexpr uint32_t kScreenBackRef = 1;
inline constexpr uint32_t kScreenTwin = 2;
inline constexpr unsigned kScreenClassShift = 2;

// The lookup's block: a program's place and its screening word; the stamp
// of RE_LIST_LOOKUP_BYTES lies in the scratch's block.
inline constexpr size_t kLookupBlockBytes = sizeof(ReListProgram *) + sizeof(uint32_t);
static_assert(kLookupBlockBytes + sizeof(uint32_t) == RE_LIST_LOOKUP_BYTES,
              "the lookup and the stamps are what a program costs");

#endif // HUSHWARDEN_REGEXP_LIST_INTERNAL_H
