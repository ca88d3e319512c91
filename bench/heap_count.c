#include "heap_count.h"

/* The C library's own entry points, which its malloc and free alias. */
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);

static heap_count_t g_count;
static size_t *g_log;
static size_t g_log_capacity;
static size_t g_log_used;

/* A plain increment: the benchmarks run on one thread, and a locked one
 * would weigh on every allocation that is timed. */
static void add(uint64_t *counter, uint64_t amount)
{
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + amount,
                     __ATOMIC_RELAXED);
}

heap_count_t heap_count_now(void)
{
    heap_count_t now;
    now.mallocs = __atomic_load_n(&g_count.mallocs, __ATOMIC_RELAXED);
    now.malloc_bytes = __atomic_load_n(&g_count.malloc_bytes, __ATOMIC_RELAXED);
    now.others = __atomic_load_n(&g_count.others, __ATOMIC_RELAXED);
    now.frees = __atomic_load_n(&g_count.frees, __ATOMIC_RELAXED);
    return now;
}

void heap_log_start(size_t *sizes, size_t capacity)
{
    g_log_used = 0;
    g_log_capacity = capacity;
    g_log = sizes;
}

size_t heap_log_stop(void)
{
    g_log = NULL;
    return g_log_used;
}

void *malloc(size_t size)
{
    add(&g_count.mallocs, 1);
    add(&g_count.malloc_bytes, size);
    if (g_log != NULL) {
        if (g_log_used < g_log_capacity) {
            g_log[g_log_used] = size;
        }
        ++g_log_used;
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    add(&g_count.others, 1);
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    add(&g_count.others, 1);
    return __libc_realloc(block, size);
}

void free(void *block)
{
    if (block != NULL) {
        add(&g_count.frees, 1);
    }
    __libc_free(block);
}
