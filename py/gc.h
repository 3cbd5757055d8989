// The garbage-collected heap: a conservative, non-moving mark-and-sweep
// collector over 16-byte blocks, in one or more areas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/tavconfig.h"

enum : uint8_t {
    GC_ALLOC_FLAG_FINALISER = 1,  // run __del__ when collected
    GC_ALLOC_FLAG_NO_SCAN = 2,    // contents hold no pointers
};

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit();

void gc_lock();
void gc_unlock();
bool gc_is_locked();
bool gc_alloc_possible();
bool gc_ptr_on_heap(const void *ptr);

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();
void gc_sweep_all();

void gc_info(gc_info_t *info);
size_t gc_get_max_new_split();
size_t compute_heap_size(size_t n_blocks);

// Roots the port adds to every collection (the simulator's main-task registers and stack).
void gc_collect_regs_and_stack();
