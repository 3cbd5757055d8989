// The port heap: long-lived memory over the board's free RAM, managed by a
// two-level segregated fit allocator.
//
// The free RAM region (what the linker leaves after the program image) becomes
// one allocator pool at power-up. Everything that must outlive an interpreter
// run lives here, and so do the interpreter's own blocks: the first heap area,
// the value stack and every area the heap adds while it grows. Because the
// region is bounded, running out of it is the same event as on the board: heap
// growth stops and allocations end in MemoryError.
#include <zephyr/kernel.h>

#include "lib/tlsf/tlsf.h"
#include "py/gc.h"
#include "py/obj.h"
#include "supervisor/port_heap.h"
#include "zephyr-host/board.h"

namespace {

// The largest pool the allocator is set up for: the board's whole RAM. A host
// run given more RAM than the board has sets the allocator up for all of it.
constexpr size_t velmora_max_ram_size = 0x40000;
// A region smaller than this is not worth an allocator.
constexpr size_t min_region_size = 1024;

uint8_t *ram_bounds[2];  // [start, end) of the free RAM region
tlsf_t heap;
pool_t pools;
uint8_t valid_pool_count;  // 0: no pool, every allocation fails

bool owns(const void *ptr) {
    auto *p = static_cast<const uint8_t *>(ptr);
    return valid_pool_count != 0 && p >= ram_bounds[0] && p < ram_bounds[1];
}

void note_largest_free(void *, size_t size, bool used, void *user) {
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) {
        *largest = size;
    }
}

}  // namespace

// Sets up the allocator over the whole free RAM region. Run once at power-up;
// running it again forgets every block handed out before.
void port_heap_init() {
    uint8_t *start = nullptr;
    size_t size = 0;
    z_host_free_ram(&start, &size);
    heap = nullptr;
    pools = nullptr;
    valid_pool_count = 0;
    ram_bounds[0] = start;
    ram_bounds[1] = start + size;
    if (size < min_region_size) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    printk("Init heap at %p - %p with size %d\n", (void *)ram_bounds[0], (void *)ram_bounds[1], (int)size);
    heap = tlsf_create_with_pool(start, size, size > velmora_max_ram_size ? size : velmora_max_ram_size);
    if (heap != nullptr) {
        pools = tlsf_get_pool(heap);
        valid_pool_count = 1;
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;  // all RAM on this board is reachable by DMA
    if (valid_pool_count == 0) {
        return nullptr;
    }
    return tlsf_malloc(heap, size);
}

// Memory that did not come from the port heap is left alone.
void port_free(void *ptr) {
    if (ptr != nullptr && owns(ptr)) {
        tlsf_free(heap, ptr);
    }
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (!owns(ptr)) {
        return nullptr;
    }
    return tlsf_realloc(heap, ptr, size);
}

// The largest request port_malloc will satisfy now: the fit size of the largest
// free block, so that asking for exactly this much succeeds.
size_t port_heap_get_largest_free_size() {
    if (valid_pool_count == 0) {
        return 0;
    }
    size_t largest = 0;
    tlsf_walk_pool(pools, note_largest_free, &largest);
    return tlsf_fit_size(heap, largest);
}

void velmora_free_obj(void *obj) {
    if (obj == nullptr || obj == tav_const_none) {
        return;
    }
    if (gc_alloc_possible() && gc_ptr_on_heap(obj)) {
        gc_free(obj);
    } else {
        port_free(obj);
    }
}
