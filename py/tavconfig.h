// Build-time configuration of the interpreter core: word types and sizes.
// Every value is one 32-bit word; the host build is i386 so that pointers fit.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t tav_int_t;    // signed machine word
typedef uint32_t tav_uint_t;  // unsigned machine word
typedef float tav_float_t;    // the float type is IEEE single precision
typedef int32_t tav_off_t;

static_assert(sizeof(void *) == 4, "Velmora needs a 32-bit word: build for i386 or Cortex-M");

// Small integers hold 31 bits.
constexpr tav_int_t TAV_SMALL_INT_MIN = -1073741824;
constexpr tav_int_t TAV_SMALL_INT_MAX = 1073741823;

// Native stack margin kept below the deepest Python call.
constexpr size_t TAV_CSTACK_MARGIN = 1024;

// Heap block size in bytes.
constexpr size_t TAV_GC_BLOCK_BYTES = 16;

// Depth of the collector's explicit mark stack.
constexpr size_t TAV_GC_STACK_SIZE = 64;

// Number of console history slots kept in the interpreter state.
constexpr size_t TAV_READLINE_HIST_SIZE = 8;
