// set and frozenset: one record and one set of operators over tav_set_t.
//
// tav_obj_new_set and tav_obj_set_store (used by the bytecode interpreter) are
// declared in py/map.h. A frozenset differs from a set only in its smaller
// method table, its hash, and in making new objects where a set changes itself.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct tav_obj_set_t {
    tav_obj_base_t base;
    tav_set_t set;
};
static_assert(sizeof(tav_obj_set_t) == 16);

// Whether o is a set or frozenset, or an instance of a user class deriving from one.
bool tav_obj_is_set_or_frozenset(tav_obj_t o);
