// Background callbacks: work queued by drivers and interrupt handlers that the
// main task runs between bytecodes, while waiting and in long native operations.
#pragma once

#include "ports/zephyr-vel/supervisor/port.h"

typedef void (*background_callback_fun)(void *data);

// Owned by its user (static, or inside an object); the queue only links it.
struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues cb unless it is queued already; safe from interrupt handlers and other threads.
void background_callback_add_core(background_callback_t *cb);
// Runs the queued callbacks. The interpreter polls this between bytecodes, so
// the usual case, an empty queue, is decided inline by one load.
inline void background_callback_run_all();
// The queue's first record: written under the interrupt lock, read here
// without it. A stale read only moves the work to the next poll.
extern background_callback_t *background_callback_head;
void background_callback_run_queued();
// At the end of a run: drops the queued records that belong to the ending interpreter.
void background_callback_reset();
// Marks the data of every queued record as a collector root.
void background_callback_gc_collect();

inline void background_callback_run_all() {
    port_background_task();
    if (__atomic_load_n(&background_callback_head, __ATOMIC_RELAXED) != nullptr) {
        background_callback_run_queued();
    }
}
