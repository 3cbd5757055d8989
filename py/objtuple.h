// Tuples: a fixed array of value words after the header.
#pragma once

#include "py/obj.h"

struct tav_obj_tuple_t {
    tav_obj_base_t base;
    size_t len;
    tav_obj_t items[];
};

// A constant tuple of N items, laid out as a tuple record; refer to it by address.
template <size_t N>
struct tav_rom_obj_tuple_t {
    tav_obj_base_t base;
    size_t len;
    tav_obj_t items[N];
};

extern const tav_obj_tuple_t tav_const_empty_tuple_obj;
#define tav_const_empty_tuple TAV_ROM_PTR(&tav_const_empty_tuple_obj)

tav_obj_t tav_obj_new_tuple(size_t n, const tav_obj_t *items);
void tav_obj_tuple_print(const tav_print_t *print, tav_obj_t o, tav_print_kind_t kind);
void tav_obj_tuple_get(tav_obj_t self_in, size_t *len, tav_obj_t **items);
tav_obj_t tav_obj_tuple_getiter(tav_obj_t o, tav_obj_iter_buf_t *iter_buf);
