// A counting allocator: malloc and its kin, wrapped for the whole process, so
// that a benchmark can tell how often a call allocates and what a list keeps.
#ifndef HUSHWARDEN_BENCH_PEERS_ALLOC_COUNT_H
#define HUSHWARDEN_BENCH_PEERS_ALLOC_COUNT_H

#include <cstdint>

namespace peers {

struct AllocCount {
    int64_t calls = 0;     // malloc, calloc, realloc and the aligned forms
    int64_t liveBytes = 0; // usable bytes held now
};

// False in builds that cannot wrap malloc (under a sanitizer): counts stay 0.
bool allocCounting();
AllocCount allocCount();

} // namespace peers

#endif // HUSHWARDEN_BENCH_PEERS_ALLOC_COUNT_H
