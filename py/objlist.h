// Lists: a growable array of value words kept in a separate heap block.
//
// Slots from len to alloc - 1 always hold the null word, so that the collector
// does not keep removed items alive. alloc is 0 (and items null) only while a
// sort has the array detached; every growth path handles that state.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct tav_obj_list_t {
    tav_obj_base_t base;
    size_t alloc;  // slots in items
    size_t len;    // slots in use
    tav_obj_t *items;
};
static_assert(sizeof(tav_obj_list_t) == 16);

// A list of n items copied from items, or left null for the caller to fill
// when items is null. The array has max(n, 4) slots.
tav_obj_t tav_obj_new_list(size_t n, const tav_obj_t *items);

// Initialises a caller-allocated list record to n null items.
void tav_obj_list_init(tav_obj_list_t *o, size_t n);

// Appends arg to the list self_in (doubling the array when full); returns None.
tav_obj_t tav_obj_list_append(tav_obj_t self_in, tav_obj_t arg);

// The length and item array of a list or of an instance of a user subclass of list.
void tav_obj_list_get(tav_obj_t self_in, size_t *len, tav_obj_t **items);

// Sets the length to len (at most alloc); slots given up are cleared.
void tav_obj_list_set_len(tav_obj_t self_in, size_t len);

// self_in[index] = value, with the index normalised and checked as by subscription.
void tav_obj_list_store(tav_obj_t self_in, tav_obj_t index, tav_obj_t value);

// list.sort(*, key=None, reverse=False): pos_args[0] is the list.
tav_obj_t tav_obj_list_sort(size_t n_args, const tav_obj_t *pos_args, tav_map_t *kw_args);
