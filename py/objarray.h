// Typed-element containers: array.array, bytearray and memoryview.
//
// All three share one record. For an array or a bytearray, `items` is heap
// storage of (len + free) elements of `typecode`; the spare `free` slots let
// appends grow the array eight elements at a time. A memoryview reuses `free`
// as its offset in elements from `items`, and bit 7 of its typecode says whether
// it may be written through.
//
// Element storage that grows moves to a new block only when it cannot grow in
// place, and the old block is then left to the collector rather than freed: a
// memoryview made earlier still points at it and must never see freed memory.
#pragma once

#include <cstddef>

#include "py/binary.h"
#include "py/objfun.h"

struct tav_obj_array_t {
    tav_obj_base_t base;
    size_t typecode : 8;  // element code; for a memoryview bit 7 = writable
    size_t free : 24;     // spare elements (array, bytearray) or offset in elements (memoryview)
    size_t len;           // elements
    void *items;
};
static_assert(sizeof(tav_obj_array_t) == 16, "array record is 16 bytes");

constexpr size_t TAV_MEMORYVIEW_WRITABLE = 0x80;  // typecode bit of a writable view
constexpr size_t TAV_ARRAY_FREE_MAX = 0xffffff;   // largest spare count or view offset

extern const tav_obj_type_t tav_type_array;
extern const tav_obj_type_t tav_type_bytearray;
extern const tav_obj_type_t tav_type_memoryview;

// A bytearray holding a copy of items[0 .. n).
tav_obj_t tav_obj_new_bytearray(size_t n, const void *items);
// A bytearray over caller memory (not copied). Growing it later copies the
// bytes to the heap; until then writes go to the caller's memory.
tav_obj_t tav_obj_new_bytearray_by_ref(size_t n, void *items);
// A bytearray of n zero bytes.
tav_obj_t tav_obj_new_bytearray_of_zeros(size_t n);
// A view of n elements of typecode at items; or TAV_MEMORYVIEW_WRITABLE into
// typecode to allow writes.
tav_obj_t tav_obj_new_memoryview(byte typecode, size_t n, void *items);

// array.append(x) and array.extend(iterable_or_buffer), shared by array and
// bytearray (and by the method table that bytearray shares with bytes).
tav_obj_t tav_obj_array_append(tav_obj_t self_in, tav_obj_t arg);
tav_obj_t tav_obj_array_extend(tav_obj_t self_in, tav_obj_t arg);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_array_append_obj);
TAV_DECLARE_CONST_FUN_OBJ_2(tav_array_extend_obj);

// The array module.
extern const tav_obj_module_t tav_module_array;
