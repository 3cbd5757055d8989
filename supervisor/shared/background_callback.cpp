// The background-callback queue: doubly linked, first in first out, guarded by
// the interrupt lock. Running detaches the whole queue first, so callbacks
// queued while it runs (even by themselves) wait for the next call, and a
// callback that causes another run does not nest.
#include "supervisor/shared/background_callback.h"

#include <zephyr/kernel.h>

#include "ports/zephyr-vel/supervisor/port.h"
#include "py/gc.h"

// Links records that their owners supply into a queue and runs them on request, so queuing
// allocates nothing. Head, tail and the prevention count change only under the interrupt lock,
// while the callbacks themselves run with it released. A reset filters the queue down to records
// that do not depend on the interpreter heap.
background_callback_t *background_callback_head;
static background_callback_t *callback_tail;
static int background_prevention_count;

// A lone queued record has both links null, so only the head comparison tells it from an idle one.
// Call with the lock held.
static bool is_queued(const background_callback_t *cb) { return cb->prev != nullptr || cb == background_callback_head; }

void background_callback_add_core(background_callback_t *cb) {
    unsigned int key = irq_lock();
    if (!is_queued(cb)) {
        cb->next = nullptr;
        cb->prev = callback_tail;
        if (callback_tail != nullptr) {
            callback_tail->next = cb;
        } else {
            background_callback_head = cb;
        }
        callback_tail = cb;
    }
    irq_unlock(key);
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // Adding a record that is already queued replaces its function and data but keeps its place.
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

void background_callback_run_queued() {
    unsigned int key = irq_lock();
    if (background_prevention_count != 0) {
        irq_unlock(key);
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = background_callback_head;
    background_callback_head = callback_tail = nullptr;
    while (cb != nullptr) {
        // Copied and unlinked before the call, so the callback may queue its own record again.
        // Later detached records keep a non-null prev, so adding one before its turn changes no
        // links.
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        irq_unlock(key);
        if (fun != nullptr) {
            fun(data);
        }
        key = irq_lock();
        cb = next;
    }
    background_prevention_count--;
    irq_unlock(key);
}

void background_callback_reset() {
    unsigned int key = irq_lock();
    background_callback_t *cb = background_callback_head;
    background_callback_t *kept_head = nullptr, *kept_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        // With A, B, C queued and B's data on the heap, A and C remain, linked to each other.
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->prev = nullptr;
        } else {
            cb->prev = kept_tail;
            if (kept_tail != nullptr) {
                kept_tail->next = cb;
            } else {
                kept_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    background_callback_head = kept_head;
    callback_tail = kept_tail;
    // A callback left by a non-local jump skips the decrement; without this, the count would block
    // every later run.
    background_prevention_count = 0;
    irq_unlock(key);
}

void background_callback_gc_collect() {
    unsigned int key = irq_lock();
    for (background_callback_t *cb = background_callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
    irq_unlock(key);
}
