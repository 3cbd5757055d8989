// The interpreter task's registers and native stack as collector roots.
//
// The callee-saved registers may hold the only copy of a pointer that a caller
// keeps across the call into the collector, so they are stored into an array
// in this function's frame; the array and everything above it up to the
// recorded stack top (every caller's frame) are then scanned as root words.
// The scan reads whatever the frames hold, including the sanitizer's redzones
// between locals, so it is exempt from address checking.
#include "py/gc.h"
#include "py/tavstate.h"

#if defined(__i386__)
constexpr size_t GC_SAVED_REGS = 5;  // ebx, esi, edi, ebp, esp
#elif defined(__thumb2__) || defined(__arm__)
constexpr size_t GC_SAVED_REGS = 10;  // r4-r11, r12, sp
#else
#error "gc: no register scan for this processor"
#endif

__attribute__((noinline, no_sanitize_address)) void gc_collect_regs_and_stack() {
    uintptr_t regs[GC_SAVED_REGS];
#if defined(__i386__)
    __asm__ volatile(
        "mov %%ebx, 0(%0)\n"
        "mov %%esi, 4(%0)\n"
        "mov %%edi, 8(%0)\n"
        "mov %%ebp, 12(%0)\n"
        "mov %%esp, 16(%0)\n"
        :
        : "r"(regs)
        : "memory");
#else
    __asm__ volatile(
        "str r4, [%0, #0]\n"
        "str r5, [%0, #4]\n"
        "str r6, [%0, #8]\n"
        "str r7, [%0, #12]\n"
        "str r8, [%0, #16]\n"
        "str r9, [%0, #20]\n"
        "str r10, [%0, #24]\n"
        "str r11, [%0, #28]\n"
        "str r12, [%0, #32]\n"
        "mov r12, sp\n"
        "str r12, [%0, #36]\n"
        :
        : "r"(regs)
        : "r12", "memory");
#endif
    uintptr_t from = (uintptr_t)regs;
    uintptr_t top = (uintptr_t)TAV_STATE_THREAD(stack_top);
    size_t n_words = top > from ? (top - from) / sizeof(void *) : GC_SAVED_REGS;
    gc_collect_root((void **)regs, n_words);
}
