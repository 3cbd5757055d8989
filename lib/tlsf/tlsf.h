// A two-level segregated fit allocator: malloc and free in constant time over
// caller-supplied memory pools, with immediate coalescing of free neighbours.
//
// Free blocks are kept in size classes. The first level splits sizes by powers
// of two, the second level splits each power of two into 16 equal ranges; two
// bitmaps say which lists are non-empty, so finding a list that is certain to
// hold a large enough block takes a couple of bit scans. A request is rounded
// up to the start of the next class before the search ("good fit"), so any
// block on the list found fits without walking the list.
//
// Each block carries one size word in front of its payload; the word before it
// (the last word of the previous block's payload) points back to the previous
// block while that block is free, which is what lets free() merge with both
// neighbours at once. Pointers handed out are 4-byte aligned.
#pragma once

#include <cstddef>

typedef void *tlsf_t;  // an allocator: its control record at the start of the first pool's memory
typedef void *pool_t;  // a pool: a run of memory owned by an allocator

// The alignment of every pointer returned.
constexpr size_t TLSF_ALIGN_SIZE = 4;

// Called by tlsf_walk_pool for each block in address order.
typedef void (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);

// Bytes of the control record of an allocator whose pools are at most max_pool_bytes.
size_t tlsf_size(size_t max_pool_bytes);
// Bookkeeping bytes taken from every pool.
size_t tlsf_pool_overhead();

// Makes an allocator in [mem, mem + bytes): its control record first, the rest
// as its first pool (at most max_pool_bytes of it). None if the memory is too small
// or max_pool_bytes is out of range (at least 64, at most 2 GiB).
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes);
// The pool made by tlsf_create_with_pool.
pool_t tlsf_get_pool(tlsf_t tlsf);
// Adds [mem, mem + bytes) as a further pool. None if it is too small or larger than the
// allocator's largest pool size.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

// A block of at least bytes bytes, or none (also for 0 bytes). The memory is not cleared.
void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
// Frees a block from this allocator; none is ignored.
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes in place when the block or its free successor allows, else moves. None on
// failure, leaving the old block valid; ptr none is tlsf_malloc; bytes 0 frees and gives none.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes);
// Usable bytes of an allocated block (at least what was asked for).
size_t tlsf_block_size(void *ptr);

// Calls walker for every block of the pool, used and free, in address order.
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);
// The largest request that tlsf_malloc is sure to satisfy from a free block of
// block_size bytes (what tlsf_walk_pool reports for it).
size_t tlsf_fit_size(tlsf_t tlsf, size_t block_size);

// Consistency checks (for tests and debugging): the number of broken invariants found
// in the free lists and bitmaps, or in the physical chain of one pool; 0 when sound.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(pool_t pool);
