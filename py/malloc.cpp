// The allocation front-end: requests with their scan and finaliser flags go to
// the collected heap, and a failed request becomes MemoryError where the caller
// asked for that. Memory is always zero-filled.
#include "py/gc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/tavmalloc.h"

void *m_malloc_helper(size_t num_bytes, unsigned int flags) {
    unsigned int gc_flags = 0;
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_FINALISER;
    }
    // The sense flips here: callers ask for scanning, while the heap is told to skip it. A block
    // requested without M_MALLOC_COLLECT must not hold the only pointer to another heap block,
    // since the collector won't look inside.
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for zero bytes doesn't count as failure, so even m_malloc(0) may return null without
    // raising.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }

void *m_malloc0(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }

// Without the raise flag a failure comes back as null, which the caller must check.
void *m_malloc_maybe(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_COLLECT); }

void *m_malloc_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR); }

void *m_malloc_maybe_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, 0); }

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) { gc_free(ptr); }

void m_malloc_fail(size_t num_bytes) {
    // Raising leaves the function, so the message with the size is reached only when the heap is
    // unlocked.
    if (gc_is_locked()) {
        tav_raise_msg(&tav_type_MemoryError, TAV_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // The cast matches %u, as a variable argument list does no conversion from a wider size_t.
    tav_raise_msg_varg(&tav_type_MemoryError, TAV_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                       (unsigned int)num_bytes);
}

// An object has at least its type word.
void *tav_obj_malloc_helper(size_t num_bytes, const tav_obj_type_t *type) {
    // Raising the size to the header's also rules out zero, so m_malloc_helper raises on every
    // failure and the type store below never goes through null.
    num_bytes = num_bytes < sizeof(tav_obj_base_t) ? sizeof(tav_obj_base_t) : num_bytes;
    auto *base = (tav_obj_base_t *)m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
    base->type = type;
    return base;
}

void *tav_obj_malloc_with_finaliser_helper(size_t num_bytes, const tav_obj_type_t *type) {
    num_bytes = num_bytes < sizeof(tav_obj_base_t) ? sizeof(tav_obj_base_t) : num_bytes;
    // Same path as tav_obj_malloc_helper, plus the flag that becomes GC_ALLOC_FLAG_FINALISER.
    auto *base = (tav_obj_base_t *)m_malloc_helper(num_bytes,
                                                   M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
    base->type = type;
    return base;
}
