// The two stack guards: the native stack depth check and the Python value stack.
#include "py/runtime.h"

// Guards the native stack and the Python value stack, raising RuntimeError when either runs out.
// The native check measures the distance from a recorded top, so top and limit must be set before
// tav_cstack_check is called. The value stack hands out blocks by moving one pointer through a
// region the caller supplies.
void tav_stack_ctrl_init() { TAV_STATE_THREAD(stack_top) = TAV_CURRENT_STACK_ADDR(); }

void tav_stack_set_top(void *top) { TAV_STATE_THREAD(stack_top) = (char *)top; }

void tav_stack_set_limit(size_t bytes) { TAV_STATE_THREAD(stack_limit) = bytes; }

// Takes the address of a local as the current depth, which relies on a stack that grows downward.
__attribute__((noinline)) size_t tav_stack_usage() {
    volatile char here = 0;
    return TAV_STATE_THREAD(stack_top) - (char *)&here;
}

void tav_cstack_check() {
    if (tav_stack_usage() >= TAV_STATE_THREAD(stack_limit)) {
        tav_raise_recursion_depth();
    }
}

void tav_raise_recursion_depth() {
    tav_raise_msg(&tav_type_RuntimeError, TAV_ERROR_TEXT("maximum recursion depth exceeded"));
}

// ---- The Python value stack ----------------------------------------------

void tav_pystack_init(void *start, void *end) {
    TAV_STATE_THREAD(pystack_start) = (byte *)start;
    TAV_STATE_THREAD(pystack_end) = (byte *)end;
    TAV_STATE_THREAD(pystack_cur) = (byte *)start;
}

void *tav_pystack_alloc(size_t n_bytes) {
    // A request for 13 bytes takes 16, so the next block keeps the alignment of the region's
    // start.
    n_bytes = tav_align_up(n_bytes, 8);
    byte *cur = TAV_STATE_THREAD(pystack_cur);
    if (n_bytes > (size_t)(TAV_STATE_THREAD(pystack_end) - cur)) {
        nlr_raise(tav_obj_new_exception_msg(&tav_type_RuntimeError, TAV_ERROR_TEXT("pystack exhausted")));
    }
    TAV_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

// Also releases everything allocated after ptr, so blocks must be freed last first.
void tav_pystack_free(void *ptr) {
    tav_assert((byte *)ptr >= TAV_STATE_THREAD(pystack_start) && (byte *)ptr <= TAV_STATE_THREAD(pystack_cur));
    TAV_STATE_THREAD(pystack_cur) = (byte *)ptr;
}
