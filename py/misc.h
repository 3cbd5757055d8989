// Small helpers shared by the whole firmware: assertions, array sizes, alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/tavconfig.h"

// Internal errors (a broken invariant, never reachable from Python code) stop the
// firmware through the assertion handler; the port decides what stopping means.
[[noreturn]] void tav_assert_fail(const char *file, int line, const char *expr);

#define tav_assert(e) ((e) ? (void)0 : tav_assert_fail(__FILE__, __LINE__, #e))

#define TAV_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define TAV_NORETURN [[noreturn]]
#define TAV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define TAV_LIKELY(x) __builtin_expect(!!(x), 1)

constexpr size_t tav_align_up(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

// The address of the innermost native stack frame, for the stack check and root scan.
#define TAV_CURRENT_STACK_ADDR() ((char *)__builtin_frame_address(0))

typedef unsigned int uint;
typedef uint8_t byte;
