// Non-local return: how exceptions travel.
//
// nlr_push records the callee-saved registers, the stack pointer and the return
// address in a buffer on the caller's stack and links it as the innermost
// handler; nlr_jump delivers a value to that handler, runs the jump callbacks
// pushed since, restores the Python value stack top and returns a second time
// from the matching nlr_push, this time with 1.
//
// Rules for code that pushes a handler: locals changed after nlr_push and read
// after a jump must be volatile; nothing with a non-trivial destructor may live
// in a frame that a jump crosses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

#if defined(__i386__)
// ebx, esi, edi, ebp, esp, return address (the remaining words are unused)
#define TAV_NLR_REGS 10
#elif defined(__thumb2__) || defined(__arm__)
// lr, r4-r11, sp
#define TAV_NLR_REGS 10
#else
#error "nlr: unsupported processor"
#endif

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    void *regs[TAV_NLR_REGS];
    void *pystack;
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(void *ctx);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

extern "C" {
// Returns 0 when pushing, 1 when a jump lands here.
__attribute__((returns_twice)) unsigned int nlr_push(nlr_buf_t *buf);
// Second half of nlr_push, called by the assembly entry with the buffer filled.
unsigned int nlr_push_tail(nlr_buf_t *buf);
void nlr_pop();
[[noreturn]] void nlr_jump(void *val);
}

// Jump to the innermost handler with the registers saved in it (processor specific).
[[noreturn]] void nlr_jump_tail(nlr_buf_t *top);

// What happens when a jump finds no handler at all (the port resets into safe mode).
[[noreturn]] void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
