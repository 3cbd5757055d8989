// Lists: a growable heap array of value words.
#pragma once

#include "py/obj.h"

struct tav_obj_list_t {
    tav_obj_base_t base;
    size_t alloc;
    size_t len;
    tav_obj_t *items;
};
static_assert(sizeof(tav_obj_list_t) == 16);

tav_obj_t tav_obj_new_list(size_t n, const tav_obj_t *items);
void tav_obj_list_init(tav_obj_list_t *o, size_t n);
tav_obj_t tav_obj_list_append(tav_obj_t self_in, tav_obj_t arg);
void tav_obj_list_get(tav_obj_t self_in, size_t *len, tav_obj_t **items);
