// Tuples: a fixed array of value words stored inline after the header.
//
// A tuple is immutable once it has been returned to Python code. The empty
// tuple is one shared constant. Types built on tuples (named tuples, attribute
// tuples) use the same record and reuse the slot functions declared here.
#pragma once

#include "py/obj.h"

struct tav_obj_tuple_t {
    tav_obj_base_t base;
    size_t len;
    tav_obj_t items[];
};
static_assert(sizeof(tav_obj_tuple_t) == 8, "tuple header is 8 bytes");

// A constant tuple of N items, laid out as a tuple record; refer to it by address.
template <size_t N>
struct tav_rom_obj_tuple_t {
    tav_obj_base_t base;
    size_t len;
    tav_obj_t items[N];
};

extern const tav_obj_tuple_t tav_const_empty_tuple_obj;
#define tav_const_empty_tuple TAV_ROM_PTR(&tav_const_empty_tuple_obj)

// A tuple of n items copied from items, or left for the caller to fill when
// items is null. n == 0 gives the shared empty tuple.
tav_obj_t tav_obj_new_tuple(size_t n, const tav_obj_t *items);

// The length and items of a tuple or of an object of a subtype of tuple
// (including instances of user classes deriving from tuple).
void tav_obj_tuple_get(tav_obj_t self_in, size_t *len, tav_obj_t **items);

// Frees the exact tuple t at once (temporary argument tuples); anything else is left alone.
void tav_obj_tuple_del(tav_obj_t t);

// The slots of tuple, for types that share its record.
void tav_obj_tuple_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind);
tav_obj_t tav_obj_tuple_unary_op(tav_unary_op_t op, tav_obj_t self_in);
tav_obj_t tav_obj_tuple_binary_op(tav_binary_op_t op, tav_obj_t lhs, tav_obj_t rhs);
tav_obj_t tav_obj_tuple_subscr(tav_obj_t self_in, tav_obj_t index, tav_obj_t value);
// The getiter slot; tav_obj_get_array recognises tuple-like types by it.
tav_obj_t tav_obj_tuple_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf);
