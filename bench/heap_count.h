/*
 * Counts the process's heap calls. The benchmark executable defines
 * malloc, calloc, realloc and free itself, so every shared library it
 * loads (the library under test, the baselines) allocates through them;
 * each forwards to the C library's allocator at once.
 */
#ifndef RES_MGR_BENCH_HEAP_COUNT_H
#define RES_MGR_BENCH_HEAP_COUNT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heap_count {
    uint64_t mallocs;
    uint64_t malloc_bytes;
    uint64_t others; /* calloc and realloc: the library allocates with malloc only */
    uint64_t frees;  /* of non-null blocks */
} heap_count_t;

heap_count_t heap_count_now(void);

/*
 * Records the sizes of the mallocs made from now on in `sizes` (at most
 * `capacity`) until heap_log_stop(), which returns how many were made.
 */
void heap_log_start(size_t *sizes, size_t capacity);
size_t heap_log_stop(void);

#ifdef __cplusplus
}
#endif

#endif
