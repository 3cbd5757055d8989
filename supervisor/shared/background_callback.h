// Background callbacks: work queued by drivers and interrupt handlers that the
// main task runs between bytecodes, while waiting and in long native operations.
#pragma once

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
void background_callback_run_all();
// At the end of a run: drops the queued records that belong to the ending interpreter.
void background_callback_reset();
// Marks the data of every queued record as a collector root.
void background_callback_gc_collect();
