// The portable half of the non-local return: handler chain, jump callbacks,
// and the delivery of a value to the innermost handler.
#include "py/nlr.h"

#include "py/tavstate.h"

// GCC announces the address checker with __SANITIZE_ADDRESS__, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define NLR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NLR_ASAN 1
#endif
#endif

#if defined(NLR_ASAN)
#include <sanitizer/asan_interface.h>
#endif

extern "C" unsigned int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = TAV_STATE_THREAD(nlr_top);
    buf->pystack = TAV_STATE_THREAD(pystack_cur);
    TAV_STATE_THREAD(nlr_top) = buf;
    return 0;
}

extern "C" void nlr_pop() { TAV_STATE_THREAD(nlr_top) = TAV_STATE_THREAD(nlr_top)->prev; }

// Runs, innermost first, every callback pushed after `top`: their nodes live
// deeper in the native stack, at lower addresses than the handler buffer.
static void nlr_call_jump_callbacks(nlr_buf_t *top) {
    nlr_jump_callback_node_t *node = TAV_STATE_THREAD(nlr_jump_callback_top);
    while (node != nullptr && (char *)node < (char *)top) {
        TAV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
        node = TAV_STATE_THREAD(nlr_jump_callback_top);
    }
}

extern "C" void nlr_jump(void *val) {
    nlr_buf_t *top = TAV_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    TAV_STATE_THREAD(pystack_cur) = (byte *)top->pystack;
    TAV_STATE_THREAD(nlr_top) = top->prev;
#if defined(NLR_ASAN)
    // The frames between here and the handler are abandoned: let the address
    // checker forget their poisoned redzones, as it does for longjmp.
    __asan_handle_no_return();
#endif
    nlr_jump_tail(top);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = TAV_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    TAV_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = TAV_STATE_THREAD(nlr_jump_callback_top);
    TAV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}
