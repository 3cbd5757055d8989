// The two-level segregated fit allocator (see tlsf.h for the idea).
//
// Block layout (addresses grow downwards in this picture):
//
//   block ->  prev_phys   last word of the previous block's payload; valid only
//                         while the previous block is free
//             size        payload bytes | FREE | PREV_FREE
//   payload-> next_free   \ only while this block is free
//             prev_free   /
//             ...
//             (last payload word = the next block's prev_phys)
//
// The next block's header therefore starts 4 + size bytes after this one. A
// pool is one block spanning it, closed by a zero-sized used sentinel block, so
// walking and merging never leave the pool.
#include "lib/tlsf/tlsf.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t ALIGN_LOG2 = 2;
constexpr size_t SL_LOG2 = 4;  // 16 second-level lists per power of two
constexpr size_t SL_COUNT = size_t(1) << SL_LOG2;
constexpr size_t FL_SHIFT = SL_LOG2 + ALIGN_LOG2;
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;  // below this, lists are 4 bytes apart
constexpr size_t MAX_FL_COUNT = 26;                     // bitmaps are 32 bits

constexpr size_t FLAG_FREE = 1;
constexpr size_t FLAG_PREV_FREE = 2;
constexpr size_t FLAG_MASK = 3;

struct block_t {
    block_t *prev_phys;
    size_t size;
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t HEADER_OVERHEAD = sizeof(size_t);       // the size word of a used block
constexpr size_t PAYLOAD_OFFSET = offsetof(block_t, next_free);
constexpr size_t MIN_BLOCK = sizeof(block_t) - sizeof(block_t *);  // two links and the next block's back link
constexpr size_t POOL_OVERHEAD = 2 * HEADER_OVERHEAD;  // the first block's and the sentinel's size words
static_assert(PAYLOAD_OFFSET == 8 && MIN_BLOCK == 12 && SMALL_BLOCK == 64);

// The control record: free-list heads indexed [fl * SL_COUNT + sl] follow the
// second-level bitmaps, both sized for the allocator's largest pool.
struct control_t {
    block_t null_block;  // empty lists point here, so list edits need no tests
    uint32_t fl_bitmap;
    uint32_t fl_count;
    size_t max_pool_bytes;
    uint32_t sl_bitmap[];
};

control_t *control(tlsf_t t) { return static_cast<control_t *>(t); }
block_t **heads(control_t *c) { return reinterpret_cast<block_t **>(c->sl_bitmap + c->fl_count); }

size_t align_up(size_t n) { return (n + TLSF_ALIGN_SIZE - 1) & ~(TLSF_ALIGN_SIZE - 1); }
size_t floor_log2(size_t n) { return 31 - __builtin_clz(n); }

// ---- Blocks ----------------------------------------------------------------

size_t block_size(const block_t *b) { return b->size & ~FLAG_MASK; }
void block_set_size(block_t *b, size_t size) { b->size = size | (b->size & FLAG_MASK); }
bool block_is_free(const block_t *b) { return (b->size & FLAG_FREE) != 0; }
bool block_is_prev_free(const block_t *b) { return (b->size & FLAG_PREV_FREE) != 0; }
bool block_is_last(const block_t *b) { return block_size(b) == 0; }
void block_set_flag(block_t *b, size_t flag, bool on) { b->size = on ? (b->size | flag) : (b->size & ~flag); }

void *block_to_ptr(block_t *b) { return reinterpret_cast<char *>(b) + PAYLOAD_OFFSET; }
block_t *block_from_ptr(void *p) { return reinterpret_cast<block_t *>(static_cast<char *>(p) - PAYLOAD_OFFSET); }
block_t *block_next(block_t *b) {
    return reinterpret_cast<block_t *>(reinterpret_cast<char *>(b) + HEADER_OVERHEAD + block_size(b));
}

// Tells the physical successor whether b is free, and where b starts when it is.
void block_link_next(block_t *b) {
    block_t *next = block_next(b);
    block_set_flag(next, FLAG_PREV_FREE, block_is_free(b));
    if (block_is_free(b)) {
        next->prev_phys = b;
    }
}

void block_mark_free(block_t *b) {
    block_set_flag(b, FLAG_FREE, true);
    block_link_next(b);
}

void block_mark_used(block_t *b) {
    block_set_flag(b, FLAG_FREE, false);
    block_link_next(b);
}

// Cuts b after `size` payload bytes; the remainder becomes a new (unlinked)
// block that inherits nothing but its size. b must have room for it.
block_t *block_split(block_t *b, size_t size) {
    block_t *rest = reinterpret_cast<block_t *>(reinterpret_cast<char *>(b) + HEADER_OVERHEAD + size);
    rest->size = block_size(b) - size - HEADER_OVERHEAD;
    block_set_size(b, size);
    return rest;
}

bool block_can_split(const block_t *b, size_t size) { return block_size(b) >= size + HEADER_OVERHEAD + MIN_BLOCK; }

// Folds next (free, already off its list) into b, its physical predecessor.
void block_absorb(block_t *b, block_t *next) { block_set_size(b, block_size(b) + HEADER_OVERHEAD + block_size(next)); }

// ---- Size classes ------------------------------------------------------------

struct mapping_t {
    size_t fl;
    size_t sl;
};

// The list a free block of this size belongs on.
mapping_t mapping_insert(size_t size) {
    if (size < SMALL_BLOCK) {
        return {0, size / (SMALL_BLOCK / SL_COUNT)};
    }
    size_t top = floor_log2(size);
    return {top - (FL_SHIFT - 1), (size >> (top - SL_LOG2)) ^ SL_COUNT};
}

// The first list all of whose blocks are at least this size.
mapping_t mapping_search(size_t size) {
    if (size >= SMALL_BLOCK) {
        size += (size_t(1) << (floor_log2(size) - SL_LOG2)) - 1;
    }
    return mapping_insert(size);
}

// Requests as block sizes: aligned and at least the minimum; 0 when unserviceable.
size_t adjust_request(const control_t *c, size_t bytes) {
    if (bytes == 0 || bytes > c->max_pool_bytes) {
        return 0;
    }
    size_t size = align_up(bytes);
    return size < MIN_BLOCK ? MIN_BLOCK : size;
}

// ---- Free lists ----------------------------------------------------------------

void list_insert(control_t *c, block_t *b) {
    mapping_t m = mapping_insert(block_size(b));
    block_t **head = &heads(c)[m.fl * SL_COUNT + m.sl];
    b->next_free = *head;
    b->prev_free = &c->null_block;
    (*head)->prev_free = b;
    *head = b;
    c->fl_bitmap |= uint32_t(1) << m.fl;
    c->sl_bitmap[m.fl] |= uint32_t(1) << m.sl;
}

void list_remove(control_t *c, block_t *b) {
    mapping_t m = mapping_insert(block_size(b));
    block_t **head = &heads(c)[m.fl * SL_COUNT + m.sl];
    b->next_free->prev_free = b->prev_free;
    b->prev_free->next_free = b->next_free;
    if (*head == b) {
        *head = b->next_free;
        if (*head == &c->null_block) {
            c->sl_bitmap[m.fl] &= ~(uint32_t(1) << m.sl);
            if (c->sl_bitmap[m.fl] == 0) {
                c->fl_bitmap &= ~(uint32_t(1) << m.fl);
            }
        }
    }
}

// The head of the first non-empty list at or above m, or none.
block_t *list_find(control_t *c, mapping_t m) {
    if (m.fl >= c->fl_count) {
        return nullptr;
    }
    uint32_t sl_map = c->sl_bitmap[m.fl] & (~uint32_t(0) << m.sl);
    if (sl_map == 0) {
        uint32_t fl_map = m.fl + 1 < 32 ? c->fl_bitmap & (~uint32_t(0) << (m.fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        m.fl = __builtin_ctz(fl_map);
        sl_map = c->sl_bitmap[m.fl];
    }
    m.sl = __builtin_ctz(sl_map);
    return heads(c)[m.fl * SL_COUNT + m.sl];
}

// Merges a free block (off the lists) with its free neighbours and lists the result.
void release(control_t *c, block_t *b) {
    if (block_is_prev_free(b)) {
        block_t *prev = b->prev_phys;
        list_remove(c, prev);
        block_absorb(prev, b);
        b = prev;
    }
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        list_remove(c, next);
        block_absorb(b, next);
    }
    block_mark_free(b);
    list_insert(c, b);
}

// Gives back the tail of a used block beyond `size` bytes when it is big enough to stand alone.
void trim_used(control_t *c, block_t *b, size_t size) {
    if (block_can_split(b, size)) {
        block_t *rest = block_split(b, size);
        block_set_flag(rest, FLAG_PREV_FREE, false);
        release(c, rest);
    }
}

size_t control_size(size_t fl_count) {
    return sizeof(control_t) + fl_count * sizeof(uint32_t) + fl_count * SL_COUNT * sizeof(block_t *);
}

size_t fl_count_for(size_t max_pool_bytes) {
    // Blocks are smaller than the pool, hence below 2^(top+1).
    size_t top = floor_log2(max_pool_bytes - 1);
    return top + 1 > FL_SHIFT ? top + 1 - (FL_SHIFT - 1) : 1;
}

}  // namespace

size_t tlsf_size(size_t max_pool_bytes) {
    if (max_pool_bytes < SMALL_BLOCK || fl_count_for(max_pool_bytes) > MAX_FL_COUNT) {
        return 0;
    }
    return control_size(fl_count_for(max_pool_bytes));
}

size_t tlsf_pool_overhead() { return POOL_OVERHEAD; }

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    control_t *c = control(tlsf);
    uintptr_t start = (reinterpret_cast<uintptr_t>(mem) + TLSF_ALIGN_SIZE - 1) & ~(TLSF_ALIGN_SIZE - 1);
    size_t lost = start - reinterpret_cast<uintptr_t>(mem);
    if (bytes < lost + POOL_OVERHEAD + MIN_BLOCK) {
        return nullptr;
    }
    bytes = (bytes - lost) & ~(TLSF_ALIGN_SIZE - 1);
    if (bytes > c->max_pool_bytes) {
        return nullptr;
    }
    // The first block's back link would lie before the pool; it is never read
    // because nothing precedes the block.
    block_t *b = reinterpret_cast<block_t *>(start - HEADER_OVERHEAD);
    b->size = (bytes - POOL_OVERHEAD) | FLAG_FREE;
    block_t *sentinel = block_next(b);
    sentinel->size = FLAG_PREV_FREE;  // size 0, used
    sentinel->prev_phys = b;
    list_insert(c, b);
    return reinterpret_cast<pool_t>(start);
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes) {
    size_t ctl_bytes = tlsf_size(max_pool_bytes);
    uintptr_t start = (reinterpret_cast<uintptr_t>(mem) + TLSF_ALIGN_SIZE - 1) & ~(TLSF_ALIGN_SIZE - 1);
    size_t lost = start - reinterpret_cast<uintptr_t>(mem);
    if (mem == nullptr || ctl_bytes == 0 || bytes < lost + ctl_bytes + POOL_OVERHEAD + MIN_BLOCK) {
        return nullptr;
    }
    control_t *c = reinterpret_cast<control_t *>(start);
    c->null_block.next_free = &c->null_block;
    c->null_block.prev_free = &c->null_block;
    c->fl_bitmap = 0;
    c->fl_count = fl_count_for(max_pool_bytes);
    c->max_pool_bytes = max_pool_bytes;
    for (size_t i = 0; i < c->fl_count; i++) {
        c->sl_bitmap[i] = 0;
    }
    for (size_t i = 0; i < c->fl_count * SL_COUNT; i++) {
        heads(c)[i] = &c->null_block;
    }
    size_t pool_bytes = bytes - lost - ctl_bytes;
    if (pool_bytes > max_pool_bytes) {
        pool_bytes = max_pool_bytes;
    }
    if (tlsf_add_pool(c, reinterpret_cast<char *>(c) + ctl_bytes, pool_bytes) == nullptr) {
        return nullptr;
    }
    return c;
}

pool_t tlsf_get_pool(tlsf_t tlsf) { return reinterpret_cast<char *>(tlsf) + control_size(control(tlsf)->fl_count); }

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    control_t *c = control(tlsf);
    size_t size = adjust_request(c, bytes);
    if (size == 0) {
        return nullptr;
    }
    block_t *b = list_find(c, mapping_search(size));
    if (b == nullptr) {
        return nullptr;
    }
    list_remove(c, b);
    if (block_can_split(b, size)) {
        block_t *rest = block_split(b, size);
        rest->size |= FLAG_FREE;  // its predecessor b is about to be used
        block_link_next(rest);
        list_insert(c, rest);
    }
    block_mark_used(b);
    return block_to_ptr(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    block_t *b = block_from_ptr(ptr);
    if (block_is_free(b)) {
        return;  // freed twice: the block is already on a list
    }
    release(control(tlsf), b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes) {
    if (ptr == nullptr) {
        return tlsf_malloc(tlsf, bytes);
    }
    if (bytes == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    control_t *c = control(tlsf);
    size_t size = adjust_request(c, bytes);
    if (size == 0) {
        return nullptr;
    }
    block_t *b = block_from_ptr(ptr);
    size_t current = block_size(b);
    if (size > current) {
        block_t *next = block_next(b);
        if (!block_is_free(next) || current + HEADER_OVERHEAD + block_size(next) < size) {
            void *moved = tlsf_malloc(tlsf, bytes);
            if (moved != nullptr) {
                memcpy(moved, ptr, current);
                tlsf_free(tlsf, ptr);
            }
            return moved;
        }
        list_remove(c, next);
        block_absorb(b, next);
        block_mark_used(b);
    }
    trim_used(c, b, size);
    return ptr;
}

size_t tlsf_block_size(void *ptr) { return ptr == nullptr ? 0 : block_size(block_from_ptr(ptr)); }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    block_t *b = reinterpret_cast<block_t *>(static_cast<char *>(pool) - HEADER_OVERHEAD);
    while (!block_is_last(b)) {
        walker(block_to_ptr(b), block_size(b), !block_is_free(b), user);
        b = block_next(b);
    }
}

size_t tlsf_fit_size(tlsf_t tlsf, size_t block_size) {
    (void)tlsf;
    if (block_size < MIN_BLOCK) {
        return 0;
    }
    if (block_size < SMALL_BLOCK) {
        return block_size & ~(TLSF_ALIGN_SIZE - 1);
    }
    // The lower bound of the block's class: requests up to it search this class.
    size_t step = size_t(1) << (floor_log2(block_size) - SL_LOG2);
    return block_size & ~(step - 1);
}

int tlsf_check(tlsf_t tlsf) {
    control_t *c = control(tlsf);
    int errors = 0;
    for (size_t fl = 0; fl < c->fl_count; fl++) {
        bool fl_bit = (c->fl_bitmap >> fl) & 1;
        errors += fl_bit != (c->sl_bitmap[fl] != 0);
        for (size_t sl = 0; sl < SL_COUNT; sl++) {
            block_t *b = heads(c)[fl * SL_COUNT + sl];
            bool sl_bit = (c->sl_bitmap[fl] >> sl) & 1;
            errors += sl_bit != (b != &c->null_block);
            for (; b != &c->null_block; b = b->next_free) {
                mapping_t m = mapping_insert(block_size(b));
                errors += !block_is_free(b);
                errors += block_is_prev_free(b);        // would have been merged
                errors += block_is_free(block_next(b));  // likewise
                errors += m.fl != fl || m.sl != sl;
                errors += b->next_free->prev_free != b && b->next_free != &c->null_block;
            }
        }
    }
    return errors;
}

int tlsf_check_pool(pool_t pool) {
    int errors = 0;
    bool prev_free = false;
    block_t *prev = nullptr;
    block_t *b = reinterpret_cast<block_t *>(static_cast<char *>(pool) - HEADER_OVERHEAD);
    for (;;) {
        errors += block_is_prev_free(b) != prev_free;
        errors += prev_free && b->prev_phys != prev;
        errors += prev_free && block_is_free(b);
        errors += (block_size(b) & (TLSF_ALIGN_SIZE - 1)) != 0;
        if (block_is_last(b)) {
            errors += block_is_free(b);
            return errors;
        }
        errors += block_size(b) < MIN_BLOCK;
        prev_free = block_is_free(b);
        prev = b;
        b = block_next(b);
    }
}
