// Saving and restoring the handler registers on i386: the callee-saved
// registers ebx, esi, edi, ebp, the stack pointer and the return address.
#include "py/nlr.h"

#if defined(__i386__)

static_assert(offsetof(nlr_buf_t, regs) == 8, "the assembly below addresses regs at offset 8");

// regs[0] return address, [1] ebp, [2] esp, [3] ebx, [4] edi, [5] esi.
extern "C" __attribute__((naked, returns_twice)) unsigned int nlr_push([[maybe_unused]] nlr_buf_t *buf) {
    __asm__ volatile(
        "mov 4(%esp), %edx\n"
        "mov (%esp), %eax\n"
        "mov %eax, 8(%edx)\n"
        "mov %ebp, 12(%edx)\n"
        "mov %esp, 16(%edx)\n"
        "mov %ebx, 20(%edx)\n"
        "mov %edi, 24(%edx)\n"
        "mov %esi, 28(%edx)\n"
        "jmp nlr_push_tail\n");
}

// Restores the registers saved by nlr_push and returns 1 from it a second time.
extern "C" __attribute__((naked, noreturn)) void nlr_jump_tail_i386([[maybe_unused]] nlr_buf_t *top) {
    __asm__ volatile(
        "mov 4(%esp), %edx\n"
        "mov 28(%edx), %esi\n"
        "mov 24(%edx), %edi\n"
        "mov 20(%edx), %ebx\n"
        "mov 16(%edx), %esp\n"
        "mov 12(%edx), %ebp\n"
        "mov 8(%edx), %eax\n"
        "mov %eax, (%esp)\n"
        "mov $1, %eax\n"
        "ret\n");
}

void nlr_jump_tail(nlr_buf_t *top) { nlr_jump_tail_i386(top); }

#endif
