// The allocation front-end the rest of the firmware uses: failures become MemoryError.
#pragma once

#include <cstddef>

#include "py/misc.h"

// Declares the allocation functions and wraps them in typed macros that turn element counts into
// byte sizes and cast the result. The flags are separate bits, so they can be combined: 2 and 4
// give 6.
enum : unsigned int {
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_COLLECT = 4,  // the contents are scanned for pointers
    M_MALLOC_WITH_FINALISER = 8,
};

void *m_malloc_helper(size_t num_bytes, unsigned int flags);
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// No constructor runs here, the macro only casts the memory. For a 4-byte type, num 10 requests 40
// bytes.
#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
// old_num is ignored; only the new size reaches m_realloc.
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
// Only ptr is used, so no destructor runs for the elements.
#define m_del(type, ptr, num) m_free(ptr)
