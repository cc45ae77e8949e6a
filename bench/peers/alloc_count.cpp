/*
 * Takes the place of malloc and its relatives when HW_PEERS_COUNT_MALLOC is defined, passing each
 * call on to glibc and keeping two running totals that allocCount() hands out. In other builds
 * nothing is wrapped and both totals read zero. The totals are never reset, so a cost is the
 * difference between two readings.
 */
#include "peers/alloc_count.h"

#include <cerrno>
#include <cstddef>

#ifdef HW_PEERS_COUNT_MALLOC
#include <malloc.h>

// glibc's own entry points, which the wrappers below forward to.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {
// The benchmark runs on one thread; plain counters keep the wrappers cheap.
int64_t g_calls = 0;
int64_t g_live = 0;

void *counted(void *block) {
    // A failed allocation moves neither total. The usable size is added, not the requested one,
    // because free can look up the same number from the block alone.
    if (block != nullptr) {
        ++g_calls;
        g_live += static_cast<int64_t>(malloc_usable_size(block));
    }
    return block;
}
} // namespace

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void free(void *block) {
    if (block != nullptr)
        g_live -= static_cast<int64_t>(malloc_usable_size(block));
    __libc_free(block);
}
void *realloc(void *block, size_t size) {
    // Read before the call, since the old block may be gone after it.
    int64_t before = block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
    void *grown = __libc_realloc(block, size);
    if (grown != nullptr) {
        g_live -= before;
        return counted(grown);
    }
    // A failed resize to a nonzero size leaves the old block allocated, so its bytes stay counted.
    if (size == 0)
        g_live -= before; // realloc(block, 0) released it
    return grown;
}
void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *out = counted(block);
    return 0;
}
}

namespace peers {
bool allocCounting() { return true; }
AllocCount allocCount() { return {g_calls, g_live}; }
} // namespace peers

#else

namespace peers {
bool allocCounting() { return false; }
AllocCount allocCount() { return {}; }
} // namespace peers

#endif
