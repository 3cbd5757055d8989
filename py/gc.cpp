// The garbage-collected heap: a conservative, non-moving mark-and-sweep
// collector over 16-byte blocks.
//
// The heap is a chain of areas. Each area is a pool of blocks described by
// three tables at its front: an allocation table with 2 bits per block (free,
// head of an allocation, tail of one, or head marked in the running
// collection), a finaliser bitmap (the head's object has __del__) and a scan
// bitmap (the allocation may hold pointers). Only a word that points exactly
// at a head block keeps an allocation alive.
//
// A collection marks everything reachable from the roots (the interpreter
// state, the Python value stack, the registers and native stack, the port's
// roots) with an explicit stack of 64 entries; when it overflows, marked
// blocks are left unvisited and a later rescan of the tables follows them.
// Then the finalisers of unreachable objects run, and the sweep frees every
// unmarked allocation. Areas added while the heap grew are given back to the
// port heap as soon as a sweep leaves them empty.
#include "py/gc.h"

#include <cstring>

#include "ports/zephyr-vel/supervisor/port_gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/tavprint.h"
#include "py/tavstate.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/safe_mode.h"

typedef tav_state_mem_area_t area_t;

namespace {

constexpr size_t BYTES_PER_BLOCK = TAV_GC_BLOCK_BYTES;
constexpr size_t WORDS_PER_BLOCK = BYTES_PER_BLOCK / sizeof(void *);
constexpr size_t BLOCKS_PER_ATB = 4;  // allocation table: 2 bits per block
constexpr size_t BLOCKS_PER_FTB = 8;  // finaliser and scan tables: 1 bit per block
// Table bytes plus pool bytes per allocation-table byte: 1 + 1/2 + 1/2 + 4 blocks.
constexpr size_t AREA_BYTES_PER_ATB = 1 + (2 * BLOCKS_PER_ATB) / BLOCKS_PER_FTB + BLOCKS_PER_ATB * BYTES_PER_BLOCK;
static_assert(AREA_BYTES_PER_ATB == 66, "528 bits per allocation-table byte");

enum : unsigned {
    BLOCK_FREE = 0,
    BLOCK_HEAD = 1,
    BLOCK_TAIL = 2,
    BLOCK_MARKED = 3,
};

// Bit 0 of the lock depth means "a collection is running"; gc_lock counts in twos above it.
constexpr uint16_t LOCK_COLLECTING = 1;
constexpr uint16_t LOCK_STEP = 2;

uint16_t &lock_depth() { return TAV_STATE_THREAD(gc_lock_depth); }
bool collecting() { return (lock_depth() & LOCK_COLLECTING) != 0; }
area_t *first_area() { return &TAV_STATE_MEM(area); }

// ---- Tables ------------------------------------------------------------------

size_t area_blocks(const area_t *a) { return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB; }

unsigned atb_get(const area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

void atb_set(area_t *a, size_t block, unsigned kind) {
    byte *b = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *b = (byte)((*b & ~(3u << shift)) | (kind << shift));
}

// Makes blocks first..last (inclusive) tails, whole table bytes at a time.
void atb_set_tails(area_t *a, size_t first, size_t last) {
    size_t block = first;
    for (; block <= last && block % BLOCKS_PER_ATB != 0; block++) {
        atb_set(a, block, BLOCK_TAIL);
    }
    size_t n_bytes = block <= last ? (last + 1 - block) / BLOCKS_PER_ATB : 0;
    memset(&a->gc_alloc_table_start[block / BLOCKS_PER_ATB], 0xaa, n_bytes);  // four tails a byte
    for (block += n_bytes * BLOCKS_PER_ATB; block <= last; block++) {
        atb_set(a, block, BLOCK_TAIL);
    }
}

// Frees the tails that follow block (below limit), whole table bytes at a time.
void atb_free_tails(area_t *a, size_t block, size_t limit) {
    for (; block < limit && atb_get(a, block) == BLOCK_TAIL; block++) {
        if (block % BLOCKS_PER_ATB == 0) {
            while (block + BLOCKS_PER_ATB <= limit && a->gc_alloc_table_start[block / BLOCKS_PER_ATB] == 0xaa) {
                a->gc_alloc_table_start[block / BLOCKS_PER_ATB] = 0;
                block += BLOCKS_PER_ATB;
            }
            if (block >= limit || atb_get(a, block) != BLOCK_TAIL) {
                return;
            }
        }
        atb_set(a, block, BLOCK_FREE);
    }
}

bool bit_get(const byte *table, size_t block) { return (table[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1; }
void bit_set(byte *table, size_t block) { table[block / BLOCKS_PER_FTB] |= (byte)(1u << (block % BLOCKS_PER_FTB)); }
void bit_clear(byte *table, size_t block) { table[block / BLOCKS_PER_FTB] &= (byte)~(1u << (block % BLOCKS_PER_FTB)); }

byte *block_ptr(const area_t *a, size_t block) { return a->gc_pool_start + block * BYTES_PER_BLOCK; }

area_t *area_of(const void *ptr) {
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        if ((const byte *)ptr >= a->gc_pool_start && (const byte *)ptr < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

size_t block_of(const area_t *a, const void *ptr) { return ((const byte *)ptr - a->gc_pool_start) / BYTES_PER_BLOCK; }

// Blocks in the allocation headed at `block`: its tails, whole table bytes of
// four tails at a time once a byte boundary is reached.
size_t alloc_length(const area_t *a, size_t block) {
    size_t end = block + 1;
    size_t limit = area_blocks(a);
    for (; end < limit && end % BLOCKS_PER_ATB != 0; end++) {
        if (atb_get(a, end) != BLOCK_TAIL) {
            return end - block;
        }
    }
    while (end + BLOCKS_PER_ATB <= limit && a->gc_alloc_table_start[end / BLOCKS_PER_ATB] == 0xaa) {
        end += BLOCKS_PER_ATB;
    }
    while (end < limit && atb_get(a, end) == BLOCK_TAIL) {
        end++;
    }
    return end - block;
}

// Blocks for n bytes, without overflowing near SIZE_MAX.
size_t blocks_for(size_t n_bytes) { return n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0); }

// The first block an allocation search in this area may use.
size_t search_start_block(const area_t *a) { return a->gc_last_free_atb_index * BLOCKS_PER_ATB; }

// Blocks the per-area passes look at: up to the last one that may be in use.
size_t used_block_limit(const area_t *a) {
    size_t n = area_blocks(a);
    return n == 0 ? 0 : (a->gc_last_used_block < n ? a->gc_last_used_block + 1 : n);
}

// The first block from `from` (a table-byte boundary) on that ends a run of
// n free blocks, the run counting across table bytes; limit when there is
// none. This is the block-by-block first fit, taking 16 blocks at a time
// where a table word is all free or has no free block at all.
size_t find_free_run(const area_t *a, size_t from, size_t limit, size_t n) {
    const byte *atb = a->gc_alloc_table_start;
    size_t n_free = 0;
    size_t block = from;
    constexpr size_t WORD_BLOCKS = 4 * BLOCKS_PER_ATB;
    while (block < limit) {
        if (block % WORD_BLOCKS == 0 && block + WORD_BLOCKS <= limit) {
            uint32_t w;
            memcpy(&w, atb + block / BLOCKS_PER_ATB, sizeof(w));
            if (w == 0) {
                if (n_free + WORD_BLOCKS >= n) {
                    return block + (n - n_free) - 1;
                }
                n_free += WORD_BLOCKS;
                block += WORD_BLOCKS;
                continue;
            }
            // Every two-bit entry non-zero: no free block here.
            if (((w | (w >> 1)) & 0x55555555u) == 0x55555555u) {
                n_free = 0;
                block += WORD_BLOCKS;
                continue;
            }
        }
        if (atb_get(a, block) != BLOCK_FREE) {
            n_free = 0;
        } else if (++n_free >= n) {
            return block;
        }
        block++;
    }
    return limit;
}

// ---- Areas ---------------------------------------------------------------------

size_t table_bytes(size_t atb_len) {
    size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    return atb_len + 1 + 2 * ftb_len;  // the byte after the allocation table is a gap
}

// Lays out an area over [start, end): tables from start, the pool in the
// 16-byte-aligned memory at the end. The record gets an empty pool, and
// nothing is written, when the memory cannot hold a single table byte.
// Returns whether the area has any blocks.
bool setup_area(area_t *a, byte *start, byte *end) {
    end = (byte *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t total = end > start ? (size_t)(end - start) : 0;
    // One byte of the layout is the gap, so the tables and pool of A bytes of
    // allocation table need 66 A + 1 bytes, plus one when A is odd (the half-size
    // tables round up): start from the estimate and step down until it fits.
    size_t atb_len = total > 0 ? (total - 1) / AREA_BYTES_PER_ATB : 0;
    while (atb_len > 0 && table_bytes(atb_len) + atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK > total) {
        atb_len--;
    }
    a->next = nullptr;
    a->gc_alloc_table_byte_len = atb_len;
    a->gc_last_free_atb_index = 0;
    a->gc_last_used_block = 0;
    if (atb_len == 0) {
        a->gc_alloc_table_start = a->gc_finaliser_table_start = a->gc_collect_table_start = start;
        a->gc_pool_start = a->gc_pool_end = start;
        return false;
    }
    size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    a->gc_alloc_table_start = start;
    a->gc_finaliser_table_start = start + atb_len + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + ftb_len;
    a->gc_pool_end = end;
    a->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    memset(start, 0, table_bytes(atb_len));
    return true;
}

// Makes [start, end) an area with its record at start and links it last. The
// memory must come from port_malloc: it goes back with port_free once empty.
// Memory that cannot hold a record and at least one table byte is not used.
bool add_area(void *start, void *end) {
    if (!gc_alloc_possible() || start == nullptr || ((uintptr_t)start % alignof(area_t)) != 0 || end <= start ||
        (size_t)((byte *)end - (byte *)start) <= sizeof(area_t)) {
        return false;
    }
    area_t setup;
    if (!setup_area(&setup, (byte *)start + sizeof(area_t), (byte *)end)) {
        return false;
    }
    area_t *a = (area_t *)start;
    *a = setup;
    area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = a;
    return true;
}

size_t total_blocks() {
    size_t n = 0;
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        n += area_blocks(a);
    }
    return n;
}

// Adds an area from the port heap big enough for n_blocks, and if possible as
// big as the whole heap so far (the heap doubles), but no bigger than the
// port heap can hand out now.
bool grow(size_t n_blocks) {
    size_t needed = compute_heap_size(n_blocks);
    size_t room = gc_get_max_new_split();
    if (needed > room) {
        return false;
    }
    size_t size = compute_heap_size(total_blocks());
    if (size < needed) {
        size = needed;
    }
    if (size > room) {
        size = room;
    }
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    if (!add_area(mem, (byte *)mem + size)) {
        port_free(mem);
        return false;
    }
    return true;
}

// A second search hint, for runs of several blocks in the first area, where
// most allocations are made. The first-fit search for n blocks starts where
// single blocks are searched from (gc_last_free_atb_index); a search for a
// long run may then walk past a great deal of used memory every time. This
// hint remembers what such a walk learnt: no run of `len` free blocks ends
// before block `end` (len 0: nothing known). A request for n >= len blocks
// then cannot end before `end`, and its run cannot start before
// end - len + 1 (the free blocks before `end` in a row are fewer than len),
// so the search may start there and finds the same blocks. Allocating only
// shortens runs; a free at block b may lengthen runs ending at b or later,
// so `end` drops to b; a collection forgets the hint.
size_t run_hint_len;
size_t run_hint_end;

void forget_run_hint() { run_hint_len = 0; }

// Lowers the search hints after blocks from `block` on were freed in area a.
void note_freed(area_t *a, size_t block) {
    if (a == first_area() && block < run_hint_end) {
        run_hint_end = block;
    }
    if (TAV_STATE_MEM(gc_last_free_area) != a) {
        TAV_STATE_MEM(gc_last_free_area) = first_area();
    }
    if (block / BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

// ---- Marking -----------------------------------------------------------------------

// Marks the allocations reachable from the marked block `block`: a depth-first
// walk with the fixed mark stack. Children that do not fit on the stack stay
// marked but unvisited, and the overflow flag asks for a rescan.
void mark_subtree(area_t *a, size_t block) {
    tav_state_mem_t &mem = tav_state_ctx.mem;
    size_t sp = 0;
    for (;;) {
        size_t n_blocks = alloc_length(a, block);
        if (bit_get(a->gc_collect_table_start, block)) {
            void **words = (void **)block_ptr(a, block);
            for (size_t i = 0; i < n_blocks * WORDS_PER_BLOCK; i++) {
                void *p = words[i];
                if (((uintptr_t)p & (BYTES_PER_BLOCK - 1)) != 0) {
                    continue;
                }
                area_t *pa = area_of(p);
                if (pa == nullptr) {
                    continue;
                }
                size_t pb = block_of(pa, p);
                if (atb_get(pa, pb) != BLOCK_HEAD) {
                    continue;
                }
                atb_set(pa, pb, BLOCK_MARKED);
                if (sp < TAV_GC_STACK_SIZE) {
                    mem.gc_block_stack[sp] = pb;
                    mem.gc_area_stack[sp] = pa;
                    sp++;
                } else {
                    mem.gc_stack_overflow = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = mem.gc_block_stack[sp];
        a = mem.gc_area_stack[sp];
    }
}

// One root word: marks the allocation it heads, with everything reachable from it.
void mark_root_word(void *p) {
    if (((uintptr_t)p & (BYTES_PER_BLOCK - 1)) != 0) {
        return;
    }
    area_t *a = area_of(p);
    if (a == nullptr) {
        return;
    }
    size_t block = block_of(a, p);
    if (atb_get(a, block) == BLOCK_HEAD) {
        atb_set(a, block, BLOCK_MARKED);
        mark_subtree(a, block);
    }
}

// Follows every marked block again, in address order, until no visit overflows
// the mark stack. Already-marked children are not pushed again, so each pass
// only reaches what was left unvisited.
void rescan_marked() {
    while (TAV_STATE_MEM(gc_stack_overflow)) {
        TAV_STATE_MEM(gc_stack_overflow) = 0;
        for (area_t *a = first_area(); a != nullptr; a = a->next) {
            size_t limit = used_block_limit(a);
            for (size_t block = 0; block < limit; block++) {
                if (atb_get(a, block) == BLOCK_MARKED) {
                    mark_subtree(a, block);
                }
            }
        }
    }
}

// The roots of every collection other than the ones its caller adds.
void collect_standard_roots() {
    // The interpreter state: from dict_locals of the thread part up to qstr_last_chunk.
    gc_collect_root((void **)((byte *)&tav_state_ctx + TAV_STATE_ROOT_START),
                    (TAV_STATE_ROOT_END - TAV_STATE_ROOT_START) / sizeof(void *));
    // The Python value stack, up to its current top.
    byte *py_start = TAV_STATE_THREAD(pystack_start);
    byte *py_cur = TAV_STATE_THREAD(pystack_cur);
    if (py_start != nullptr && py_cur > py_start) {
        gc_collect_root((void **)py_start, (size_t)(py_cur - py_start) / sizeof(void *));
    }
    gc_collect_regs_and_stack();
    port_gc_collect();
    background_callback_gc_collect();
    // The display subsystem adds its roots here (displayio_gc_collect) once displays exist.
}

// ---- Finalisers and sweep ------------------------------------------------------------

// Calls obj.__del__() if it has one, printing anything it raises. Returns
// whether any finaliser code ran (a finaliser may have made objects reachable).
bool call_finaliser(tav_obj_t obj) {
    volatile bool ran = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tav_obj_t dest[2];
        tav_load_method_maybe(obj, TAV_QSTR___del__, dest);
        if (dest[0] != TAV_OBJ_NULL) {
            ran = true;
            tav_call_function_n_kw(dest[0], dest[1] != TAV_OBJ_NULL ? 1 : 0, 0, &dest[1]);
        }
        nlr_pop();
    } else {
        ran = true;
        tav_obj_print_exception(&tav_plat_print, TAV_OBJ_FROM_PTR(nlr.ret_val));
    }
    return ran;
}

// Runs the finaliser of every unreachable object that has one, once: its bit
// is cleared first. The heap is locked meanwhile, so finalisers cannot allocate.
bool run_finalisers() {
    bool ran = false;
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        size_t limit = used_block_limit(a);
        for (size_t base = 0; base < limit; base += BLOCKS_PER_FTB) {
            if (a->gc_finaliser_table_start[base / BLOCKS_PER_FTB] == 0) {
                continue;
            }
            for (size_t block = base; block < base + BLOCKS_PER_FTB && block < limit; block++) {
                if (!bit_get(a->gc_finaliser_table_start, block) || atb_get(a, block) != BLOCK_HEAD) {
                    continue;
                }
                bit_clear(a->gc_finaliser_table_start, block);
                tav_obj_base_t *obj = (tav_obj_base_t *)block_ptr(a, block);
                if (obj->type != nullptr && call_finaliser(TAV_OBJ_FROM_PTR(obj))) {
                    ran = true;
                }
            }
        }
    }
    return ran;
}

// Frees every unmarked allocation and unmarks the rest; gives empty added
// areas back to the port heap.
void sweep() {
    area_t *prev = nullptr;
    area_t *a = first_area();
    while (a != nullptr) {
        area_t *next = a->next;
        size_t limit = used_block_limit(a);
        bool freeing = false;
        bool kept_any = false;
        size_t last_kept = 0;
        for (size_t block = 0; block < limit; block++) {
            // Sixteen blocks at a time where a table word is all free (which
            // ends a freed run) or all tail (kept or freed with its head).
            if (block % 16 == 0 && block + 16 <= limit) {
                byte *word = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
                uint32_t w;
                memcpy(&w, word, sizeof(w));
                if (w == 0) {
                    freeing = false;
                    block += 15;
                    continue;
                }
                if (w == 0xaaaaaaaau) {
                    if (freeing) {
                        memset(word, 0, sizeof(w));
                    } else {
                        last_kept = block + 15;
                    }
                    block += 15;
                    continue;
                }
            }
            switch (atb_get(a, block)) {
                case BLOCK_HEAD:
                    bit_clear(a->gc_finaliser_table_start, block);
                    atb_set(a, block, BLOCK_FREE);
                    freeing = true;
                    break;
                case BLOCK_TAIL:
                    if (freeing) {
                        atb_set(a, block, BLOCK_FREE);
                    } else {
                        last_kept = block;
                    }
                    break;
                case BLOCK_MARKED:
                    atb_set(a, block, BLOCK_HEAD);
                    freeing = false;
                    kept_any = true;
                    last_kept = block;
                    break;
                default:
                    freeing = false;
                    break;
            }
        }
        a->gc_last_used_block = last_kept;
        if (a != first_area() && !kept_any) {
            prev->next = next;
            port_free(a);
        } else {
            prev = a;
        }
        a = next;
    }
}

// The end of a collection: finish marking, run finalisers, and if any ran
// mark again from the roots and from every kept object, so that an object a
// finaliser stored somewhere reachable is kept with all it refers to. Then
// sweep and reset the search hints.
void finish_collection(bool have_roots) {
    rescan_marked();
    if (run_finalisers() && have_roots) {
        collect_standard_roots();
        TAV_STATE_MEM(gc_stack_overflow) = 1;
        rescan_marked();
    }
    sweep();
    forget_run_hint();
    TAV_STATE_MEM(gc_last_free_area) = first_area();
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        a->gc_last_free_atb_index = 0;
    }
    lock_depth() &= (uint16_t)~LOCK_COLLECTING;
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------------

// Makes [start, end) the first area. A region too small for a single table
// byte (or reversed) gives a heap with no blocks of its own: nothing is written
// into it, and allocations are served by areas added from the port heap. A
// null start leaves no heap at all.
void gc_init(void *start, void *end) {
    tav_state_mem_t &mem = tav_state_ctx.mem;
    memset(&mem.area, 0, sizeof(mem.area));
    lock_depth() = 0;
    mem.gc_stack_overflow = 0;
    mem.gc_auto_collect_enabled = 1;
    if (start == nullptr) {
        mem.gc_last_free_area = nullptr;
        return;
    }
    setup_area(&mem.area, (byte *)start, (byte *)end);
    mem.gc_last_free_area = &mem.area;
    forget_run_hint();
}

void gc_add(void *start, void *end) { add_area(start, end); }

void gc_deinit() {
    gc_sweep_all();
    memset(&TAV_STATE_MEM(area), 0, sizeof(area_t));
    TAV_STATE_MEM(gc_last_free_area) = nullptr;
}

void gc_lock() { lock_depth() += LOCK_STEP; }

void gc_unlock() {
    if (lock_depth() >= LOCK_STEP) {
        lock_depth() -= LOCK_STEP;
    }
}

bool gc_is_locked() { return lock_depth() != 0; }

bool gc_alloc_possible() { return TAV_STATE_MEM(area).gc_pool_start != nullptr; }

bool gc_ptr_on_heap(const void *ptr) { return gc_alloc_possible() && area_of(ptr) != nullptr; }

size_t compute_heap_size(size_t n_blocks) {
    if (n_blocks > SIZE_MAX / (2 * BYTES_PER_BLOCK)) {
        return SIZE_MAX;
    }
    size_t b = (n_blocks + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB * BLOCKS_PER_ATB;
    // Pool, allocation table, finaliser and scan tables, then 68 bytes for the
    // area record, the gap byte and the alignment of the pool.
    size_t bytes = b * BYTES_PER_BLOCK + b / BLOCKS_PER_ATB + 2 * ((b + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB) + 68;
    return bytes & ~(BYTES_PER_BLOCK - 1);
}

size_t gc_get_max_new_split() { return port_heap_get_largest_free_size(); }

// ---- Allocation ---------------------------------------------------------------------

namespace {
// The one-block allocation found at once in the area where searches start:
// the first free block at or after the search index, a table byte at a time,
// with everything gc_alloc does on finding it. Null when that area has no
// free block, for the general search to go on from there.
inline void *alloc_one_block(unsigned int alloc_flags) {
    area_t *a = TAV_STATE_MEM(gc_last_free_area);
    if (a == nullptr) {
        return nullptr;
    }
    byte *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t i = a->gc_last_free_atb_index;
    // A byte whose four two-bit entries are all non-zero has no free block.
    while (i < len && ((atb[i] | (atb[i] >> 1)) & 0x55) == 0x55) {
        i++;
    }
    if (i >= len) {
        return nullptr;
    }
    unsigned k = 0;
    while ((atb[i] >> (2 * k)) & 3) {
        k++;
    }
    size_t block = i * BLOCKS_PER_ATB + k;
    a->gc_last_free_atb_index = (block + 1) / BLOCKS_PER_ATB;
    if (block > a->gc_last_used_block) {
        a->gc_last_used_block = block;
    }
    atb[i] = (byte)(atb[i] | (BLOCK_HEAD << (2 * k)));
    uint32_t *p = (uint32_t *)block_ptr(a, block);
    p[0] = p[1] = p[2] = p[3] = 0;
    if (alloc_flags & GC_ALLOC_FLAG_FINALISER) {
        bit_set(a->gc_finaliser_table_start, block);  // the cleared type word holds it off
    } else {
        bit_clear(a->gc_finaliser_table_start, block);
    }
    if (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) {
        bit_clear(a->gc_collect_table_start, block);
    } else {
        bit_set(a->gc_collect_table_start, block);
    }
    return p;
}
}  // namespace

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    size_t n_blocks = blocks_for(n_bytes);
    if (n_blocks == 0 || lock_depth() != 0) {
        return nullptr;
    }
    if (n_blocks == 1) {
        if (void *p = alloc_one_block(alloc_flags)) {
            return p;
        }
    }
    tav_state_mem_t &mem = tav_state_ctx.mem;
    bool collected = !mem.gc_auto_collect_enabled;
    bool grown = false;
    if (mem.gc_last_free_area == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    for (;;) {
        for (area_t *a = mem.gc_last_free_area; a != nullptr; a = a->next) {
            size_t limit = area_blocks(a);
            size_t from = search_start_block(a);
            bool hinted = a == first_area() && n_blocks > 1;
            if (hinted && run_hint_len != 0 && n_blocks >= run_hint_len && run_hint_end >= run_hint_len) {
                // Any start between the two points finds the same; a table
                // word boundary lets the search take whole words at once.
                size_t hint_from = (run_hint_end - (run_hint_len - 1)) & ~(size_t)(4 * BLOCKS_PER_ATB - 1);
                if (hint_from > from) {
                    from = hint_from;
                }
            }
            size_t block = find_free_run(a, from, limit, n_blocks);
            if (hinted) {
                // No run of n_blocks ends before the one found (or in the area at all).
                run_hint_len = n_blocks;
                run_hint_end = block;
            }
            if (block < limit) {
                size_t start = block + 1 - n_blocks;
                if (n_blocks == 1) {
                    mem.gc_last_free_area = a;
                    a->gc_last_free_atb_index = (block + 1) / BLOCKS_PER_ATB;
                }
                if (block > a->gc_last_used_block) {
                    a->gc_last_used_block = block;
                }
                atb_set(a, start, BLOCK_HEAD);
                if (block > start) {
                    atb_set_tails(a, start + 1, block);
                }
                byte *p = block_ptr(a, start);
                memset(p, 0, n_blocks * BYTES_PER_BLOCK);
                if (alloc_flags & GC_ALLOC_FLAG_FINALISER) {
                    bit_set(a->gc_finaliser_table_start, start);  // the cleared type word holds it off
                } else {
                    bit_clear(a->gc_finaliser_table_start, start);
                }
                if (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) {
                    bit_clear(a->gc_collect_table_start, start);
                } else {
                    bit_set(a->gc_collect_table_start, start);
                }
                return p;
            }
            if (n_blocks == 1) {
                a->gc_last_free_atb_index = a->gc_alloc_table_byte_len;
            }
        }
        if (!collected) {
            gc_collect();
            collected = true;
        } else if (grown || !grow(n_blocks)) {
            return nullptr;
        } else {
            grown = true;
        }
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || lock_depth() >= LOCK_STEP || !gc_alloc_possible()) {
        return;
    }
    area_t *a = area_of(ptr);
    tav_assert(a != nullptr);
    size_t block = block_of(a, ptr);
    unsigned kind = atb_get(a, block);
    tav_assert(ptr == block_ptr(a, block) && (kind == BLOCK_HEAD || (kind == BLOCK_MARKED && collecting())));
    bit_clear(a->gc_finaliser_table_start, block);
    note_freed(a, block);
    atb_set(a, block, BLOCK_FREE);
    atb_free_tails(a, block + 1, area_blocks(a));
}

size_t gc_nbytes(const void *ptr) {
    if (!gc_alloc_possible()) {
        return 0;
    }
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return 0;
    }
    size_t block = block_of(a, ptr);
    unsigned kind = atb_get(a, block);
    if (ptr != block_ptr(a, block) || (kind != BLOCK_HEAD && kind != BLOCK_MARKED)) {
        return 0;
    }
    return alloc_length(a, block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (lock_depth() != 0) {
        return nullptr;
    }
    area_t *a = area_of(ptr);
    tav_assert(a != nullptr);
    size_t block = block_of(a, ptr);
    tav_assert(ptr == block_ptr(a, block) && atb_get(a, block) == BLOCK_HEAD);

    size_t new_blocks = blocks_for(n_bytes);
    size_t limit = area_blocks(a);
    size_t n_blocks = alloc_length(a, block);
    // The free blocks that follow, up to what is needed (whole free table
    // bytes at a time where aligned).
    size_t n_free = 0;
    for (size_t b = block + n_blocks; b < limit && n_blocks + n_free < new_blocks;) {
        if (b % BLOCKS_PER_ATB == 0 && b + BLOCKS_PER_ATB <= limit &&
            a->gc_alloc_table_start[b / BLOCKS_PER_ATB] == 0) {
            n_free += BLOCKS_PER_ATB;
            b += BLOCKS_PER_ATB;
            continue;
        }
        if (atb_get(a, b) != BLOCK_FREE) {
            break;
        }
        n_free++;
        b++;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; b++) {
            atb_set(a, b, BLOCK_FREE);
        }
        note_freed(a, block + new_blocks);
        return ptr;
    }
    if (new_blocks <= n_blocks + n_free) {
        atb_set_tails(a, block + n_blocks, block + new_blocks - 1);
        if (block + new_blocks - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = block + new_blocks - 1;
        }
        memset(block_ptr(a, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(a->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_FINALISER;
    }
    if (!bit_get(a->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    // ptr stays in this frame, so a collection inside gc_alloc keeps the old run.
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    return moved;
}

// ---- Collection ---------------------------------------------------------------------

void gc_collect() {
    // Asked from a finaliser, the collection that is running finishes the job.
    if (!gc_alloc_possible() || collecting()) {
        return;
    }
    gc_collect_start();
    collect_standard_roots();
    gc_collect_end();
}

void gc_collect_start() {
    tav_assert(!collecting());
    lock_depth() |= LOCK_COLLECTING;
    // Maps that die now take their tables with them (see tav_map_epoch).
    tav_map_epoch_bump();
    TAV_STATE_MEM(gc_stack_overflow) = 0;
}

// Reads words that may lie anywhere on the native stack, redzones included.
__attribute__((no_sanitize_address)) void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        mark_root_word(ptrs[i]);
    }
}

void gc_collect_ptr(void *ptr) { mark_root_word(ptr); }

void gc_collect_end() { finish_collection(true); }

void gc_sweep_all() {
    if (!gc_alloc_possible() || collecting()) {
        return;
    }
    gc_collect_start();
    finish_collection(false);
}

// ---- Statistics -----------------------------------------------------------------------

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        info->total += (size_t)(a->gc_pool_end - a->gc_pool_start);
        size_t n = area_blocks(a);
        size_t run = 0;    // length of the allocation being counted
        size_t n_free = 0;  // length of the current free run
        auto finish = [&] {
            if (run == 1) {
                info->num_1block++;
            } else if (run == 2) {
                info->num_2block++;
            }
            if (run > info->max_block) {
                info->max_block = run;
            }
            run = 0;
        };
        for (size_t block = 0; block < n; block++) {
            switch (atb_get(a, block)) {
                case BLOCK_FREE:
                    finish();
                    info->free++;
                    if (++n_free > info->max_free) {
                        info->max_free = n_free;
                    }
                    break;
                case BLOCK_TAIL:
                    run++;
                    info->used++;
                    n_free = 0;
                    break;
                default:
                    finish();
                    run = 1;
                    info->used++;
                    n_free = 0;
                    break;
            }
        }
        finish();
    }
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}
