// The port heap: long-lived memory that outlives an interpreter run (heap areas,
// the value stack, traceback copies, display buffers).
#pragma once

#include <cstddef>

void port_heap_init();
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size();

// Frees an object that may live on either heap: None and NULL are ignored, a
// block of the interpreter heap (while it exists) goes back there, anything
// else to the port heap.
void velmora_free_obj(void *obj);
